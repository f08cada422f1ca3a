/*
 * Loads the interface library, asks it for the attached devices and keeps the ones that belong
 * with the panel's current family id. The constructor does all of it in a fixed order: load, init,
 * version, descriptor count, descriptors, then the filter. It stops at the first failure and
 * leaves that step's code in m_status, so a bag that failed has no devices. KxFamilyId is shared
 * by the whole process, and the filter both reads and rewrites it.
 */
#include "controlpanel/Conduit2DeviceBag.h"

#include "controlpanel/KxProductCaps.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinModule.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/foundation/KxFileSystem.h"

#include <cstring>
#include <string>

namespace {

constexpr std::size_t kProductIdOffset = 12;

template <class F> bool bind(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(GetProcAddress(module, name));
    return function != nullptr;
}

// The family group of an id: 1, 2 or 3, 0 for none.
int groupOf(std::uint32_t productId) {
    if (KxIsProductGroupF1(productId)) {
        return 1;
    }
    if (KxIsProductGroupF2(productId)) {
        return 2;
    }
    return KxIsProductGroupG(productId) ? 3 : 0;
}

} // namespace

// Returns a reference, so the constructor's assignment changes the id for later bags too.
std::uint32_t& KxFamilyId() {
    static std::uint32_t id = 0x4241;
    return id;
}

Conduit2DeviceBag::Conduit2DeviceBag() {
    if (!load()) {
        m_status = VADERADADO_ERR_NO_BACKEND;
        return;
    }
    m_status = m_library.init();
    if (vaderadadoFailed(m_status)) {
        return;
    }
    // Set before the version query: if a later step fails, the destructor must still undo the
    // successful init.
    m_initialised = true;
    m_status = m_library.getVersion(&m_version);
    if (vaderadadoFailed(m_status)) {
        return;
    }
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    m_status = m_library.getDescriptorCount(&count, &size);
    // No devices is not an error: the status stays that of the successful call and the bag is
    // empty.
    if (vaderadadoFailed(m_status) || count == 0) {
        return;
    }
    if (size < kDescriptorSize) {
        // A descriptor shorter than the record would be read past its end.
        m_status = VADERADADO_ERR_FAIL;
        return;
    }
    std::vector<std::uint8_t> all(static_cast<std::size_t>(count) * size);
    m_status = m_library.getDescriptors(all.data(), static_cast<std::uint32_t>(all.size()));
    if (vaderadadoFailed(m_status)) {
        return;
    }
    std::uint32_t& family = KxFamilyId();
    for (std::uint32_t i = 0; i < count; ++i) {
        // The step is the library's own record size, which may exceed 532. With size 600, record 2
        // starts at byte 1200, and only its first 532 bytes are kept.
        const std::uint8_t* descriptor = all.data() + static_cast<std::size_t>(i) * size;
        const std::uint32_t productId = vaderadadoLoadU32(descriptor + kProductIdOffset);
        const int group = groupOf(productId);
        bool keep = false;
        // A device in a group is kept when the current family id is in the same group, and its id
        // then becomes the family id, so the last one kept wins. A device in no group needs an
        // exact id match.
        if (group != 0) {
            keep = groupOf(family) == group;
            if (keep) {
                family = productId;
            }
        } else {
            keep = productId == family;
        }
        if (keep) {
            m_descriptors.insert(m_descriptors.end(), descriptor, descriptor + kDescriptorSize);
            ++m_count;
        }
    }
}

Conduit2DeviceBag::~Conduit2DeviceBag() {
    // Cleanup has to come before FreeLibrary, because the function pointer leads into the module.
    if (m_initialised) {
        m_library.cleanup();
    }
    if (m_module != nullptr) {
        FreeLibrary(m_module);
    }
}

bool Conduit2DeviceBag::load() {
    kxdrv::KxStringEx path;
    if (kxdrv::KxFileSystem::folderPath(kxdrv::KxFileSystem::kAppData, 1, path) != kxdrv::KX_OK) {
        return false;
    }
    // Only the installed library: a "Vaderadado.dll" in the working folder must not run inside
    // the panel, so there is no second try from the current folder.
    path.append("\\Tarsel\\Vaderadado\\");
    path.append("Vaderadado.dll");
    char16_t* wide = path.toWide();
    m_module = LoadLibraryW(wide);
    kxdrv::KxStringEx::freeWide(wide);
    if (m_module == nullptr) {
        OutputDebugStringA(
            (std::string("Conduit2DeviceBag::load() - cannot load ") + path.c_str() + "\n").c_str());
        return false;
    }
    const bool bound = bind(m_module, "VaderadadoInit", m_library.init) &&
                       bind(m_module, "VaderadadoCleanup", m_library.cleanup) &&
                       bind(m_module, "VaderadadoGetVersion", m_library.getVersion) &&
                       bind(m_module, "VaderadadoGetDescriptorCount", m_library.getDescriptorCount) &&
                       bind(m_module, "VaderadadoGetDescriptors", m_library.getDescriptors) &&
                       bind(m_module, "VaderadadoOpenPipe", m_library.openPipe) &&
                       bind(m_module, "VaderadadoClosePipe", m_library.closePipe) &&
                       bind(m_module, "VaderadadoMessage", m_library.message);
    // All eight exports are required. Clearing the module and the table after unloading leaves no
    // pointer into freed code and keeps the destructor from freeing it twice.
    if (!bound) {
        FreeLibrary(m_module);
        m_module = nullptr;
        m_library = Conduit2Library{};
        return false;
    }
    return true;
}

// The pointer leads into the bag's own storage, so it is valid only while the bag lives.
const std::uint8_t* Conduit2DeviceBag::descriptor(std::uint32_t index) const {
    return index < m_count ? m_descriptors.data() + static_cast<std::size_t>(index) * kDescriptorSize
                           : nullptr;
}

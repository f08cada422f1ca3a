/*
 * Turns a configured back-end name into a full path in the system folder, loads that module and
 * looks up its entry points. Only when all of them are found does control pass to the base init(),
 * which makes the first call into the back-end. The module handle belongs to the proxy and is
 * released by its destructor, whether or not init() succeeded.
 */
#include "vaderadado/library/VaderadadoDeviceProxy_Win.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "vaderadado/foundation/KxModuleVersion.h"
#include "vaderadado/library/internal/VaderadadoSystemFolder.h"
#include "vaderadado/library/internal/VaderadadoTrace.h"

#include <cstring>

namespace {

// The function type is deduced from the member passed in, so the cast follows that member's
// declaration. Nothing can check that the exported function really has this signature.
template <typename Function> bool bind(HMODULE module, const char* name, Function& out) {
    out = reinterpret_cast<Function>(GetProcAddress(module, name));
    if (out == nullptr) {
        vaderadadoTrace("VaderadadoDeviceProxy_Win::init() - the back-end lacks %s", name);
    }
    return out != nullptr;
}

} // namespace

VaderadadoDeviceProxy_Win::~VaderadadoDeviceProxy_Win() {
    // Once the module is freed the bound pointers lead nowhere, so no call may still be running in
    // it. The handle is null when init() refused the name or could not load the file.
    if (m_module != nullptr) {
        FreeLibrary(m_module);
    }
}

kxdrv::KxStringEx VaderadadoDeviceProxy_Win::moduleFileName(const kxdrv::KxStringEx& library) {
    kxdrv::KxStringEx file(library);
    // For "Plain", a 32-bit process on 64-bit Windows gets "Plain.dll", which init() then looks
    // for under "\SysWOW64\".
    file.append(kxdrv::isWindows64Bit() && kxdrv::is64BitProcess() ? "64.dll" : ".dll");
    return file;
}

bool VaderadadoDeviceProxy_Win::isPlainLibraryName(const char* name) {
    // The null test comes first because the searches need a string. "sub/Evil" and "C:Evil" fail
    // on a separator, "a..b" on the two dots.
    return name != nullptr && *name != 0 && std::strpbrk(name, "\\/:") == nullptr &&
           std::strstr(name, "..") == nullptr;
}

VaderadadoResult VaderadadoDeviceProxy_Win::init() {
    // Only the system folder: a module of that name in whatever folder is current would otherwise
    // run inside every client.
    kxdrv::KxStringEx folder = vaderadadoSystemFolder();
    if (folder.isEmpty() || !isPlainLibraryName(m_library.c_str())) {
        vaderadadoTrace("VaderadadoDeviceProxy_Win::init() - refused back-end name \"%s\"",
                        m_library.c_str());
        return VADERADADO_ERR_NOT_FOUND;
    }
    // The folder already ends in a backslash, so the file name is appended directly.
    kxdrv::KxStringEx path(folder);
    path.append(moduleFileName(m_library));
    char16_t* wide = path.toWide();
    if (wide == nullptr) {
        return VADERADADO_ERR_FAIL;
    }
    m_module = LoadLibraryW(wide);
    // Released before the result is looked at, so both outcomes free it. The trace below uses the
    // narrow path instead.
    kxdrv::KxStringEx::freeWide(wide);
    if (m_module == nullptr) {
        vaderadadoTrace("VaderadadoDeviceProxy_Win::init() - loading %s failed: system error %u",
                        path.c_str(), static_cast<unsigned>(GetLastError()));
        return VADERADADO_ERR_NOT_FOUND;
    }
    // The chain stops at the first name that is missing. The module then stays loaded until the
    // proxy is destroyed, and the back-end's init is not called.
    if (!bind(m_module, "VaderadadoBackendInit", m_init) ||
        !bind(m_module, "VaderadadoBackendEnableCallbacks", m_enableCallbacks) ||
        !bind(m_module, "VaderadadoBackendCleanup", m_cleanup) ||
        !bind(m_module, "VaderadadoBackendGetVersion", m_getVersion) ||
        !bind(m_module, "VaderadadoBackendGetDevCapsSize", m_getDevCapsSize) ||
        !bind(m_module, "VaderadadoBackendGetDevCaps", m_getDevCaps) ||
        !bind(m_module, "VaderadadoBackendGetAppId", m_getAppId) ||
        !bind(m_module, "VaderadadoBackendMessage", m_message) ||
        !bind(m_module, "VaderadadoBackendRegisterCallback", m_registerCallback) ||
        !bind(m_module, "VaderadadoBackendSurpriseRemoval", m_surpriseRemoval)) {
        return VADERADADO_ERR_FAIL;
    }
    // The qualified name reaches the base version; a plain init() would call this override again
    // without end.
    return VaderadadoDeviceProxy::init();
}

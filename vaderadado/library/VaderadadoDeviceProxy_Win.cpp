#include "vaderadado/library/VaderadadoDeviceProxy_Win.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "vaderadado/foundation/KxModuleVersion.h"
#include "vaderadado/library/internal/VaderadadoSystemFolder.h"
#include "vaderadado/library/internal/VaderadadoTrace.h"

#include <cstring>

namespace {

template <typename Function> bool bind(HMODULE module, const char* name, Function& out) {
    out = reinterpret_cast<Function>(GetProcAddress(module, name));
    if (out == nullptr) {
        vaderadadoTrace("VaderadadoDeviceProxy_Win::init() - the back-end lacks %s", name);
    }
    return out != nullptr;
}

} // namespace

VaderadadoDeviceProxy_Win::~VaderadadoDeviceProxy_Win() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

kxdrv::KxStringEx VaderadadoDeviceProxy_Win::moduleFileName(const kxdrv::KxStringEx& library) {
    kxdrv::KxStringEx file(library);
    file.append(kxdrv::isWindows64Bit() && kxdrv::is64BitProcess() ? "64.dll" : ".dll");
    return file;
}

bool VaderadadoDeviceProxy_Win::isPlainLibraryName(const char* name) {
    return name != nullptr && *name != 0 && std::strpbrk(name, "\\/:") == nullptr &&
           std::strstr(name, "..") == nullptr;
}

VaderadadoResult VaderadadoDeviceProxy_Win::init() {
    // Only the system folder: a module of that name in whatever folder is current would otherwise
    // run inside every client.
    kxdrv::KxStringEx folder = vaderadadoSystemFolder();
    if (folder.isEmpty() || !isPlainLibraryName(library_.c_str())) {
        vaderadadoTrace("VaderadadoDeviceProxy_Win::init() - refused back-end name \"%s\"", library_.c_str());
        return VADERADADO_ERR_NOT_FOUND;
    }
    kxdrv::KxStringEx path(folder);
    path.append(moduleFileName(library_));
    char16_t* wide = path.toWide();
    if (wide == nullptr) {
        return VADERADADO_ERR_FAIL;
    }
    module_ = LoadLibraryW(wide);
    kxdrv::KxStringEx::freeWide(wide);
    if (module_ == nullptr) {
        vaderadadoTrace("VaderadadoDeviceProxy_Win::init() - loading %s failed: system error %u",
                        path.c_str(), static_cast<unsigned>(GetLastError()));
        return VADERADADO_ERR_NOT_FOUND;
    }
    if (!bind(module_, "VaderadadoBackendInit", init_) ||
        !bind(module_, "VaderadadoBackendEnableCallbacks", enableCallbacks_) ||
        !bind(module_, "VaderadadoBackendCleanup", cleanup_) ||
        !bind(module_, "VaderadadoBackendGetVersion", getVersion_) ||
        !bind(module_, "VaderadadoBackendGetDevCapsSize", getDevCapsSize_) ||
        !bind(module_, "VaderadadoBackendGetDevCaps", getDevCaps_) ||
        !bind(module_, "VaderadadoBackendGetAppId", getAppId_) ||
        !bind(module_, "VaderadadoBackendMessage", message_) ||
        !bind(module_, "VaderadadoBackendRegisterCallback", registerCallback_) ||
        !bind(module_, "VaderadadoBackendSurpriseRemoval", surpriseRemoval_)) {
        return VADERADADO_ERR_FAIL;
    }
    return VaderadadoDeviceProxy::init();
}

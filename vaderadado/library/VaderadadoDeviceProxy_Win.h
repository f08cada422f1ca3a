#pragma once
// The proxy that loads its back-end module from the system folder and binds its ten entry points
// by name. Destroying it unloads the module.

#include "platform/win32/WinTypes.h"
#include "vaderadado/library/VaderadadoDeviceProxy.h"

class VaderadadoDeviceProxy_Win : public VaderadadoDeviceProxy {
public:
    using VaderadadoDeviceProxy::VaderadadoDeviceProxy;
    ~VaderadadoDeviceProxy_Win() override;

    // Loads and binds, then calls VaderadadoBackendInit: 0x80000008 when the module cannot be
    // loaded (or its name is not a plain file name), 0x80000001 when an entry point is missing.
    VaderadadoResult init() override;

    // The module file for a back-end name: "<name>64.dll" in a 64-bit process on 64-bit Windows,
    // "<name>.dll" otherwise.
    static kxdrv::KxStringEx moduleFileName(const kxdrv::KxStringEx& library);
    // A configured name is a plain base name: not empty, without a folder, drive or "..".
    static bool isPlainLibraryName(const char* name);

private:
    HMODULE m_module = nullptr;
};

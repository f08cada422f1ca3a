#pragma once
// A driver of device interfaces in the device tree: a test's fake driver, or the kernel
// stand-in serving its drivers' interfaces.

#include "platform/win32/WinTypes.h"

#include <memory>
#include <string>

class WinDeviceFile;

class WinDeviceProvider {
public:
    virtual ~WinDeviceProvider() = default;

    // Opens the interface at `interfacePath` (as registered). `fileName` is what followed that
    // path in the name given to CreateFileW: empty, or a name starting with a backslash. Null
    // with `error` set (a Windows error number) refuses the open.
    virtual std::shared_ptr<WinDeviceFile> open(const std::u16string& interfacePath,
                                                const std::u16string& fileName, DWORD desiredAccess,
                                                DWORD& error) = 0;
};

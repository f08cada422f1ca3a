#pragma once
// The system folder that holds the configuration files and the back-ends: the Windows folder and
// "\System32\" in a 64-bit process or on 32-bit Windows, "\SysWOW64\" for a 32-bit process on
// 64-bit Windows. Empty when the Windows folder cannot be read.

#include "platform/win32/WinFolders.h"
#include "vaderadado/foundation/KxModuleVersion.h"
#include "vaderadado/foundation/KxStringEx.h"

inline kxdrv::KxStringEx vaderadadoSystemFolder() {
    char16_t windows[MAX_PATH + 1] = {};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return kxdrv::KxStringEx();
    }
    kxdrv::KxStringEx folder(windows);
    folder.append(!kxdrv::isWindows64Bit() || kxdrv::is64BitProcess() ? "\\System32\\" : "\\SysWOW64\\");
    return folder;
}

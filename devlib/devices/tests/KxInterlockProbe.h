#pragma once
// Whether another handle can take the floor unit's interlock at `path` now (it is let go at once).

#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"

#include <string>

inline bool KxInterlockFree(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    const bool free = file != INVALID_HANDLE_VALUE && LockFile(file, 0, 0, 100, 0);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return free;
}

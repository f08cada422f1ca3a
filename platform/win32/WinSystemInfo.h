#pragma once
// The Windows version a program sees, and the WOW64 question. The machine is NT 10.0 build 19045
// unless its registry says otherwise: REG_DWORD values "CurrentMajorVersionNumber",
// "CurrentMinorVersionNumber", "CurrentBuildNumber" and "PlatformId" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion (each read on its own).

#include "platform/win32/WinTypes.h"

enum : DWORD {
    VER_PLATFORM_WIN32s = 0,
    VER_PLATFORM_WIN32_WINDOWS = 1,
    VER_PLATFORM_WIN32_NT = 2,
};

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];
};

// FALSE with ERROR_INVALID_PARAMETER unless the size field is the record's size.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// Every process runs natively: FALSE in *wow64.
BOOL IsWow64Process(HANDLE process, BOOL* wow64);

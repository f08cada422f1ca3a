/*
 * Reports the Windows version from built-in defaults that registry values may override, and
 * answers that no process runs under WOW64. The defaults are written first and the registry is
 * read over them, so a missing key or value leaves its default in place.
 */
#include "platform/win32/WinSystemInfo.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinRegistry.h"

#include <cstring>

namespace {

// Changes value only when the entry is a REG_DWORD of full size; otherwise the caller's default
// stands.
void readSetting(HKEY key, LPCWSTR name, DWORD& value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof data) {
        value = data;
    }
}

} // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    // The size must match before anything is written, since the clearing below covers the whole
    // record.
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Clears all but the caller's size field, which also leaves szCSDVersion an empty string.
    std::memset(reinterpret_cast<unsigned char*>(info) + sizeof(DWORD), 0,
                sizeof(OSVERSIONINFOW) - sizeof(DWORD));
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    HKEY key = nullptr;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", &key) ==
        ERROR_SUCCESS) {
        readSetting(key, u"CurrentMajorVersionNumber", info->dwMajorVersion);
        readSetting(key, u"CurrentMinorVersionNumber", info->dwMinorVersion);
        readSetting(key, u"CurrentBuildNumber", info->dwBuildNumber);
        readSetting(key, u"PlatformId", info->dwPlatformId);
        RegCloseKey(key);
    }
    return TRUE;
}

BOOL IsWow64Process(HANDLE, BOOL* wow64) {
    if (wow64 == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64 = FALSE;
    return TRUE;
}

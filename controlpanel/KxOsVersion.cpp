/*
 * Reduces the platform id and version numbers to one level, and answers questions about modules
 * and the process. KxGetOsVersionLevel asks the system and passes the numbers to KxOsLevelFor,
 * which picks the table for the platform. The service pack comes through a callback, so a level
 * can be worked out for any version without touching the registry. Level 16 stands for whatever
 * the tables do not place, and for a failed version query.
 */
#include "controlpanel/KxOsVersion.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinRegistry.h"
#include "platform/win32/WinSystemInfo.h"
#include "vaderadado/foundation/KxModuleVersion.h"

namespace {

int nineXLevel(DWORD major, DWORD minor, DWORD build) {
    if (major < 4) {
        return 1;
    }
    if (major == 4 && minor <= 9) {
        return 4;
    }
    if (major == 4 && minor == 10) {
        // On this platform the high word of the build number repeats the version, so only the low
        // word is compared: 0x040A08AE gives 2222 and level 6.
        return (build & 0xFFFF) < 2222 ? 5 : 6;
    }
    if (major == 4 && minor == 90) {
        return 7;
    }
    return 16;
}

// Calls `servicePack` only for 5.1 and 5.2, where the level depends on it.
int ntLevel(DWORD major, DWORD minor, const std::function<bool(DWORD&)>& servicePack) {
    if (major <= 2) {
        return 1;
    }
    if (major == 3) {
        return 2;
    }
    if (major == 4) {
        return 3;
    }
    if (major == 5) {
        if (minor == 0) {
            return 8;
        }
        if (minor == 1 || minor == 2) {
            DWORD word = 0;
            // The high byte of the word is the service pack number: 256 is pack 1 and gives level
            // 10, 512 is pack 2 and gives 11. An unreadable word counts as no pack.
            if (!servicePack || !servicePack(word) || word < 256) {
                return 9;
            }
            return word < 512 ? 10 : 11;
        }
        return 16;
    }
    if (major == 6) {
        switch (minor) {
        case 0:
            return 12;
        case 1:
            return 13;
        case 2:
        case 3:
            return 14;
        default:
            return 16;
        }
    }
    return major == 10 ? 15 : 16;
}

bool readServicePack(DWORD& word) {
    HKEY key = nullptr;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Windows", &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = sizeof word;
    // A value of another type or size is refused, so `word` is used only when a whole DWORD was
    // read.
    const bool read = RegQueryValueExW(key, u"CSDVersion", nullptr, &type, reinterpret_cast<BYTE*>(&word),
                                       &size) == ERROR_SUCCESS &&
                      type == REG_DWORD && size == sizeof word;
    RegCloseKey(key);
    return read;
}

} // namespace

int KxOsLevelFor(DWORD platformId, DWORD major, DWORD minor, DWORD build,
                 const std::function<bool(DWORD&)>& servicePack) {
    switch (platformId) {
    case VER_PLATFORM_WIN32s:
        return 1;
    case VER_PLATFORM_WIN32_WINDOWS:
        return nineXLevel(major, minor, build);
    case VER_PLATFORM_WIN32_NT:
        return ntLevel(major, minor, servicePack);
    default:
        return 16;
    }
}

// When the query fails, the caller's variables are left as they were.
int KxGetOsVersionLevel(DWORD* major, DWORD* minor, DWORD* build) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) {
        return 16;
    }
    if (major != nullptr) {
        *major = info.dwMajorVersion;
    }
    if (minor != nullptr) {
        *minor = info.dwMinorVersion;
    }
    if (build != nullptr) {
        *build = info.dwBuildNumber;
    }
    return KxOsLevelFor(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber,
                        readServicePack);
}

std::uint32_t KxModuleVersion(HMODULE instance) {
    return kxdrv::readModuleVersion(instance);
}

// The handle -1 is the pudo-handle of the calling process and needs no closing. A failed query
// answers false.
bool KxIsWow64() {
    // The panel is built as the 32-bit module whatever the host's word size, so it asks.
    HANDLE currentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
    BOOL wow64 = FALSE;
    return IsWow64Process(currentProcess, &wow64) && wow64;
}

/*
 * Presets the fallback answer, then replaces it from uname, reading the release as digits, a dot
 * and digits: "6.8.0-generic" gives 6 and 8, "6" gives 6 and 0.
 */
#include "platform/win32/WinVersion.h"

#include <sys/utsname.h>

#include <cstdlib>

bool WinOsNameAndVersion(std::string* name, DWORD* major, DWORD* minor) {
    *name = "Linux";
    *major = 0;
    *minor = 0;
    utsname info{};
    if (uname(&info) != 0) {
        return false;
    }
    *name = info.sysname;
    char* end = nullptr;
    *major = static_cast<DWORD>(std::strtoul(info.release, &end, 10));
    if (end != nullptr && *end == '.') {
        *minor = static_cast<DWORD>(std::strtoul(end + 1, nullptr, 10));
    }
    return true;
}

/*
 * Stores a driver's integer settings as decimal text in the registry and reads them back. A read
 * goes from the driver's key path to getValue and then parseDecimal; when getValue fails, the
 * default is written through ensureSubKey and setStringValue and returned. The functions keep no
 * state between calls, and each registry handle is closed in the function that opened it.
 */
#include "asio/KxAsioHostPrefs.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinError.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace kxasio {

namespace {

std::string driverKey(const char* driverName) {
    return std::string("SOFTWARE\\ASIO\\") + (driverName != nullptr ? driverName : "");
}

void trace(const std::string& text) {
    OutputDebugStringA(("KxAsioHostPrefs::" + text + "\n").c_str());
}

// Optional blanks and sign, then digits; what follows is ignored.
int parseDecimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    // The bound stops the loop once the value reaches 2^31, so it cannot grow past 21474836479 and
    // long long never overflows. "99999999999" stops after ten digits at 9999999999.
    while (*p >= '0' && *p <= '9' && value < 0x80000000LL) {
        value = value * 10 + (*p - '0');
        ++p;
    }
    value = negative ? -value : value;
    // Clamps after the sign is applied, so "-2147483648" survives while "2147483648" becomes
    // 2147483647.
    value = value > 0x7FFFFFFFLL ? 0x7FFFFFFFLL : value < -0x80000000LL ? -0x80000000LL : value;
    return static_cast<int>(value);
}

} // namespace

int keyExists(HKEY root, const char* path) {
    if (path == nullptr) {
        return -1;
    }
    HKEY key = nullptr;
    if (RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) {
        return 0;
    }
    RegCloseKey(key);
    return 1;
}

int setStringValue(HKEY root, const char* subKey, const char* valueName, const char* text) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, subKey, &key) != ERROR_SUCCESS) {
        trace("setStringValue() - the key does not open");
        return -1;
    }
    const LSTATUS status = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                          static_cast<DWORD>(std::strlen(text)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        trace("setStringValue() - the value was not set");
        return -1;
    }
    return 0;
}

int getValue(HKEY root, const char* subKey, const char* valueName, char* buffer, std::uint32_t bufferSize) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, subKey, &key) != ERROR_SUCCESS) {
        return -1;
    }
    DWORD size = bufferSize;
    const LSTATUS status =
        RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    // Closed before the status is tested, so a failed query releases the handle too. A value
    // larger than the buffer also ends as -1.
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 0 : -1;
}

int ensureSubKey(HKEY root, const char* parentPath, const char* name) {
    HKEY parent = nullptr;
    if (RegOpenKeyA(root, parentPath, &parent) != ERROR_SUCCESS) {
        return -1;
    }
    HKEY child = nullptr;
    // The create runs only after a failed open, and its result replaces the open's in status.
    LSTATUS status = RegOpenKeyA(parent, name, &child);
    if (status != ERROR_SUCCESS) {
        status = RegCreateKeyA(parent, name, &child);
    }
    RegCloseKey(parent);
    if (status != ERROR_SUCCESS) {
        trace("ensureSubKey() - the key was not made");
        return -1;
    }
    RegCloseKey(child);
    return 0;
}

int writeHostPref(const char* name, int value, const char* driverName) {
    const std::string parent = driverKey(driverName);
    // setStringValue opens keys but does not create them, so HostPrefs has to exist first.
    if (ensureSubKey(HKEY_LOCAL_MACHINE, parent.c_str(), "HostPrefs") != 0) {
        return -1;
    }
    // The longest int, "-2147483648", needs 11 characters and the NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return setStringValue(HKEY_LOCAL_MACHINE, (parent + "\\HostPrefs").c_str(), name, text);
}

int readHostPref(const char* name, int defaultValue, const char* driverName) {
    // Zeroed because the stored text has no NUL: the zeros behind a shorter value end the string
    // for parseDecimal.
    char text[256] = {};
    const std::string key = driverKey(driverName) + "\\HostPrefs";
    if (getValue(HKEY_LOCAL_MACHINE, key.c_str(), name, text, sizeof text) != 0) {
        // The result is ignored: the caller gets the default even when the registry refuses the
        // write.
        writeHostPref(name, defaultValue, driverName);
        return defaultValue;
    }
    return parseDecimal(text);
}

} // namespace kxasio

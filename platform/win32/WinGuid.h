/*
 * Holds a GUID as plain fields, compares two of them field by field, and prints one in upper-case
 * hex with leading zeros kept.
 */
#pragma once
// The Windows GUID, compared by value and written in the registry form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".

#include "platform/win32/WinTypes.h"

#include <cstdio>
#include <string>

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}

inline std::string KxGuidToString(const GUID& guid) {
    // 38 characters and the terminator: two braces, four dashes and 32 hex digits. The first two
    // bytes of Data4 form the fourth group, the other six the last.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

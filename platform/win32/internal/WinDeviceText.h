#pragma once
// Comparisons of device names (instance ids, interface paths) as the device layer makes them:
// without regard to case, as the system does for these names.

#include <string>

inline char16_t winDeviceFoldCase(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

inline bool winDeviceTextEqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (winDeviceFoldCase(a[i]) != winDeviceFoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

#pragma once
// Paths as 16-bit units, the form the path functions count in and the system calls take.

#include "foundation/KxString.h"

#include <string>

namespace kxpath {

// Both separators count, as in the system's file calls; the backslash is the one written.
inline bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

inline bool isDriveRoot(const std::u16string& path) {
    return path.size() == 3 && path[0] < 0x80 &&
           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
           path[1] == u':' && isSeparator(path[2]);
}

inline KxString toString(const std::u16string& units) {
    return KxStringFromUtf16(units.c_str());
}

// The longest path handed to the system, in units without the terminating 0.
constexpr std::size_t kMaxSystemPath = 259;

// The path for a system call; false when it does not fit (it is never shortened).
inline bool toSystemPath(const KxString& path, std::u16string& units) {
    units = path.toUtf16();
    return units.size() <= kMaxSystemPath;
}

} // namespace kxpath

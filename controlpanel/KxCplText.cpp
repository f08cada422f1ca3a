/*
 * Converts text between a code page and UTF-16 by calling the Windows conversion twice: once to
 * measure, once to fill a new buffer of that size.
 */
#include "controlpanel/KxCplText.h"

#include "platform/win32/WinCodePage.h"

#include <new>

char16_t* KxToUtf16(UINT codePage, const char* text, int byteCount) {
    if (text == nullptr) {
        return nullptr;
    }
    // A count of 0 or less becomes -1, which makes Windows read up to the NUL and count it.
    const int length = byteCount > 0 ? byteCount : -1;
    if (length == -1 && *text == 0) {
        return new (std::nothrow) char16_t[1]{0};
    }
    const int units = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
    if (units <= 0) {
        return nullptr;
    }
    auto* out = new (std::nothrow) char16_t[static_cast<std::size_t>(units) + 1];
    if (out == nullptr) {
        return nullptr;
    }
    MultiByteToWideChar(codePage, 0, text, length, out, units);
    // A counted input is converted without a NUL, so the extra unit ends it: 3 ASCII bytes give
    // units 3 and out[3] = 0.
    out[units] = 0;
    return out;
}

char* KxFromUtf16(UINT codePage, const char16_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    if (*text == 0) {
        return new (std::nothrow) char[1]{0};
    }
    const int bytes = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return nullptr;
    }
    auto* out = new (std::nothrow) char[static_cast<std::size_t>(bytes)];
    if (out == nullptr) {
        return nullptr;
    }
    WideCharToMultiByte(codePage, 0, text, -1, out, bytes, nullptr, nullptr);
    return out;
}

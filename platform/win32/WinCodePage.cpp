/*
 * Converts text between bytes and UTF-16 in two steps: the whole input is first turned into a
 * temporary string, then deliver hands it to the caller's buffer or reports its size. UTF-8 goes
 * through the WinPath helpers, while code page 1252 goes unit by unit through one small table.
 * Arguments are checked before the text is read, and nothing is written to the buffer unless the
 * whole result fits.
 */
#include "platform/win32/WinCodePage.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinPath.h"

#include <cstring>
#include <string>

namespace {

// Code page 1252's 0x80..0x9F; the rest are Latin-1.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool known(UINT codePage) {
    return codePage == CP_ACP || codePage == 1252 || codePage == CP_UTF8;
}

char16_t from1252(unsigned char c) {
    return c >= 0x80 && c <= 0x9F ? k1252High[c - 0x80] : static_cast<char16_t>(c);
}

// The inverse of from1252: 0x20AC sits at index 0 of the table and gives byte 0x80. U+0085 is
// neither in the table nor in the direct ranges, so it is refused and out stays untouched.
bool to1252(char16_t u, char& out) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        out = static_cast<char>(u);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (k1252High[i] == u) {
            out = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// Sizes count units of T, not bytes. "abc" taken with its NUL needs 4: size 0 returns 4, size 3
// fails and copies nothing.
template <class T> int deliver(const T& converted, typename T::value_type* buffer, int size) {
    const int needed = static_cast<int>(converted.size());
    if (size == 0) {
        return needed;
    }
    if (buffer == nullptr || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, converted.data(), converted.size() * sizeof(typename T::value_type));
    return needed;
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, LPWSTR wide, int size) {
    if (!known(codePage) || text == nullptr || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::size_t count = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    std::u16string converted;
    if (codePage == CP_UTF8) {
        converted = WinUtf8ToUtf16(std::string_view(text, count));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            converted += from1252(static_cast<unsigned char>(text[i]));
        }
    }
    return deliver(converted, wide, size);
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int length, LPSTR text, int size,
                        LPCSTR defaultChar, BOOL* usedDefault) {
    if (!known(codePage) || wide == nullptr || size < 0 ||
        (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefault != nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative length wraps to a huge count here, so it must be replaced before use.
    std::size_t count = static_cast<std::size_t>(length);
    if (length < 0) {
        count = WinTextLength(wide) + 1;
    }
    std::string converted;
    if (codePage == CP_UTF8) {
        converted = WinUtf16ToUtf8(std::u16string_view(wide, count));
    } else {
        bool defaulted = false;
        for (std::size_t i = 0; i < count; ++i) {
            char c = 0;
            // Surrogates are looked up one by one, so a character outside the BMP yields two
            // default characters.
            if (!to1252(wide[i], c)) {
                c = defaultChar != nullptr ? *defaultChar : '?';
                defaulted = true;
            }
            converted += c;
        }
        // Set before deliver, so a size query reports it too.
        if (usedDefault != nullptr) {
            *usedDefault = defaulted ? TRUE : FALSE;
        }
    }
    return deliver(converted, text, size);
}

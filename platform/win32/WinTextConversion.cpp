/*
 * Converts between UTF-8 and UTF-16 for callers that bring their own buffer. Both directions check
 * their arguments, settle the input length, convert into a temporary string and leave the size
 * rules to deliver().
 */
#include "platform/win32/WinTextConversion.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinPath.h"

#include <cstring>
#include <string>

namespace {

// Size 0 only measures, so out may be null then. Callers have already ruled out a negative size
// and a null buffer with a size above 0.
template <class Out, class Text> int deliver(const Text& converted, Out* out, int size) {
    const int needed = static_cast<int>(converted.size());
    if (size == 0) {
        return needed;
    }
    // Nothing is copied when the text does not fit, not even a part.
    if (needed > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, converted.data(), converted.size() * sizeof(Out));
    return needed;
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, LPWSTR out, int size) {
    if ((codePage != CP_ACP && codePage != CP_UTF8) || text == nullptr || length == 0 || length < -1 ||
        size < 0 || (size > 0 && out == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is counted as text: "abc" gives 4 and the output ends in a zero. An
    // explicit length gets no terminator added.
    const std::size_t count = length == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    return deliver(WinUtf8ToUtf16(std::string_view(text, count)), out, size);
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int length, LPSTR out, int size, LPCSTR,
                        BOOL* usedDefaultChar) {
    if ((codePage != CP_ACP && codePage != CP_UTF8) || text == nullptr || length == 0 || length < -1 ||
        size < 0 || (size > 0 && out == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Set before the conversion, so the flag is valid even if the buffer then proves too short.
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = FALSE;
    }
    const std::size_t count = length == -1 ? WinTextLength(text) + 1 : static_cast<std::size_t>(length);
    return deliver(WinUtf16ToUtf8(std::u16string_view(text, count)), out, size);
}

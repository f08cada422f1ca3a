/*
 * Converts text between UTF-16 and UTF-8 and, on top of that, paths between the Windows form and
 * the host form. Malformed input does not stop a conversion: each bad unit or byte becomes U+FFFD
 * and decoding goes on with the next one. The path functions swap separators, and the way to the
 * host also drops a drive prefix, which the way back does not restore.
 */
#include "platform/win32/WinPath.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Subtracting 0x10000 leaves 20 bits, ten per surrogate: 0x1F600 becomes 0xF600, which
        // gives 0xD83D and 0xDE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

bool isAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

} // namespace

std::string WinUtf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string WinUtf8ToUtf16(std::string_view text) {
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t c = lead;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                extra = 1;
            } else if ((lead & 0xF0) == 0xE0) {
                extra = 2;
            } else if ((lead & 0xF8) == 0xF0) {
                extra = 3;
            } else {
                // No valid lead byte: a stray continuation byte or 0xF8 and above. The value 4
                // only marks the failure.
                extra = 4;
            }
            bool good = extra < 4 && i + extra < text.size();
            if (good) {
                // The mask keeps the lead's payload bits, 0x1F, 0x0F or 0x07 for one to three
                // further bytes. E2 82 AC starts with 2, then gives 0x82 and 0x20AC.
                c = lead & (0x3F >> extra);
                for (std::size_t k = 1; k <= extra && good; ++k) {
                    unsigned char next = static_cast<unsigned char>(text[i + k]);
                    good = (next & 0xC0) == 0x80;
                    c = (c << 6) | (next & 0x3F);
                }
            }
            // The test of good must come first, because an extra of 4 lies past the end of
            // kMinimum. The minimum rejects overlong forms such as C0 80.
            if (!good || c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                out += static_cast<char16_t>(kReplacement);
                // Only one byte is skipped, so a valid character after a broken sequence survives:
                // E2 82 41 gives two replacements and "A".
                ++i;
                continue;
            }
        }
        appendUtf16(out, c);
        i += extra + 1;
    }
    return out;
}

std::size_t WinTextLength(LPCWSTR text) {
    return text ? std::char_traits<char16_t>::length(text) : 0;
}

std::string WinPathToHost(LPCWSTR path) {
    std::u16string_view view(path ? path : u"", WinTextLength(path));
    std::u16string unified;
    // A drive prefix is dropped only before a separator or at the end: "C:\a" becomes "/a" and
    // "C:" becomes "/", while "C:a" keeps its prefix.
    if (view.size() >= 2 && isAsciiLetter(view[0]) && view[1] == u':' &&
        (view.size() == 2 || isSeparator(view[2]))) {
        view.remove_prefix(2);
        if (view.empty()) {
            unified = u"/";
        }
    }
    unified.append(view);
    for (char16_t& c : unified) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    return WinUtf16ToUtf8(unified);
}

std::u16string WinPathFromHost(std::string_view path) {
    std::u16string out = WinUtf8ToUtf16(path);
    for (char16_t& c : out) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    return out;
}

DWORD WinCopyToBuffer(std::u16string_view text, LPWSTR buffer, DWORD size) {
    // A result of at least size means nothing was written: "abc" with size 3 returns 4, the size
    // needed, and with size 4 returns 3, the length without the terminator.
    if (!buffer || text.size() + 1 > size) {
        return static_cast<DWORD>(text.size() + 1);
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

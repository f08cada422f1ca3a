/*
 * Measures, decodes and encodes UTF-8 text character by character, with UTF-16 units on the other
 * side of the conversions. utf8CharLength judges by the lead byte alone; utf8SequenceLength adds
 * the check for an early terminator, and the loops over UTF-8 text advance by its result. A length
 * of 0 marks a position that cannot be decoded, where counting and conversion stop. The functions
 * share no state.
 */
#include "vaderadado/foundation/KxUtf8.h"

#include "vaderadado/foundation/internal/KxUtf8Step.h"

namespace kxdrv {

std::uint32_t utf8CharLength(const char* p) {
    if (p == nullptr) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(*p);
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    if ((lead & 0xFC) == 0xF8) {
        return 5;
    }
    if ((lead & 0xFE) == 0xFC) {
        return 6;
    }
    return 0;
}

std::uint32_t utf8SequenceLength(const char* p) {
    const std::uint32_t length = utf8CharLength(p);
    // A terminator inside the sequence makes it invalid, so nothing reads past the text's end.
    for (std::uint32_t i = 1; i < length; ++i) {
        if (p[i] == '\0') {
            return 0;
        }
    }
    return length;
}

std::uint16_t decodeUtf8Char(const char* p, std::uint32_t* outLength) {
    // Filled from the lead byte before the sequence is checked, so a cut-short character still
    // reports its announced length while the returned value is 0.
    if (outLength != nullptr) {
        *outLength = utf8CharLength(p);
    }
    const std::uint32_t length = utf8SequenceLength(p);
    if (length == 0) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(p[0]);
    if (length == 1) {
        return lead;
    }
    static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    std::uint32_t value = lead & kLeadMask[length];
    for (std::uint32_t i = 1; i < length; ++i) {
        // Each further byte adds six bits: E2 82 AC gives 2, then 2 * 64 + 2 = 130, then 130 * 64
        // + 44 = 8364, which is 0x20AC.
        value = value * 64 + (static_cast<unsigned char>(p[i]) & 0x7F);
    }
    return static_cast<std::uint16_t>(value);
}

std::uint32_t countUtf8Chars(const char* s) {
    if (s == nullptr) {
        return 0;
    }
    std::uint32_t count = 0;
    while (*s != '\0') {
        const std::uint32_t length = utf8SequenceLength(s);
        if (length == 0) {
            break;
        }
        s += length;
        ++count;
    }
    return count;
}

const char* skipUtf8Chars(const char* s, std::uint32_t n) {
    if (s == nullptr || n == 0) {
        return s;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        if (*s == '\0') {
            return nullptr;
        }
        // At a position that cannot be decoded this adds 0, so the remaining rounds stay there and
        // the caller gets that position, not null.
        s += utf8SequenceLength(s);
    }
    return s;
}

std::uint32_t utf8SizeOfUtf16(const char16_t* w) {
    if (w == nullptr) {
        return 0;
    }
    std::uint32_t size = 0;
    for (; *w != 0; ++w) {
        // The limits must match those of encodeUtf8Char, or a buffer sized by this sum would not
        // fit. A surrogate pair counts as 3 + 3 bytes.
        size += *w < 0x80 ? 1 : (*w < 0x800 ? 2 : 3);
    }
    return size;
}

std::uint32_t encodeUtf8Char(std::uint16_t value, char* out) {
    if (value < 0x80) {
        out[0] = static_cast<char>(value);
        return 1;
    }
    if (value < 0x800) {
        out[0] = static_cast<char>(0xC0 | (value >> 6));
        out[1] = static_cast<char>(0x80 | (value & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (value >> 12));
    out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (value & 0x3F));
    return 3;
}

void encodeUtf16AsUtf8(const char16_t* w, char* dst, std::uint32_t dstSize) {
    if (dst == nullptr || dstSize == 0) {
        return;
    }
    std::uint32_t used = 0;
    if (w != nullptr) {
        for (; *w != 0; ++w) {
            char bytes[3];
            const std::uint32_t length = encodeUtf8Char(*w, bytes);
            // A character goes in whole or not at all. With dstSize 4 a three-byte character fits
            // (0 + 3 + 1), after which even an ASCII one is refused (3 + 1 + 1).
            if (used + length + 1 > dstSize) {
                break;
            }
            for (std::uint32_t i = 0; i < length; ++i) {
                dst[used++] = bytes[i];
            }
        }
    }
    dst[used] = '\0';
}

void decodeUtf8ToUtf16(const char* s, char16_t* dst, std::uint32_t dstUnits) {
    if (dst == nullptr || dstUnits == 0) {
        return;
    }
    std::uint32_t used = 0;
    if (s != nullptr) {
        // One unit stays reserved for the terminator, so dstUnits 1 yields an empty text.
        while (*s != '\0' && used + 1 < dstUnits) {
            const std::uint32_t length = utf8SequenceLength(s);
            if (length == 0) {
                break;
            }
            dst[used++] = decodeUtf8Char(s);
            s += length;
        }
    }
    dst[used] = 0;
}

} // namespace kxdrv

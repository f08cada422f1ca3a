/*
 * Moves through UTF-8 text in both directions and copies text into bounded or length-prefixed
 * buffers. The stepping and coding functions build on the KxUtf8 helpers, and both
 * toLengthPrefixed forms share one copy routine. Callers provide the output buffers.
 */
#include "vaderadado/foundation/KxUtf8Steps.h"

#include "vaderadado/foundation/KxUtf8.h"
#include "vaderadado/foundation/internal/KxCaseFold.h"

#include <cstring>

namespace kxdrv {

const char* nextUtf8(const char* p) {
    const std::uint32_t length = utf8CharLength(p);
    return length == 0 ? nullptr : p + length;
}

const char* previousUtf8(const char* start, const char* p) {
    if (start == nullptr || p == nullptr || p <= start) {
        return nullptr;
    }
    const char* q = p - 1;
    // Backs over continuation bytes to the nearest possible lead, at most 6 bytes before p. The
    // final length test then rejects a stray byte: behind 41 80 the search stops at 41, whose
    // length 1 does not reach p.
    while (q > start && (static_cast<unsigned char>(*q) & 0xC0) == 0x80 && p - q < 6) {
        --q;
    }
    return q + utf8CharLength(q) == p ? q : nullptr;
}

std::uint16_t decodeUtf8Folded(const char* p) {
    return foldCase(decodeUtf8Char(p));
}

char* encodeUtf8(std::uint16_t value, char* out) {
    return out + encodeUtf8Char(value, out);
}

std::uint32_t utf8EncodedLength(std::uint16_t value) {
    return value < 0x80 ? 1 : value < 0x800 ? 2 : 3;
}

void boundedCopy(char* destination, const char* source, std::uint32_t n) {
    std::uint32_t i = 0;
    for (; source != nullptr && i < n && source[i] != 0; ++i) {
        destination[i] = source[i];
    }
    destination[i] = 0;
}

std::uint32_t textByteLength(const char* text) {
    return text == nullptr ? 0 : static_cast<std::uint32_t>(std::strlen(text));
}

void toLengthPrefixed(const char* text, unsigned char* out) {
    std::uint32_t length = textByteLength(text);
    // The length must fit one byte: 300 bytes become 255, and out then takes 256 bytes with the
    // prefix.
    length = length > 255 ? 255 : length;
    out[0] = static_cast<unsigned char>(length);
    std::memcpy(out + 1, text, length);
}

void fromLengthPrefixed(const unsigned char* in, char* text) {
    std::memcpy(text, in + 1, in[0]);
    text[in[0]] = 0;
}

bool toLengthPrefixed(KxStringEx& text, unsigned char* out) {
    toLengthPrefixed(text.c_str(), out);
    return text.byteLength() <= 255;
}

} // namespace kxdrv

#pragma once
// Stepping through UTF-8 text and small character tests of the driver-side foundation. Code
// points are 16-bit; sequences of up to 6 bytes are recognised by their lead byte.

#include "vaderadado/foundation/KxStringEx.h"

#include <cstdint>

namespace kxdrv {

// Behind the character at p; null for null or an invalid lead byte.
const char* nextUtf8(const char* p);
// The lead byte before p whose sequence ends exactly at p, not before start; null otherwise.
const char* previousUtf8(const char* start, const char* p);
// The character at p with A..Z and the folding table's pairs mapped to lower case.
std::uint16_t decodeUtf8Folded(const char* p);
// Writes the code point (1, 2 or 3 bytes) and returns the pointer behind it.
char* encodeUtf8(std::uint16_t value, char* out);
std::uint32_t utf8EncodedLength(std::uint16_t value);

inline bool isDigitChar(std::uint16_t c) {
    return c >= '0' && c <= '9';
}
inline bool isLineEndChar(std::uint16_t c) {
    return c == 0 || c == 10 || c == 13;
}
inline bool isSpaceChar(std::uint16_t c) {
    return (c >= 9 && c <= 13) || c == 32;
}

// Copies at most n bytes and terminates (the destination holds n + 1 bytes).
void boundedCopy(char* destination, const char* source, std::uint32_t n);
// Bytes before the terminator; 0 for null.
std::uint32_t textByteLength(const char* text);

// Length-prefixed strings: one length byte, then at most 255 bytes.
void toLengthPrefixed(const char* text, unsigned char* out);
void fromLengthPrefixed(const unsigned char* in, char* text);
// False when the text was longer than 255 bytes and was cut.
bool toLengthPrefixed(KxStringEx& text, unsigned char* out);

} // namespace kxdrv

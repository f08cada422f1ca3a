#pragma once
// UTF-8 helpers of the driver-side foundation. A character's value is 16 bits: characters above
// U+FFFF keep only the low 16 bits of their code point. A null text reads as empty.

#include <cstddef>
#include <cstdint>

namespace kxdrv {

// Length announced by the lead byte (1 to 6), 0 for a continuation byte, 0xFE, 0xFF or null.
std::uint32_t utf8CharLength(const char* p);

// 16-bit value of the character at p; 0 for null, an invalid lead byte or a sequence that the
// terminator cuts short. outLength (optional) receives utf8CharLength(p).
std::uint16_t decodeUtf8Char(const char* p, std::uint32_t* outLength = nullptr);

// Characters before the terminator; stops at an invalid lead byte.
std::uint32_t countUtf8Chars(const char* s);

// Pointer to character n (0-based); null when the terminator comes first. An invalid lead byte
// counts as a character of zero bytes.
const char* skipUtf8Chars(const char* s, std::uint32_t n);

// Bytes the UTF-16 text needs in UTF-8, terminator excluded.
std::uint32_t utf8SizeOfUtf16(const char16_t* w);

// Converts unit by unit (surrogates as they stand) and terminates; never writes more than
// dstSize bytes, terminator included.
void encodeUtf16AsUtf8(const char16_t* w, char* dst, std::uint32_t dstSize);

// Writes at most dstUnits - 1 units, one per character, then a 0 unit.
void decodeUtf8ToUtf16(const char* s, char16_t* dst, std::uint32_t dstUnits);

// Writes the value as 1 to 3 bytes into out (room for 3) and returns the byte count.
std::uint32_t encodeUtf8Char(std::uint16_t value, char* out);

} // namespace kxdrv

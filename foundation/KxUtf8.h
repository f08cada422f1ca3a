#pragma once
// UTF-8 and UTF-16 helpers of the foundation. Text is handled as 16-bit code units: a decoded
// sequence yields the low 16 bits of its code point, and a unit is encoded on its own as one to
// three bytes (surrogates are not paired). Every reader stops at the terminating NUL: a sequence
// that the NUL cuts short counts as one last character, decodes as U+FFFD and ends the text.

#include <cstddef>
#include <cstdint>

// Sequence length announced by the lead byte (1 to 6); 0 for a continuation byte, 0xFE, 0xFF or
// a null pointer.
int KxUtf8CharSize(const char* p);

// Number of characters of a NUL-terminated text, up to the first invalid lead byte; 0 for null.
std::uint32_t KxUtf8CharCount(const char* p);

// The n-th character (p itself for n = 0), or null when the text has fewer than n characters or
// p is null. An invalid lead byte counts as a character of length 0.
const char* KxUtf8Advance(const char* p, std::uint32_t n);

// Start of the character that ends at end, never before begin; null when there is none (end at
// or before begin, a stray continuation byte, 0xFE/0xFF, or a lead byte whose sequence does not
// reach exactly to end).
const char* KxUtf8Previous(const char* end, const char* begin);

// The unit at p and, when length is given, the bytes its sequence takes (0 at an invalid lead
// byte, which decodes as 0). A null pointer gives 0.
char16_t utf8DecodeCodePoint(const char* p, int* length = nullptr);

// As utf8DecodeCodePoint, then folded to small letters by the simple common case folding.
char16_t KxUtf8DecodeLower(const char* p, int* length = nullptr);

// Three-way comparison of two NUL-terminated texts by their 16-bit units, of at most count
// characters (0: no limit), folded when ignoreCase is set; a null text reads as empty.
int KxUtf8CompareUnits(const char* a, const char* b, int count = 0, bool ignoreCase = false);

// Writes one to three bytes at out and returns the position after them; null for a null out.
char* KxUtf8Encode(char16_t unit, char* out);

// Bytes that a NUL-terminated UTF-16 text needs in UTF-8, the NUL not counted; 0 for null.
std::size_t KxUtf16ToUtf8Length(const char16_t* units);

// Encodes units up to the first 0 unit, writing whole sequences only while they fit within size
// bytes, then a NUL: out must hold size + 1 bytes. Returns the bytes written before the NUL.
std::size_t KxUtf16ToUtf8(const char16_t* units, char* out, std::size_t size);

// Decodes into at most capacity - 1 units and a 0 unit; an invalid lead byte ends the text.
// Returns the units written before the 0 unit.
std::size_t KxUtf8ToUtf16(const char* text, char16_t* out, std::size_t capacity);

// Copies at most n bytes, stopping at a NUL, then a NUL: dst must hold n + 1 bytes. Returns the
// position in src after the last byte copied, or null when either pointer is null.
const char* KxStringCopyN(char* dst, const char* src, std::size_t n);

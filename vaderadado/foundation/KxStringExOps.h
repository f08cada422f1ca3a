#pragma once
// More of the driver-side string: construction from numbers, search, parts, case, trimming,
// numbers, truth words, base64 and the percent form. Positions count code points (16-bit).

#include "vaderadado/foundation/KxStringEx.h"

#include <cstdint>

namespace kxdrv {

KxStringEx stringFromCodePoint(std::uint16_t value);
KxStringEx stringFromUnsigned(std::uint32_t value);
KxStringEx stringFromSigned(std::int32_t value);
// The 16-bit forms ("%hu", "%hd"): a value is read as a 16-bit word.
KxStringEx stringFromUnsigned16(std::uint16_t value);
KxStringEx stringFromSigned16(std::int16_t value);
KxStringEx stringFromDouble(double value);
// Text of a code page (CP_ACP, 1252 or CP_UTF8); null gives an empty string.
KxStringEx stringFromCodePage(const char* text, std::uint32_t codePage);
// A new text in that code page (characters it lacks become "?"), released with delete[]; null
// when the code page is not offered.
char* toCodePage(KxStringEx& text, std::uint32_t codePage);

// Code-point positions, -1 when not found. A reverse search from -1 starts at the end.
int findChar(KxStringEx& text, std::uint16_t value, int from = 0);
int findCharReverse(KxStringEx& text, std::uint16_t value, int from = -1);
int findText(KxStringEx& text, KxStringEx& needle, bool folded, int from = 0);
int findTextReverse(KxStringEx& text, KxStringEx& needle, bool folded, int from = -1);
int findAnyOf(KxStringEx& text, KxStringEx& set, int from = 0);

// The first n code points (0 = all) compared; -1, 0 or 1.
int compareText(KxStringEx& a, KxStringEx& b, std::uint32_t n, bool folded);

KxStringEx leftPart(KxStringEx& text, std::uint32_t n);
KxStringEx rightPart(KxStringEx& text, std::uint32_t n);
KxStringEx middlePart(KxStringEx& text, std::uint32_t position, std::uint32_t count = 0xFFFFFFFF);
void truncateAt(KxStringEx& text, std::uint32_t position);
// False when the position lies outside the text.
bool replaceCharAt(KxStringEx& text, std::uint32_t position, std::uint16_t value);

KxStringEx lowerCase(KxStringEx& text);
KxStringEx upperCase(KxStringEx& text);
void trimLeading(KxStringEx& text);
void trimTrailing(KxStringEx& text);
// Every code point of the set removed, or replaced by `with`.
void removeChars(KxStringEx& text, KxStringEx& set);
void replaceChars(KxStringEx& text, KxStringEx& set, std::uint16_t with);

// Base 16 after "0x" or "0X", else base 10.
std::int32_t toInteger(KxStringEx& text);
std::uint32_t toUnsigned(KxStringEx& text);
double toDouble(KxStringEx& text);
// Upper-case hex digits appended: 1, 2, 4 or 8 of them.
void appendHex(KxStringEx& text, std::uint32_t value, int digits);

// "True", "Yes", "Y", "T" and "1" are true; everything else is false.
bool toTruth(KxStringEx& text);

// Standard base64 (with "=") of the low byte of each code point.
KxStringEx toBase64(KxStringEx& text);
// Each character of the set, and "%", becomes "%" and four lower-case hex digits.
KxStringEx percentEncode(KxStringEx& text, KxStringEx& set);
// "%" with 1 to 4 hex digits becomes that code unit; a lone "%" stays.
KxStringEx percentDecode(KxStringEx& text);

// The executable's base name (after the last backslash or slash of the program's module path), and a
// heap copy of a text; both released with delete[].
char* hostProgramName();
char* heapCopy(const char* text);

} // namespace kxdrv

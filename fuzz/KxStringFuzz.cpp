// Feeds arbitrary bytes to the UTF-8 helpers and the string operations; checks that walking,
// splitting and converting agree with each other on any input.
#include "foundation/KxString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Aborts instead of using assert, so a broken condition also stops a build with NDEBUG.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Needs a NUL at text + size and none before it: the count stops at the NUL while the backward
// walk starts from size.
void walkHelpers(const char* text, std::size_t size) {
    const std::uint32_t count = KxUtf8CharCount(text);
    const char* p = text;
    for (std::uint32_t i = 0; i < count; ++i) {
        check(KxUtf8Advance(text, i) == p);
        int length = 0;
        utf8DecodeCodePoint(p, &length);
        check(length > 0);
        int lowerLength = 0;
        KxUtf8DecodeLower(p, &lowerLength);
        // Lowering may change the character but not how many bytes are consumed, or the two walks
        // would drift apart.
        check(lowerLength == length);
        p += length;
    }
    // A sequence cut short by the end of the text must not carry the walk over the NUL.
    check(p <= text + size);
    // Tries each byte offset as an end, including those inside a character; a step that did not
    // move back would loop a caller forever.
    for (const char* end = text + size; end > text; --end) {
        const char* previous = KxUtf8Previous(end, text);
        check(previous == nullptr || (previous >= text && previous < end));
    }

    std::vector<char16_t> units(size + 1);
    const std::size_t written = KxUtf8ToUtf16(text, units.data(), units.size());
    check(written <= count);
    // The capacity passed leaves out the extra byte, so the conversion must return exactly the
    // length computed beforehand.
    std::vector<char> back(KxUtf16ToUtf8Length(units.data()) + 1);
    check(KxUtf16ToUtf8(units.data(), back.data(), back.size() - 1) == back.size() - 1);

    char copy[17];
    KxStringCopyN(copy, text, sizeof copy - 1);
}

// Works on the raw bytes, NULs included. The cut may fall inside a character, and an odd byte goes
// to b: 5 bytes give 2 and 3.
void stringOperations(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t half = size / 2;
    KxString a;
    KxString b;
    check(a.assignBytes(bytes, half));
    check(b.assignBytes(bytes + half, size - half));
    check(a.charCount() == KxUtf8CharCount(a.c_str()));
    check(a.toUtf16().size() == a.charCount());

    a.compare(b, 0, 0, true);
    a.compare(b, static_cast<int>(size % 5), static_cast<int>(size % 7), false);
    const int found = a.find(b, -1, true);
    // For an empty a this demands a negative result.
    check(found < static_cast<int>(a.charCount()));
    a.find(b, static_cast<int>(size % 3), false);
    a.indexOfAny(b, -1);
    const char16_t unit = size > 1 ? static_cast<char16_t>(data[0] | data[1] << 8) : 0;
    a.indexOf(unit, -1, true);
    a.lastIndexOf(unit, -1);
    KxHashString(a);

    // Splitting at any character and joining again gives the same bytes.
    const int n = size > 0 ? data[0] % (static_cast<int>(a.charCount()) + 1) : 0;
    // n can reach the character count itself: with 4 characters and a first byte of 9, 9 % 5 = 4,
    // so left takes everything.
    KxString joined = a.left(n);
    joined.append(a.mid(n));
    check(joined == a);

    // Changes to this copy must not reach a; joined, equal to a so far, is the reference for that
    // below.
    KxString shared(a);
    check(shared.truncate(n));
    check(shared.charCount() == static_cast<std::uint32_t>(n) ||
          a.charCount() < static_cast<std::uint32_t>(n));
    shared.append(b).append(unit);
    check(a == joined);

    // Units of any value survive the trip through UTF-8.
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    }
    KxString fromUnits;
    check(fromUnits.setUtf16(units.c_str(), units.size()));
    // The expected text ends at the first zero unit: 0x41, 0, 0x42 must come back as 0x41 alone.
    check(fromUnits.toUtf16() == std::u16string(units.c_str()));
    check(KxStringFromUtf16(units.c_str()) == fromUnits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The std::string supplies the terminator that the raw input lacks, and strlen ends the walk
    // at the first NUL.
    walkHelpers(text.c_str(), std::strlen(text.c_str()));
    stringOperations(data, size);
    return 0;
}

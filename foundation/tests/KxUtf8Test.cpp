/*
 * Pins down the exact results of the UTF-8 and UTF-16 routines, for malformed text as much as for
 * valid text. The decoder yields one 16-bit unit and a byte length, and the encoder turns one unit
 * back into one to three bytes. The tests of counting, walking and converting then show what
 * follows for whole strings, above all at invalid lead bytes, cut-off sequences and full buffers.
 * The last tests cover the case-folding table and the decoding that goes through it.
 */
#include "foundation/KxUtf8.h"

#include "foundation/internal/KxCaseFoldTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One input with the unit and byte count expected from it. The unit keeps the low 16 bits of the
// code point: F0 9F 98 80 is U+1F600 and gives 0xF600. A length of 0 marks an invalid lead byte,
// while the empty string gives length 1.
struct DecodeCase {
    const char* bytes;
    char16_t unit;
    int length;
};

// Valid forms of every length, then what the decoder must survive: stray and invalid lead bytes,
// overlong forms (decoded by the formula, not rejected), lone surrogates, and sequences that the
// NUL cuts short (one last character, U+FFFD).
const DecodeCase kDecodeCases[] = {
    {"A", u'A', 1},
    {"\x7F", 0x7F, 1},
    {"\xC2\x80", 0x80, 2},
    {"\xC3\xA9", 0xE9, 2},
    {"\xCE\xA9", 0x3A9, 2},
    {"\xDF\xBF", 0x7FF, 2},
    {"\xE0\xA0\x80", 0x800, 3},
    {"\xE2\x82\xAC", 0x20AC, 3},
    {"\xEF\xBF\xBF", 0xFFFF, 3},
    {"\xF0\x9F\x98\x80", 0xF600, 4},
    {"\xF4\x8F\xBF\xBF", 0xFFFF, 4},
    {"\xF8\x88\x80\x81\x81", 0x41, 5},
    {"\xFC\x80\x80\x8F\xBF\xBF", 0xFFFF, 6},
    {"", 0, 1},
    {"\x80", 0, 0},
    {"\xBF", 0, 0},
    {"\xFE", 0, 0},
    {"\xFF", 0, 0},
    {"\xC0\x80", 0, 2},
    {"\xC1\x81", u'A', 2},
    {"\xE0\x80\xAF", u'/', 3},
    {"\xED\xA0\x80", 0xD800, 3},
    {"\xED\xBF\xBF", 0xDFFF, 3},
    {"\xC3", 0xFFFD, 1},
    {"\xE2\x82", 0xFFFD, 2},
    {"\xF0\x9F\x98", 0xFFFD, 3},
    {"\xFC\x80\x80\x80\x80", 0xFFFD, 5},
};

std::string hex(const char* bytes) {
    std::string out;
    for (const char* p = bytes; *p != 0; ++p) {
        // Two digits, a space and the NUL. The unsigned cast below keeps a byte such as C3 from
        // being sign-extended to FFFFFFC3.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(*p));
        out += digits;
    }
    return out;
}

} // namespace

TEST(KxUtf8Decode, DecodesValidAndMalformedSequences) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(hex(c.bytes));
        // No case expects -1, so a decoder that left the length unwritten would be caught.
        int length = -1;
        EXPECT_EQ(utf8DecodeCodePoint(c.bytes, &length), c.unit);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(utf8DecodeCodePoint(c.bytes), c.unit);
        // Truncated sequences never reach past the NUL.
        EXPECT_LE(static_cast<std::size_t>(length), std::max<std::size_t>(std::strlen(c.bytes), 1));
    }
}

// Null reports length 0, unlike the empty string, whose NUL counts as one byte.
TEST(KxUtf8Decode, NullPointerDecodesToNothing) {
    int length = -1;
    EXPECT_EQ(utf8DecodeCodePoint(nullptr, &length), 0);
    EXPECT_EQ(length, 0);
    length = -1;
    EXPECT_EQ(KxUtf8DecodeLower(nullptr, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(KxUtf8CharSize(nullptr), 0);
}

TEST(KxUtf8Decode, CharSizeFollowsTheLeadByteOnly) {
    const struct {
        unsigned char lead;
        int size;
    } cases[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2},
                 {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5},
                 {0xFB, 5}, {0xFC, 6}, {0xFD, 6}, {0xFE, 0}, {0xFF, 0}};
    for (const auto& c : cases) {
        // The lead byte is followed by a NUL, yet FC must still give 6: the size is what the lead
        // byte promises, not what is present.
        const char text[2] = {static_cast<char>(c.lead), 0};
        EXPECT_EQ(KxUtf8CharSize(text), c.size) << int{c.lead};
    }
}

TEST(KxUtf8Encode, EncodesOneToThreeBytes) {
    const struct {
        char16_t unit;
        const char* bytes;
    } cases[] = {{u'A', "A"},
                 {0x7F, "\x7F"},
                 {0x80, "\xC2\x80"},
                 {0xE9, "\xC3\xA9"},
                 {0x7FF, "\xDF\xBF"},
                 {0x800, "\xE0\xA0\x80"},
                 {0x20AC, "\xE2\x82\xAC"},
                 {0xD800, "\xED\xA0\x80"},
                 {0xDFFF, "\xED\xBF\xBF"},
                 {0xFFFF, "\xEF\xBF\xBF"}};
    for (const auto& c : cases) {
        char out[4] = {};
        // The return value points just past the last byte written, so the result is compared as a
        // range and needs no NUL. For example, 0x20AC splits into the bits 0010, 000010 and
        // 101100, which become E2 82 AC.
        char* end = KxUtf8Encode(c.unit, out);
        EXPECT_EQ(std::string(out, end), c.bytes) << int{c.unit};
    }
    EXPECT_EQ(KxUtf8Encode(u'A', nullptr), nullptr);
}

TEST(KxUtf8Encode, EveryUnitRoundTrips) {
    for (unsigned unit = 1; unit <= 0xFFFF; ++unit) {
        // A unit takes at most three bytes, so the zeroed fourth one ends the text for the
        // decoder. Surrogates are in the range too and must survive as lone units.
        char out[4] = {};
        const char* end = KxUtf8Encode(static_cast<char16_t>(unit), out);
        int length = 0;
        ASSERT_EQ(utf8DecodeCodePoint(out, &length), unit);
        ASSERT_EQ(length, end - out);
    }
}

TEST(KxUtf8Walk, CountsCharactersUpToTheFirstInvalidLeadByte) {
    // A cut-off sequence counts as one character. In the last case C3 claims two bytes and takes
    // the A with it, so the count is 1. The literals are split because a hex escape would
    // otherwise swallow the hex digits that follow it.
    const struct {
        const char* text;
        std::uint32_t count;
    } cases[] = {{"", 0},
                 {"h\xC3\xA9llo", 5},
                 {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2},
                 {"ab\x80"
                  "cd",
                  2},
                 {"ab\xFF", 2},
                 {"ab\xC3", 3},
                 {"\xF0\x9F", 1},
                 {"\xC3"
                  "A",
                  1}};
    for (const auto& c : cases) {
        EXPECT_EQ(KxUtf8CharCount(c.text), c.count) << hex(c.text);
    }
    EXPECT_EQ(KxUtf8CharCount(nullptr), 0u);
}

TEST(KxUtf8Walk, AdvancesByCharacters) {
    const char* text = "h\xC3\xA9llo";
    EXPECT_EQ(KxUtf8Advance(text, 0), text);
    // The second character takes two bytes, so two steps land on offset 3. Five steps reach the
    // NUL, which is still a valid position; a sixth gives null.
    EXPECT_EQ(KxUtf8Advance(text, 2), text + 3);
    EXPECT_EQ(KxUtf8Advance(text, 5), text + 6);
    EXPECT_EQ(KxUtf8Advance(text, 6), nullptr);
    EXPECT_EQ(KxUtf8Advance(nullptr, 0), nullptr);

    // An invalid lead byte is a character of length 0: the walk stays on it.
    const char* invalid = "ab\xFF"
                          "cd";
    EXPECT_EQ(KxUtf8Advance(invalid, 3), invalid + 2);
    EXPECT_EQ(KxUtf8Advance(invalid, 100), invalid + 2);

    // A sequence cut short by the NUL ends at the NUL.
    const char* cut = "a\xE2\x82";
    EXPECT_EQ(KxUtf8Advance(cut, 2), cut + 3);
    EXPECT_EQ(KxUtf8Advance(cut, 3), nullptr);
}

TEST(KxUtf8Walk, StepsBackOverWholeCharactersOnly) {
    const char* text = "a\xC3\xA9\xE2\x82\xAC";
    // Stepping back goes over continuation bytes to a lead byte, whose length must reach exactly
    // to the starting point. Here E2 at offset 3 promises three bytes and ends at 6.
    EXPECT_EQ(KxUtf8Previous(text + 6, text), text + 3);
    EXPECT_EQ(KxUtf8Previous(text + 3, text), text + 1);
    EXPECT_EQ(KxUtf8Previous(text + 1, text), text);
    EXPECT_EQ(KxUtf8Previous(text, text), nullptr);
    EXPECT_EQ(KxUtf8Previous(nullptr, text), nullptr);

    const char* stray = "\x80\x80";
    EXPECT_EQ(KxUtf8Previous(stray + 2, stray), nullptr);
    const char* six = "a\xFC\x80\x80\x8F\xBF\xBF";
    EXPECT_EQ(KxUtf8Previous(six + 7, six), six + 1);
    // Six bytes is the longest form, so FC cannot account for the seven bytes up to the starting
    // point.
    const char* longRun = "\xFC\x80\x80\x80\x80\x80\x80";
    EXPECT_EQ(KxUtf8Previous(longRun + 7, longRun), nullptr);
    // C3 promises two bytes but three lie before the starting point, so there is no whole
    // character to step over.
    const char* tooLong = "\xC3\xA9\xA9";
    EXPECT_EQ(KxUtf8Previous(tooLong + 3, tooLong), nullptr);
    const char* invalid = "\xFE\x80";
    EXPECT_EQ(KxUtf8Previous(invalid + 2, invalid), nullptr);
    const char* asciiThenContinuation = "a\x80";
    EXPECT_EQ(KxUtf8Previous(asciiThenContinuation + 2, asciiThenContinuation), nullptr);
    // The scan never runs before begin, even when the bytes before it would complete a sequence.
    const char* euro = "\xE2\x82\xAC";
    EXPECT_EQ(KxUtf8Previous(euro + 3, euro + 1), nullptr);
}

TEST(KxUtf16, ConvertsBothWays) {
    const char16_t units[] = {u'h', 0xE9, 0x20AC, 0xD83D, 0xFFFF, 0};
    const std::size_t bytes = KxUtf16ToUtf8Length(units);
    // The terminator is not counted. The lone surrogate 0xD83D takes three bytes like other units
    // from 0x800 up, which makes 12 in all.
    EXPECT_EQ(bytes, 1u + 2 + 3 + 3 + 3);
    char utf8[32];
    // This capacity leaves out the terminator, which is written after it, so the buffer needs one
    // byte more than the number passed.
    EXPECT_EQ(KxUtf16ToUtf8(units, utf8, sizeof utf8 - 1), bytes);
    EXPECT_STREQ(utf8, "h\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xEF\xBF\xBF");

    char16_t back[8];
    // In this direction the capacity does include the terminator: 8 leaves room for seven units.
    EXPECT_EQ(KxUtf8ToUtf16(utf8, back, 8), 5u);
    EXPECT_EQ(std::u16string(back), std::u16string(units));
}

TEST(KxUtf16, FourByteSequenceBecomesOneUnit) {
    // The result is the low 16 bits of U+1F600, not a surrogate pair.
    char16_t out[4];
    EXPECT_EQ(KxUtf8ToUtf16("\xF0\x9F\x98\x80", out, 4), 1u);
    EXPECT_EQ(out[0], 0xF600);
    EXPECT_EQ(out[1], 0);
}

TEST(KxUtf16, WritesOnlyWholeSequencesThatFit) {
    const char16_t units[] = {u'a', 0x20AC, u'b', 0};
    char out[8];
    std::memset(out, 'x', sizeof out);
    // The a takes one byte and the next unit needs three, 4 in all, so conversion stops after the
    // a. The NUL goes to out[1] and the filler in out[2] stays.
    EXPECT_EQ(KxUtf16ToUtf8(units, out, 3), 1u);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(out[2], 'x');
    // Both sequences fit exactly, and the NUL lands in out[4], just past the capacity given.
    EXPECT_EQ(KxUtf16ToUtf8(units, out, 4), 4u);
    EXPECT_STREQ(out, "a\xE2\x82\xAC");
    EXPECT_EQ(KxUtf16ToUtf8(units, out, 0), 0u);
    EXPECT_STREQ(out, "");

    std::memset(out, 'x', sizeof out);
    // A null source still leaves an empty string in the output.
    EXPECT_EQ(KxUtf16ToUtf8(nullptr, out, 4), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(KxUtf16ToUtf8(units, nullptr, 4), 0u);
    EXPECT_EQ(KxUtf16ToUtf8Length(nullptr), 0u);
}

TEST(KxUtf16, DecodingStopsAtCapacityAndAtInvalidBytes) {
    char16_t out[8];
    EXPECT_EQ(KxUtf8ToUtf16("abc", out, 3), 2u);
    EXPECT_EQ(std::u16string(out), u"ab");
    // An invalid lead byte ends the conversion without adding a unit, whereas the cut-off sequence
    // below adds U+FFFD and is counted.
    EXPECT_EQ(KxUtf8ToUtf16("ab\xFF"
                            "cd",
                            out, 8),
              2u);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_EQ(KxUtf8ToUtf16("ab\xE2\x82", out, 8), 3u);
    EXPECT_EQ(std::u16string(out), u"ab\xFFFD");
    EXPECT_EQ(KxUtf8ToUtf16(nullptr, out, 8), 0u);
    EXPECT_EQ(out[0], 0);

    out[0] = u'x';
    // With no capacity there is no room even for the terminator, so the buffer is left untouched.
    EXPECT_EQ(KxUtf8ToUtf16("abc", out, 0), 0u);
    EXPECT_EQ(out[0], u'x');
}

TEST(KxStringCopyN, CopiesAtMostNBytesAndTerminates) {
    const char* source = "abcdef";
    char out[8];
    std::memset(out, 'x', sizeof out);
    // The result points into the source where copying stopped. The count leaves out the
    // terminator, so 3 bytes fill four places in out.
    EXPECT_EQ(KxStringCopyN(out, source, 3), source + 3);
    EXPECT_STREQ(out, "abc");
    const char* shortText = "ab";
    // The source ends before the limit, so the result points at its NUL.
    EXPECT_EQ(KxStringCopyN(out, shortText, 5), shortText + 2);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(KxStringCopyN(out, source, 0), source);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(KxStringCopyN(nullptr, source, 3), nullptr);
    EXPECT_EQ(KxStringCopyN(out, nullptr, 3), nullptr);
}

TEST(KxCaseFold, TableHoldsTheCommonPairsInOrder) {
    EXPECT_EQ(KxCaseFoldPairCount, 967u);
    EXPECT_EQ(KxCaseFoldTable[0].capital, u'A');
    EXPECT_EQ(KxCaseFoldTable[0].small, u'a');
    EXPECT_EQ(KxCaseFoldTable[966].capital, 0xFF3A);
    EXPECT_EQ(KxCaseFoldTable[966].small, 0xFF5A);
    // A pair of zeros follows the last counted pair, so index 967 may be read.
    EXPECT_EQ(KxCaseFoldTable[967].capital, 0);
    EXPECT_EQ(KxCaseFoldTable[967].small, 0);
    for (std::size_t i = 1; i < KxCaseFoldPairCount; ++i) {
        // Strictly rising capitals rule out duplicates and keep the table fit for a binary search.
        ASSERT_LT(KxCaseFoldTable[i - 1].capital, KxCaseFoldTable[i].capital) << i;
    }
}

TEST(KxCaseFold, DecodeLowerFoldsSingleUnits) {
    // The bytes C3 80 decode to 0xC0, which folds to 0xE0. Folding also merges letters: capital
    // and final sigma both become 0x3C3. A unit without a pair comes back unchanged.
    const struct {
        const char* bytes;
        char16_t folded;
    } cases[] = {
        {"A", u'a'},
        {"z", u'z'},
        {"@", u'@'},
        {"\xC3\x80", 0xE0},  // À
        {"\xC3\x9E", 0xFE},  // Þ
        {"\xC2\xB5", 0x3BC}, // micro sign
        {"\xC5\xBF", u's'},  // long s
        {"\xCE\xA3", 0x3C3}, // Σ
        {"\xCF\x82", 0x3C3}, // final ς
        {"\xD0\x94", 0x434}, // Д
        {"\xD0\x81", 0x451}, // Ё
        {"\xE1\xBA\x9B", 0x1E61},
        {"\xE1\xBE\xBE", 0x3B9},
        {"\xEF\xBC\xA1", 0xFF41}, // fullwidth A
        {"\xC3\x9F", 0xDF},       // ß folds only to two letters
        {"\xE1\xBA\x9E", 0x1E9E}, // capital ß likewise
        {"\xC4\xB0", 0x130},      // dotted İ has no common folding
        {"\xE2\xB1\xB0", 0x2C70}, // assigned after the table's Unicode version
    };
    for (const auto& c : cases) {
        int length = 0;
        EXPECT_EQ(KxUtf8DecodeLower(c.bytes, &length), c.folded) << hex(c.bytes);
        // The length is that of the bytes read, whatever the folded unit would take: C5 BF gives 2
        // although it folds to a plain s.
        EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(c.bytes));
    }
}

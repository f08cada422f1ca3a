/*
 * Checks the UTF-8 helpers and the string class built around them, mostly through tables of inputs
 * and expected results. The helper tests come first and fix what counts as a character and where a
 * malformed sequence ends the text; the class tests then show that lengths, searches, escapes and
 * comparisons follow those rules. Lengths and indexes are in characters unless a name says bytes.
 * Several tests also pin buffer capacities, since growth, self-append and direct writes through
 * lockBuffer depend on them.
 */
#include "vaderadado/foundation/KxStringEx.h"
#include "vaderadado/foundation/KxUtf8.h"
#include "vaderadado/foundation/internal/KxCaseFold.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using kxdrv::KxStringEx;

namespace {

// Taking the string by value lets const strings and temporaries be passed, and c_str() then runs
// on the copy. This matters because c_str() can give a bufferless string a buffer. The result owns
// its bytes, so it outlives s.
std::string text(KxStringEx s) {
    return s.c_str();
}

} // namespace

TEST(KxUtf8, LeadBytesAnnounceTheirLength) {
    struct Case {
        unsigned char lead;
        std::uint32_t length;
    };
    // The length comes from the lead byte alone: 0xF0 reports 4 although a terminator follows at
    // once. The five and six byte forms are recognised too, while continuation bytes and 0xFE or
    // 0xFF give 0.
    const Case cases[] = {{0x41, 1}, {0x7F, 1}, {0xC3, 2}, {0xE2, 3}, {0xF0, 4},
                          {0xF8, 5}, {0xFC, 6}, {0x80, 0}, {0xFE, 0}, {0xFF, 0}};
    for (const Case& c : cases) {
        const char p[2] = {static_cast<char>(c.lead), 0};
        EXPECT_EQ(kxdrv::utf8CharLength(p), c.length) << int(c.lead);
    }
    EXPECT_EQ(kxdrv::utf8CharLength(nullptr), 0u);
}

TEST(KxUtf8, DecodesToSixteenBitValues) {
    std::uint32_t length = 0;
    // 0xC3 contributes its low five bits, 3, and 0xA9 its low six, 0x29, so the value is 3 * 64 +
    // 0x29 = 0xE9. The length pointer may be left out, as in the next call.
    EXPECT_EQ(kxdrv::decodeUtf8Char("\xC3\xA9", &length), 0x00E9);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(kxdrv::decodeUtf8Char("\xE2\x82\xAC"), 0x20AC);
    // U+1F600 keeps only its low 16 bits.
    EXPECT_EQ(kxdrv::decodeUtf8Char("\xF0\x9F\x98\x80", &length), 0xF600);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(kxdrv::decodeUtf8Char("\x80"), 0);
    EXPECT_EQ(kxdrv::decodeUtf8Char(nullptr), 0);
}

TEST(KxUtf8, InvalidBytesEndCountsAndConversions) {
    // Counting stops at the stray 0x80 and does not resume after it, so "cd" is not counted. The
    // literal is split because 'c' and 'd' are hex digits and would join the escape.
    EXPECT_EQ(kxdrv::countUtf8Chars("ab\x80"
                                    "cd"),
              2u);
    EXPECT_EQ(kxdrv::countUtf8Chars(nullptr), 0u);
    char16_t wide[8];
    kxdrv::decodeUtf8ToUtf16("ab\xFF"
                             "cd",
                             wide, 8);
    EXPECT_EQ(std::u16string(wide), u"ab");
    // Skipping returns a pointer into the text; comparing it with a std::string compares contents.
    // Two characters of the next input cover three bytes, and asking for more characters than
    // exist gives null.
    EXPECT_EQ(kxdrv::skipUtf8Chars("abc", 0), std::string("abc"));
    EXPECT_EQ(kxdrv::skipUtf8Chars("a\xC3\xA9z", 2), std::string("z"));
    EXPECT_EQ(kxdrv::skipUtf8Chars("ab", 3), nullptr);
    EXPECT_EQ(kxdrv::skipUtf8Chars(nullptr, 1), nullptr);
}

TEST(KxUtf8, SequenceCutByTheTerminatorIsInvalid) {
    // A lead byte that promises three bytes right before the end must not read past it.
    const char cut[] = {'a', static_cast<char>(0xE2), 0};
    EXPECT_EQ(kxdrv::countUtf8Chars(cut), 1u);
    EXPECT_EQ(kxdrv::decodeUtf8Char(cut + 1), 0);
    // The string class treats the cut sequence as the end of the text, so length, search, escaping
    // and comparison all see just "a".
    KxStringEx s(cut);
    EXPECT_EQ(s.length(), 1u);
    EXPECT_EQ(s.indexOf("b"), -1);
    EXPECT_EQ(text(s.escapeXml()), "a");
    EXPECT_EQ(s.compare("a"), 0);
}

TEST(KxUtf8, Utf16ConversionsBoundedByTheirBuffers) {
    // The size is 1 + 2 + 3 bytes and leaves out the terminator, for which a caller must add room.
    EXPECT_EQ(kxdrv::utf8SizeOfUtf16(u"a\u00E9\u20AC"), 6u);
    EXPECT_EQ(kxdrv::utf8SizeOfUtf16(nullptr), 0u);
    char out[4];
    // 'a', the two-byte character and the terminator fill all four bytes. The three-byte character
    // is dropped whole, so no partial sequence is written.
    kxdrv::encodeUtf16AsUtf8(u"a\u00E9\u20AC", out, sizeof out);
    EXPECT_STREQ(out, "a\xC3\xA9");
    kxdrv::encodeUtf16AsUtf8(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    char16_t wide[3];
    // The capacity is in 16-bit units and includes the terminator, so 3 leaves room for two
    // characters.
    kxdrv::decodeUtf8ToUtf16("abcdef", wide, 3);
    EXPECT_EQ(std::u16string(wide), u"ab");
}

TEST(KxStringEx, AllocationTables) {
    struct Case {
        std::uint32_t request;
        std::uint32_t capacity;
    };
    // First allocation: n counts the terminator.
    const Case allocations[] = {{1, 32},    {31, 32},    {32, 64},     {63, 64},     {64, 128},
                                {200, 256}, {256, 1024}, {1023, 1024}, {1024, 1025}, {5000, 5001}};
    // Capacity is the first of 32, 64, 128, 256 and 1024 that exceeds the request, so 31 gives 32
    // but 32 gives 64. There is no step at 512. From 1024 up it is the request plus one.
    for (const Case& c : allocations) {
        KxStringEx s;
        ASSERT_TRUE(s.allocate(c.request));
        EXPECT_EQ(s.capacity(), c.capacity) << c.request;
        EXPECT_FALSE(s.allocate(c.request)) << "only a string without buffer allocates";
    }
    // Growth of a 32-byte buffer holding 5 bytes.
    const Case growth[] = {{20, 32},       {31, 32},      {32, 64},
                           {40, 64},       {100, 128},    {200, 256},
                           {1000, 1024},   {2000, 3025},  {10238, 10239 + 1024},
                           {10239, 20480}, {20000, 30241}};
    // Small requests follow the same steps. Larger ones get the request plus one and some
    // headroom: 2000 gives 2001 + 1024 = 3025. Once the request plus one reaches 10240, the
    // headroom is 10240, so 10239 gives 20480 and 20000 gives 30241.
    for (const Case& c : growth) {
        KxStringEx s("hello");
        ASSERT_EQ(s.capacity(), 32u);
        ASSERT_TRUE(s.reserve(c.request));
        EXPECT_EQ(s.capacity(), c.capacity) << c.request;
        EXPECT_EQ(text(s), "hello");
    }
    KxStringEx none;
    // Reserving on a string without a buffer follows the first-allocation table, so 40 gives 64.
    ASSERT_TRUE(none.reserve(40));
    EXPECT_EQ(none.capacity(), 64u);
}

TEST(KxStringEx, BufferlessAndEmptyStrings) {
    KxStringEx none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.length(), 0u);
    EXPECT_EQ(none.capacity(), 0u);
    EXPECT_EQ(none.lockBuffer(0), nullptr);
    KxStringEx empty("");
    // These comparisons have to come before c_str() below, which gives none a buffer and so ends
    // the bufferless case.
    EXPECT_EQ(none.compare(empty), 0);
    EXPECT_EQ(empty.compare(none), 0);
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_EQ(none.capacity(), 32u);
    // The cast selects the narrow text constructor, as there is also one for wide text. Null text
    // gives an empty string with a buffer, unlike default construction.
    KxStringEx fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.isEmpty());
    EXPECT_EQ(fromNull.capacity(), 32u);
}

TEST(KxStringEx, CompareTable) {
    struct Case {
        const char* a;
        const char* b;
        std::uint32_t maxChars;
        std::uint32_t startChar;
        int result;
    };
    // A maxChars of 0 means no limit. startChar skips characters in the left string only, so
    // "xabc" from 1 equals "abc", and a start past the end leaves an empty left side that sorts
    // first. Results are exactly -1, 0 or 1.
    const Case cases[] = {
        {"", "a", 0, 0, -1},      {"a", "", 0, 0, 1},         {"abc", "abc", 0, 0, 0},
        {"abc", "abd", 2, 0, 0},  {"abc", "abd", 3, 0, -1},   {"ABC", "abc", 0, 0, -1},
        {"abc", "ab", 0, 0, 1},   {"ab", "abc", 0, 0, -1},    {"b", "a", 0, 5, -1},
        {"xabc", "abc", 0, 1, 0}, {"\xC5\xBF", "s", 0, 0, 1}, {"\xC3\xA9", "f", 0, 0, 1},
    };
    for (const Case& c : cases) {
        KxStringEx a(c.a);
        EXPECT_EQ(a.compare(c.b, c.maxChars, c.startChar), c.result) << c.a << " / " << c.b;
    }
}

TEST(KxStringEx, CaseInsensitiveSearchTable) {
    struct Case {
        const char* text;
        const char* needle;
        std::uint32_t start;
        int index;
    };
    // Indexes count characters, and both sides are case-folded, so the two-byte long s matches "S"
    // at index 2. "aaab" with "aab" needs a restart one character on after a partial match. An
    // empty needle, a start at or past the end and text behind an invalid byte all give -1.
    const Case cases[] = {
        {"myconfig.xml", "CONFIG", 0, 2},
        {"myconfig.xml", ".XML", 0, 8},
        {"myconfig.xml", "", 0, -1},
        {"myconfig.xml", "my", 12, -1},
        {"myconfig.xml", "my", 20, -1},
        {"myconfig.xml", "config", 3, -1},
        {"myconfig.xml", "xmlx", 0, -1},
        {"aaab", "aab", 0, 1},
        {"ma\xC5\xBF"
         "t",
         "S", 0, 2},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0, 0},
        {"\xCE\xA3\xCE\xB1", "\xCF\x83", 0, 0},
        {"\xC2\xB5m", "\xCE\x9C", 0, 0},
        {"ab\x80"
         "cd",
         "cd", 0, -1},
    };
    for (const Case& c : cases) {
        KxStringEx s(c.text);
        EXPECT_EQ(s.indexOf(c.needle, c.start), c.index) << c.text << " / " << c.needle;
    }
    KxStringEx none;
    EXPECT_EQ(none.indexOf("a"), -1);
    // Adding or dropping fold entries fails this check, so a table change must be matched here.
    EXPECT_EQ(kxdrv::foldTableSize(), 967u);
}

TEST(KxStringEx, EscapeTable) {
    struct Case {
        const char* input;
        const char* escaped;
    };
    // Tab, line feed, carriage return and the hyphen become two-digit hex references, the control
    // byte 0x01 is dropped, and multi-byte characters pass through unchanged.
    const Case cases[] = {
        {"<a href='x'>", "&lt;a href=&apos;x&apos;&gt;"},
        {"\t", "&#x09;"},
        {"\n\r", "&#x0A;&#x0D;"},
        {"a\x01"
         "b",
         "ab"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a-b", "a&#x2D;b"},
        {"\"1 & 2\"", "&quot;1 &amp; 2&quot;"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"", ""},
    };
    for (const Case& c : cases) {
        KxStringEx s(c.input);
        EXPECT_EQ(text(s.escapeXml()), c.escaped) << c.input;
    }
}

TEST(KxStringEx, TrimTable) {
    struct Case {
        const char* input;
        const char* trimmed;
        std::uint32_t chars;
    };
    const Case cases[] = {
        {"  \t\r\n", "", 0}, {" a b ", "a b", 3}, {"\n x\xC3\xA9 \t", "x\xC3\xA9", 2},
        {"abc", "abc", 3},   {"", "", 0},
    };
    for (const Case& c : cases) {
        KxStringEx s(c.input);
        // trim() edits the string in place and returns the characters left, so "x\xC3\xA9" counts
        // as 2. The buffer is kept even when nothing remains.
        EXPECT_EQ(s.trim(), c.chars) << c.input;
        EXPECT_EQ(text(s), c.trimmed);
        EXPECT_NE(s.capacity(), 0u);
    }
}

TEST(KxStringEx, AppendsAndSubstrings) {
    KxStringEx s("ab");
    // Appending '\0' adds nothing, so the text continues straight from 'e'. The eight characters
    // take 5 + 2 + 3 + 1 = 11 bytes.
    s.append("cd").append('e').append('\0').appendChar16(0x00E9).appendChar16(0x20AC).appendAscii('F');
    EXPECT_EQ(text(s), "abcde\xC3\xA9\xE2\x82\xAC"
                       "F");
    EXPECT_EQ(s.length(), 8u);
    EXPECT_EQ(s.byteLength(), 11u);
    EXPECT_EQ(s.charAt(5), 0x00E9);
    // Index 8 equals the length and reads as 0. Below, a substring count that runs past the end is
    // cut, and a start past the end gives an empty string.
    EXPECT_EQ(s.charAt(8), 0);
    EXPECT_EQ(text(s.substring(5, 2)), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(text(s.substring(7, 10)), "F");
    EXPECT_EQ(text(s.substring(9, 1)), "");

    KxStringEx none;
    s += none;
    EXPECT_EQ(s.length(), 8u);
    none += KxStringEx("x");
    EXPECT_EQ(text(none), "x");

    // Appending a string to itself, or a text inside its own buffer, survives the buffer moving.
    KxStringEx self("0123456789abcdef0123456789abcd");
    // Thirty characters and a terminator just fit in 32 bytes, so doubling the text forces a new
    // buffer while the source still points into the old one. The inner case needs 35 bytes and
    // does the same.
    ASSERT_EQ(self.capacity(), 32u);
    self += self;
    EXPECT_EQ(text(self), "0123456789abcdef0123456789abcd0123456789abcdef0123456789abcd");
    KxStringEx inner("0123456789abcdef0123456789abcd");
    inner.append(inner.c_str() + 26);
    EXPECT_EQ(text(inner), "0123456789abcdef0123456789abcdabcd");
    KxStringEx tail("hello world");
    // No growth is needed here, but source and destination overlap in one buffer, so the bytes
    // must be moved without overwriting those still to be read.
    tail.assign(tail.c_str() + 6);
    EXPECT_EQ(text(tail), "world");
}

TEST(KxStringEx, ConcatenationMakesANewString) {
    const KxStringEx left("ab\xC3\xA9");
    const KxStringEx right("\xE2\x82\xAC"
                           "c");
    KxStringEx joined = left + right;
    EXPECT_EQ(text(joined), "ab\xC3\xA9\xE2\x82\xAC"
                            "c");
    EXPECT_EQ(joined.length(), 5u);
    EXPECT_EQ(joined.byteLength(), 8u);
    KxStringEx withText = left + "!";
    EXPECT_EQ(text(withText), "ab\xC3\xA9!");
    // Copies made after the concatenations show that both operands kept their contents.
    KxStringEx leftCopy(left);
    KxStringEx rightCopy(right);
    EXPECT_EQ(text(leftCopy), "ab\xC3\xA9");
    EXPECT_EQ(text(rightCopy), "\xE2\x82\xAC"
                               "c");

    const KxStringEx none;
    KxStringEx empty = none + none;
    EXPECT_TRUE(empty.isEmpty());
    KxStringEx onlyRight = none + right;
    EXPECT_EQ(text(onlyRight), "\xE2\x82\xAC"
                               "c");
    KxStringEx onlyLeft = left + none;
    EXPECT_EQ(text(onlyLeft), "ab\xC3\xA9");
}

TEST(KxStringEx, FillFormatWideAndLockBuffer) {
    KxStringEx s;
    s.fill(0x20AC, 3);
    EXPECT_EQ(s.length(), 3u);
    EXPECT_EQ(s.byteLength(), 9u);
    EXPECT_EQ(text(s), "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");

    s.format("%s-%04d", "id", 42);
    EXPECT_EQ(text(s), "id-0042");
    // format() replaces the old contents. The format text "%s" is 2 bytes long, so the limit here
    // is 2 + 1023 = 1025 bytes out of 3000.
    s.format("%s", std::string(3000, 'x').c_str());
    EXPECT_EQ(s.byteLength(), 2u + 1023u) << "output past the format's length plus 1023 bytes is cut";

    KxStringEx wide(u"K\u00E9y\u20AC");
    EXPECT_EQ(text(wide), "K\xC3\xA9y\xE2\x82\xAC");
    // toWide() hands over a buffer that the caller must give back through freeWide().
    char16_t* back = wide.toWide();
    EXPECT_EQ(std::u16string(back), u"K\u00E9y\u20AC");
    KxStringEx::freeWide(back);

    KxStringEx buffer("ab");
    char* bytes = buffer.lockBuffer(100);
    ASSERT_NE(bytes, nullptr);
    EXPECT_GT(buffer.capacity(), 100u);
    // The 8 bytes include the terminator, so the refreshed length is 7.
    std::memcpy(bytes, "written", 8);
    EXPECT_EQ(buffer.length(), 7u) << "lengths are refreshed after writing through the buffer";
    // Bytes written without a terminator up to the buffer's end get one at the last byte.
    char* full = buffer.lockBuffer(0);
    // Every byte up to the capacity is overwritten, so no terminator is left. The length query
    // then gives up the last 'z' for one, leaving capacity minus one bytes.
    std::memset(full, 'z', buffer.capacity());
    EXPECT_EQ(buffer.byteLength(), buffer.capacity() - 1);
}

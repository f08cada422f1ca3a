/*
 * Pins down KxString, which keeps UTF-8 text in a reference-counted block that copies share until
 * one of them writes. The tests read the reference count, the capacity and the address of the
 * bytes to tell sharing, moving and reallocation apart, as the text alone would look the same.
 * Lengths and capacities are in bytes, while search and substring positions are in characters, so
 * many inputs contain multi-byte letters. Threaded tests copy and release one block at once, and
 * the tables fix block sizes, comparison order and the handling of malformed bytes.
 */
#include "foundation/KxString.h"

#include "foundation/KxException.h"
#include "testsupport/KxTestLeakChecker.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The second letter takes two bytes, so the text has 6 bytes but 5 characters, and from the first
// l on the byte and character positions differ.
const char* const kHello = "h\xC3\xA9llo"; // h, é, l, l, o

} // namespace

TEST(KxStringAssign, BlocklessStringReadsAsEmpty) {
    // No block exists yet, hence capacity and reference count 0, but reading must work as for an
    // empty text.
    const KxString none;
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.byteLength(), 0u);
    EXPECT_EQ(none.charCount(), 0u);
    EXPECT_EQ(none.capacity(), 0u);
    EXPECT_EQ(none.refCount(), 0);
    EXPECT_TRUE(none == KxString(""));
    EXPECT_TRUE(none.toUtf16().empty());

    // An assigned empty text has a block of its own.
    const KxString empty("");
    EXPECT_EQ(empty.capacity(), 32u);
    EXPECT_EQ(KxString(nullptr).capacity(), 32u);
}

TEST(KxStringAssign, CountsBytesAndCharacters) {
    const KxString hello(kHello);
    EXPECT_EQ(hello.byteLength(), 6u);
    EXPECT_EQ(hello.charCount(), 5u);
    EXPECT_EQ(hello.toUtf16(), u"h\u00e9llo");
}

TEST(KxStringAssign, BlocklessSourceLeavesTargetBlockless) {
    KxString target("text");
    // The target gives up its block instead of keeping an emptied one, which the capacity of 0
    // shows.
    target = KxString();
    EXPECT_EQ(target.capacity(), 0u);
    EXPECT_TRUE(target == KxString(""));
}

TEST(KxStringAssign, AssigningItselfOrItsOwnBytesChangesNothing) {
    KxString text("some text");
    // The address is kept to show that assigning a string to itself, or its own bytes, does not
    // even move the text.
    const char* bytes = text.c_str();
    const KxString& same = text;
    text = same;
    EXPECT_EQ(text.c_str(), bytes);
    text = text.c_str();
    EXPECT_EQ(text.c_str(), bytes);
    EXPECT_STREQ(text.c_str(), "some text");
}

TEST(KxStringAssign, TextFromInsideItsOwnBlockIsCopiedBeforeTheBlockGoes) {
    KxString text("hello world");
    // The source points into the block being replaced: offset 6 is "world". Releasing the block
    // before copying would read freed memory.
    text = text.c_str() + 6;
    EXPECT_STREQ(text.c_str(), "world");
    // Same hazard with a length: three bytes from offset 1 of "world" are "orl".
    EXPECT_TRUE(text.assignBytes(text.c_str() + 1, 3));
    EXPECT_STREQ(text.c_str(), "orl");
}

TEST(KxStringAssign, MoveLeavesTheSourceBlockless) {
    KxString source("moved");
    KxString target(std::move(source));
    EXPECT_STREQ(target.c_str(), "moved");
    // A count of 1 shows that the block was handed over; a copy would have left two owners.
    EXPECT_EQ(target.refCount(), 1);
    EXPECT_EQ(source.capacity(), 0u); // NOLINT(bugprone-use-after-move): the moved-from state is defined
    KxString other("other");
    other = std::move(target);
    EXPECT_STREQ(other.c_str(), "moved");
    EXPECT_EQ(other.refCount(), 1);
}

TEST(KxStringAssign, AssignBytesEndsAtTheFirstZeroByte) {
    KxString text("old");
    // The length is only an upper limit. A zero byte ends the text earlier, so "ab", zero, "cd"
    // with length 5 keeps 2 bytes.
    EXPECT_TRUE(text.assignBytes("\0abc", 4));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(text.assignBytes("ab\0cd", 5));
    EXPECT_STREQ(text.c_str(), "ab");
    EXPECT_EQ(text.byteLength(), 2u);
    EXPECT_TRUE(text.assignBytes("abcdef", 3));
    EXPECT_STREQ(text.c_str(), "abc");
    EXPECT_TRUE(text.assignBytes(nullptr, 3));
    EXPECT_TRUE(text.isEmpty());
    // A length of 0 means no byte may be read.
    EXPECT_TRUE(text.assignBytes("x", 0));
    EXPECT_TRUE(text.isEmpty());
}

TEST(KxStringAssign, SetUtf16StopsAtCountOrZeroUnit) {
    KxString text;
    // The count is in UTF-16 units, not bytes: three units here become four bytes.
    EXPECT_TRUE(text.setUtf16(u"h\u00e9llo", 3));
    EXPECT_STREQ(text.c_str(), "h\xC3\xA9l");
    const char16_t withZero[] = {u'a', u'b', 0, u'c'};
    EXPECT_TRUE(text.setUtf16(withZero, 4));
    EXPECT_STREQ(text.c_str(), "ab");
    // Half a surrogate pair is not rejected but encoded by itself in three bytes, which strict
    // UTF-8 would not allow.
    const char16_t surrogate = 0xD800;
    EXPECT_TRUE(text.setUtf16(&surrogate, 1));
    EXPECT_STREQ(text.c_str(), "\xED\xA0\x80");
    EXPECT_TRUE(text.setUtf16(nullptr, 3));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(text.setUtf16(u"abc", 0));
    EXPECT_TRUE(text.isEmpty());
}

TEST(KxStringAssign, FromUtf16RoundTrips) {
    // Covers characters of one to four UTF-8 bytes; the last one is a surrogate pair that must
    // become one four-byte sequence and split into two units again.
    const std::u16string units = u"\u00c0 \u03a9\u20ac \u0416 \xD83D\xDE00 end";
    const KxString text = KxStringFromUtf16(units.c_str());
    EXPECT_EQ(text.toUtf16(), units);
    EXPECT_EQ(text.byteLength(), KxUtf16ToUtf8Length(units.c_str()));
    EXPECT_TRUE(KxStringFromUtf16(nullptr).isEmpty());
}

TEST(KxStringAssign, TruncatedSequenceIsOneLastCharacter) {
    // The last two bytes begin a three-byte sequence that never ends. Together they count as one
    // character and convert to U+FFFD, yet mid returns the raw bytes unchanged.
    const KxString text("ab\xE2\x82");
    EXPECT_EQ(text.charCount(), 3u);
    EXPECT_EQ(text.toUtf16(), u"ab\xFFFD");
    EXPECT_STREQ(text.mid(2).c_str(), "\xE2\x82");
    EXPECT_EQ(text.compare("ab"), 1);
    EXPECT_EQ(text.indexOf(0xFFFD), 2);
}

TEST(KxStringSharing, CopySharesAndWriteDetaches) {
    KxString original("shared");
    KxString copy(original);
    EXPECT_EQ(copy.c_str(), original.c_str());
    EXPECT_EQ(original.refCount(), 2);

    // Writing to a shared block must give the writer its own copy first; otherwise the original
    // would change too.
    copy.append(" and changed");
    EXPECT_STREQ(original.c_str(), "shared");
    EXPECT_STREQ(copy.c_str(), "shared and changed");
    EXPECT_EQ(original.refCount(), 1);
    EXPECT_EQ(copy.refCount(), 1);

    KxString assigned;
    assigned = original;
    EXPECT_EQ(original.refCount(), 2);
    EXPECT_TRUE(assigned.truncate(2));
    EXPECT_STREQ(assigned.c_str(), "sh");
    EXPECT_STREQ(original.c_str(), "shared");
    EXPECT_EQ(original.refCount(), 1);

    {
        // The sum must not write into the block of its left operand, and its temporaries must give
        // back whatever references they took.
        const KxString sum = original + "!";
        EXPECT_STREQ(sum.c_str(), "shared!");
        const KxString another = original + KxString("?");
        EXPECT_STREQ(another.c_str(), "shared?");
    }
    EXPECT_STREQ(original.c_str(), "shared");
    EXPECT_EQ(original.refCount(), 1);
}

TEST(KxStringSharing, DetachCopiesTheWholeBlock) {
    KxString original("detach me");
    KxString copy(original);
    EXPECT_TRUE(copy.detach());
    EXPECT_NE(copy.c_str(), original.c_str());
    EXPECT_STREQ(copy.c_str(), "detach me");
    // The copy keeps the capacity of the old block and is not trimmed to the text.
    EXPECT_EQ(copy.capacity(), original.capacity());
    EXPECT_EQ(copy.charCount(), original.charCount());
    EXPECT_EQ(original.refCount(), 1);

    KxString none;
    // With nothing to copy, detach still provides a block, the smallest fresh one.
    EXPECT_TRUE(none.detach());
    EXPECT_EQ(none.capacity(), 32u);
    EXPECT_TRUE(none.isEmpty());
}

TEST(KxStringSharing, ReferenceCountsHoldAcrossThreads) {
    const KxString shared("text read by every thread");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            // Each pass takes and drops references to the same block from eight threads. A lost
            // update would leave the final count different from 1 or free the block early.
            for (int i = 0; i < 5000; ++i) {
                KxString copy(shared);
                KxString another;
                another = copy;
                // Now and then one copy writes, so detaching also runs while other threads count
                // on the same block.
                if (i % 64 == 0) {
                    another.append("!");
                    EXPECT_EQ(another.byteLength(), shared.byteLength() + 1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Exact only because all threads have been joined and their copies are gone.
    EXPECT_EQ(shared.refCount(), 1);
    EXPECT_STREQ(shared.c_str(), "text read by every thread");
}

TEST(KxStringSharing, LastReleaseOnAnyThreadFreesTheBlock) {
    if (!kKxTestLeakChecker) {
        GTEST_SKIP() << "only the leak checker sees the fault";
    }
    std::vector<std::thread> threads;
    {
        // Destroyed at the end of this block while threads may still run, so the last release can
        // fall on any of them. The thread vector is declared outside so that it lasts until the
        // joins.
        KxString original("released elsewhere");
        for (int t = 0; t < 8; ++t) {
            // Each lambda owns a copy made before its thread starts, so no thread touches the
            // original object. It is mutable because the loop assigns to that copy.
            threads.emplace_back([copy = original]() mutable {
                for (int i = 0; i < 1000; ++i) {
                    KxString local(copy);
                    // Both strings already share the block, so the text stays and only the count
                    // goes up and down.
                    copy = local;
                }
            });
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The leak checker and the address sanitizer tell whether the block was freed exactly once.
}

// A fresh block takes the first of 32, 64, 128, 256 and 1024 that is larger than the request, so
// 31 gives 32 but 32 gives 64. From 1024 on it is the request plus one, with no spare room.
TEST(KxStringCapacity, FreshBlocksFollowTheirTable) {
    const struct {
        std::uint32_t requested;
        std::uint32_t capacity;
    } cases[] = {{0, 32},      {1, 32},      {31, 32},     {32, 64},      {63, 64},
                 {64, 128},    {127, 128},   {128, 256},   {255, 256},    {256, 1024},
                 {1023, 1024}, {1024, 1025}, {5000, 5001}, {20000, 20001}};
    for (const auto& c : cases) {
        // Starts with text to show that allocate discards the old contents.
        KxString text("old text");
        EXPECT_TRUE(text.allocate(c.requested));
        EXPECT_EQ(text.capacity(), c.capacity) << c.requested;
        EXPECT_TRUE(text.isEmpty());
        EXPECT_EQ(text.refCount(), 1);
    }
}

TEST(KxStringCapacity, AssignedTextsGetFreshBlocks) {
    // Assignment requests one byte more than the text length, for the terminating zero. So 30
    // characters request 31 and get 32, but 31 characters request 32 and get 64; likewise 1023
    // characters request 1024 and get 1025.
    EXPECT_EQ(KxString(std::string(30, 'x').c_str()).capacity(), 32u);
    EXPECT_EQ(KxString(std::string(31, 'x').c_str()).capacity(), 64u);
    EXPECT_EQ(KxString(std::string(40, 'x').c_str()).capacity(), 64u);
    EXPECT_EQ(KxString(std::string(1022, 'x').c_str()).capacity(), 1024u);
    EXPECT_EQ(KxString(std::string(1023, 'x').c_str()).capacity(), 1025u);
    KxString bytes;
    EXPECT_TRUE(bytes.assignBytes(std::string(1023, 'x').c_str(), 1023));
    EXPECT_EQ(bytes.capacity(), 1025u);
    KxString units;
    // The euro sign takes three bytes, so 100 units need 300 bytes and pass the 256 step.
    EXPECT_TRUE(units.setUtf16(std::u16string(100, u'\u20ac').c_str(), 100));
    EXPECT_EQ(units.byteLength(), 300u);
    EXPECT_EQ(units.capacity(), 1024u);
}

// Growth takes the first of 16, 32, 64, 128, 256 and 1024 above the need. From a need of 1024 it
// adds 1024, so a request of 5000 gives 5001 + 1024 = 6025. From a need of 10240 it adds 10240, so
// a request of 50000 gives 50001 + 10240 = 60241.
TEST(KxStringCapacity, GrowthFollowsItsTable) {
    // A shared block always moves, so the new capacity comes straight from the table; the need
    // is the requested size plus one.
    const struct {
        std::uint32_t requested;
        std::uint32_t capacity;
    } cases[] = {{0, 16},      {14, 16},     {15, 32},       {30, 32},       {31, 64},      {62, 64},
                 {63, 128},    {126, 128},   {127, 256},     {254, 256},     {255, 1024},   {1022, 1024},
                 {1023, 2048}, {5000, 6025}, {10238, 11263}, {10239, 20480}, {50000, 60241}};
    for (const auto& c : cases) {
        KxString text("x");
        // The second owner forces the move. Afterwards each string must be the only owner of its
        // block.
        const KxString copy(text);
        EXPECT_TRUE(text.reserve(c.requested));
        EXPECT_EQ(text.capacity(), c.capacity) << c.requested;
        EXPECT_STREQ(text.c_str(), "x");
        EXPECT_EQ(text.charCount(), 1u);
        EXPECT_EQ(text.refCount(), 1);
        EXPECT_EQ(copy.refCount(), 1);
    }
}

TEST(KxStringCapacity, UnsharedBlockWithRoomStays) {
    KxString text("room");
    const char* bytes = text.c_str();
    // The need is 32, which just fits the existing block, so pointers to the text stay valid.
    EXPECT_TRUE(text.reserve(31));
    EXPECT_EQ(text.c_str(), bytes);
    EXPECT_EQ(text.capacity(), 32u);
    // The need is one more than the request.
    EXPECT_TRUE(text.reserve(32));
    EXPECT_NE(text.c_str(), bytes);
    EXPECT_EQ(text.capacity(), 64u);
    EXPECT_STREQ(text.c_str(), "room");

    KxString none;
    EXPECT_TRUE(none.reserve(40));
    EXPECT_EQ(none.capacity(), 64u);
}

TEST(KxStringCapacity, AppendGrowsByTheGrowthTable) {
    KxString text(std::string(40, 'a').c_str());
    EXPECT_EQ(text.capacity(), 64u);
    // 70 bytes no longer fit in 64, and the growth table gives 128.
    text.append(std::string(30, 'b').c_str());
    EXPECT_EQ(text.capacity(), 128u);
    EXPECT_EQ(text.byteLength(), 70u);

    KxString growing;
    std::string expected;
    std::vector<std::uint32_t> capacities;
    for (int i = 0; i < 3000; ++i) {
        growing.append("ab");
        expected += "ab";
        // Records a capacity only when it changes, which leaves the list of steps.
        if (capacities.empty() || capacities.back() != growing.capacity()) {
            capacities.push_back(growing.capacity());
        }
    }
    EXPECT_EQ(growing.c_str(), expected);
    EXPECT_EQ(growing.charCount(), 6000u);
    // The first block follows the fresh table, as growth would have given 16. Above 1024 each step
    // is the new length plus 2 plus 1024: reaching 1026 bytes would need more, so it is the length
    // of 1024 that moves to 1026 + 1024 = 2050, and 2050 that moves to 3076.
    const std::vector<std::uint32_t> steps = {32, 64, 128, 256, 1024, 2050, 3076, 4102, 5128, 6154};
    EXPECT_EQ(capacities, steps);
}

TEST(KxStringCapacity, OversizedRequestsFail) {
    KxString text("kept");
    // One more than this request wraps to 0 in 32 bits, so without an overflow check it would look
    // like a tiny request that fits. The failed call keeps the text.
    EXPECT_FALSE(text.reserve(0xFFFFFFFFu));
    EXPECT_STREQ(text.c_str(), "kept");
    // Unlike reserve, allocate has already given up the old block when it fails.
    EXPECT_FALSE(text.allocate(0xFFFFFFFFu));
    EXPECT_EQ(text.capacity(), 0u);
}

TEST(KxStringAppend, AppendsTextsStringsAndUnits) {
    KxString text;
    // Appending nothing must not create a block, whichever form the nothing takes.
    text.append(nullptr).append("").append(KxString());
    EXPECT_EQ(text.capacity(), 0u);
    text.append("h");
    // A single UTF-16 unit is encoded as UTF-8, here in two bytes. A zero unit, appended last,
    // adds nothing.
    text.append(char16_t{0xE9});
    text.append(KxString("ll"));
    text.append(u'o');
    text.append(char16_t{0x20AC});
    text.append(char16_t{0});
    EXPECT_STREQ(text.c_str(), "h\xC3\xA9llo\xE2\x82\xAC");
    EXPECT_EQ(text.charCount(), 6u);
}

TEST(KxStringAppend, AppendsItsOwnText) {
    KxString text("abc");
    text.append(text);
    EXPECT_STREQ(text.c_str(), "abcabc");
    // Offset 4 of "abcabc" is "bc", read from the same block that is being extended.
    text.append(text.c_str() + 4);
    EXPECT_STREQ(text.c_str(), "abcabcbc");
    // Large enough to force a new block while reading from the old one.
    KxString big(std::string(900, 'z').c_str());
    // 900 bytes plus the 800 from offset 100 make 1700, which exceeds the block. The old one must
    // stay alive until its bytes are copied.
    big.append(big.c_str() + 100);
    EXPECT_EQ(big.byteLength(), 1700u);
    big.append(big);
    EXPECT_EQ(big.c_str(), std::string(3400, 'z'));
}

TEST(KxStringAppend, JoinsBytesIntoOneCharacter) {
    KxString text("a\xC3");
    EXPECT_EQ(text.charCount(), 2u);
    // The lead byte counted as a character by itself, and the appended byte completes it. Adding
    // the counts of both parts would give 3, so the count has to allow for the joint.
    text.append("\xA9");
    EXPECT_EQ(text.charCount(), 2u);
    EXPECT_EQ(text.toUtf16(), u"a\u00e9");
}

// Results are exactly -1, 0 or 1, and a text that ends first sorts first. When case is ignored,
// the capital sigma matches both of its small forms, since the Greek sample ends in the final one.
TEST(KxStringCompare, ComparesByCodeUnit) {
    const struct {
        const char* a;
        const char* b;
        // 0 compares to the end. Otherwise only this many characters count: "abcx" and "abcy" are
        // equal for 3 and differ for 4.
        int count;
        // Skips characters of the left text only. A start past its end leaves nothing to compare,
        // so "ab" from 5 sorts before "a".
        int start;
        bool ignoreCase;
        int expected;
    } cases[] = {
        {"abc", "abd", 0, 0, false, -1},
        {"abd", "abc", 0, 0, false, 1},
        {"abc", "abc", 0, 0, false, 0},
        {"ABC", "abc", 0, 0, true, 0},
        {"ABC", "abc", 0, 0, false, -1},
        {"", "a", 0, 0, false, -1},
        {"a", "", 0, 0, false, 1},
        {"", "", 0, 0, true, 0},
        {"ab", "abc", 0, 0, false, -1},
        {"abc", "ab", 0, 0, false, 1},
        {"abcx", "abcy", 3, 0, false, 0},
        {"abcx", "abcy", 4, 0, false, -1},
        {"xxabc", "abc", 0, 2, false, 0},
        {"xxABC", "abc", 0, 2, true, 0},
        {"ab", "a", 0, 5, false, -1},
        {"\xC3\xA9", "z", 0, 0, false, 1},                     // é sorts after z by code unit
        {"\xE2\x82\xAC", "\xC3\xA9", 0, 0, false, 1},          // € after é
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBF", 0, 0, false, -1}, // U+1F600 compares as 0xF600
        // Latin-1, Greek and Cyrillic without regard to case.
        {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C", "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC", 0, 0, true,
         0},
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9", 0, 0, false, -1},
        {"\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3",
         "\xCE\xBF\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x85\xCF\x82", 0, 0, true, 0},
        {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x81",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91", 0, 0, true, 0},
        {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8\xD1\x8F", 0, 0, true, -1},
        // ß has no single-letter folding, so it never matches "SS".
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", 0, 0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(KxString(c.a).compare(c.b, c.count, c.start, c.ignoreCase), c.expected);
    }
    // A string without a block compares like an empty one, on either path.
    EXPECT_EQ(KxString().compare(KxString("")), 0);
    EXPECT_EQ(KxString().compare(KxString("a")), -1);
}

TEST(KxStringCompare, EqualityComparesBytes) {
    EXPECT_TRUE(KxString("abc") == KxString("abc"));
    EXPECT_FALSE(KxString("abc") == KxString("abd"));
    EXPECT_FALSE(KxString("abc") == KxString("abcd"));
    EXPECT_TRUE(KxString("ABC") != KxString("abc"));
    EXPECT_TRUE(KxString() == KxString(""));
}

TEST(KxStringCompare, HashIsFnv1a) {
    // With no bytes to mix in, FNV-1a returns its starting value, so both kinds of empty string
    // hash alike, in keeping with their being equal.
    EXPECT_EQ(KxHashString(KxString()), 0x811C9DC5u);
    EXPECT_EQ(KxHashString(KxString("")), 0x811C9DC5u);
    EXPECT_EQ(KxHashString(KxString("a")), 0xE40C292Cu);
    EXPECT_EQ(KxHashString(KxString("foobar")), 0xBF9CF968u);
}

TEST(KxStringSearch, IndexOfAndLastIndexOfCountCharacters) {
    const KxString hello(kHello);
    // The characters are h 0, é 1, l 2, l 3, o 4. The start is inclusive, so 3 finds the second l
    // and 4 finds none.
    EXPECT_EQ(hello.indexOf(u'l'), 2);
    EXPECT_EQ(hello.indexOf(u'l', 3), 3);
    EXPECT_EQ(hello.indexOf(u'l', 4), -1);
    EXPECT_EQ(hello.indexOf(u'l', 5), -1);
    EXPECT_EQ(hello.indexOf(0xE9), 1);
    EXPECT_EQ(hello.indexOf(0xC9), -1);
    // A start of -1 searches from the beginning; ignoring case, the capital É finds the small one.
    EXPECT_EQ(hello.indexOf(0xC9, -1, true), 1);
    EXPECT_EQ(KxString().indexOf(u'a'), -1);

    EXPECT_EQ(hello.lastIndexOf(u'l'), 3);
    // The backward search also includes its start, so 2 finds the l at 2.
    EXPECT_EQ(hello.lastIndexOf(u'l', 2), 2);
    EXPECT_EQ(hello.lastIndexOf(u'l', 1), -1);
    EXPECT_EQ(hello.lastIndexOf(u'h'), 0);
    // A start beyond the last character finds nothing; it is not pulled back to the end.
    EXPECT_EQ(hello.lastIndexOf(u'o', 5), -1);
    EXPECT_EQ(KxString("").lastIndexOf(u'a'), -1);
}

TEST(KxStringSearch, IndexOfAnyFindsTheFirstCharacterOfTheSet) {
    const KxString text("h\xC3\xA9llo w\xC3\xB6rld");
    // The earliest position in the text wins, not the order of the set: w is at 6, ö at 7. The é
    // at 1 shares its first byte with ö, so matching by bytes would stop too early.
    EXPECT_EQ(text.indexOfAny("\xC3\xB6w"), 6);
    EXPECT_EQ(text.indexOfAny("\xC3\xB6w", 7), 7);
    EXPECT_EQ(text.indexOfAny("xyz"), -1);
    EXPECT_EQ(text.indexOfAny(""), -1);
    EXPECT_EQ(text.indexOfAny("d", 20), -1);
}

// An empty needle is not found. In "aaab" the match of "aab" fails at 0 and must resume at 1, not
// after the characters already read. The Greek and Cyrillic positions count letters, so a word
// after 8 letters and a space is at 9.
TEST(KxStringSearch, FindsSubstringsWithAndWithoutCase) {
    const struct {
        const char* text;
        const char* needle;
        int start;
        bool ignoreCase;
        int expected;
    } cases[] = {
        {"hello world", "world", -1, false, 6},
        {"hello world", "o", 5, false, 7},
        {"hello world", "o", 8, false, -1},
        {"hello", "hello world", -1, false, -1},
        {"hello", "", -1, false, -1},
        {"", "a", -1, false, -1},
        {"aaab", "aab", -1, false, 1},
        {"abc", "c", 3, false, -1},
        {"CAF\xC3\x89", "\xC3\xA9", -1, false, -1},
        {"CAF\xC3\x89", "\xC3\xA9", -1, true, 3},
        {"\xCE\x9A\xCE\x91\xCE\x9B\xCE\x97\xCE\x9C\xCE\x95\xCE\xA1\xCE\x91 "
         "\xCE\x9A\xCE\x9F\xCE\xA3\xCE\x9C\xCE\x95",
         "\xCE\xBA\xCE\xBF\xCF\x83\xCE\xBC\xCE\xB5", -1, true, 9},
        {"\xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB9 \xD0\x94\xD0\x95\xD0\x9D\xD0\xAC",
         "\xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8C", -1, true, 7},
        {"\xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB9 \xD0\x94\xD0\x95\xD0\x9D\xD0\xAC",
         "\xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8C", -1, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " | " + c.needle);
        EXPECT_EQ(KxString(c.text).find(c.needle, c.start, c.ignoreCase), c.expected);
    }
}

TEST(KxStringSearch, SearchesEndAtAnInvalidLeadByte) {
    // The literal is split because c and d are hex digits and would otherwise join the escape.
    // Characters end at the invalid byte, giving 2, while the byte length still covers all 5.
    const KxString text("ab\xFF"
                        "cd");
    EXPECT_EQ(text.charCount(), 2u);
    EXPECT_EQ(text.byteLength(), 5u);
    EXPECT_EQ(text.indexOf(u'b'), 1);
    EXPECT_EQ(text.indexOf(u'c'), -1);
    EXPECT_EQ(text.lastIndexOf(u'c'), -1);
    EXPECT_EQ(text.indexOfAny("dc"), -1);
    EXPECT_EQ(text.find("cd"), -1);
    EXPECT_EQ(text.find("b"), 1);
    EXPECT_TRUE(text.toUtf16() == u"ab");

    // Bytes that a malformed sequence swallowed are not found again walking backwards.
    const KxString swallowed("\xC3"
                             "Ax");
    EXPECT_EQ(swallowed.charCount(), 2u);
    EXPECT_EQ(swallowed.lastIndexOf(u'A'), -1);
    EXPECT_EQ(swallowed.lastIndexOf(u'x'), 1);
}

TEST(KxStringSubstring, LeftMidAndTruncateCountCharacters) {
    const KxString hello(kHello);
    // Counts beyond the text give all of it, and zero or negative counts give an empty string.
    EXPECT_STREQ(hello.left(10).c_str(), kHello);
    EXPECT_STREQ(hello.left(2).c_str(), "h\xC3\xA9");
    EXPECT_TRUE(hello.left(0).isEmpty());
    EXPECT_TRUE(hello.left(-1).isEmpty());
    EXPECT_STREQ(hello.mid(1).c_str(), "\xC3\xA9llo");
    EXPECT_EQ(hello.mid(1).charCount(), 4u);
    EXPECT_TRUE(hello.mid(5).isEmpty());
    EXPECT_TRUE(hello.mid(9).isEmpty());
    EXPECT_TRUE(KxString().mid(0).isEmpty());
    // Four characters from the end are five bytes here, so cutting by bytes would split the é.
    EXPECT_STREQ(hello.right(4).c_str(), "\xC3\xA9llo");
    EXPECT_STREQ(hello.right(9).c_str(), kHello);
    EXPECT_TRUE(hello.right(0).isEmpty());
    EXPECT_TRUE(hello.right(-2).isEmpty());
    EXPECT_TRUE(KxString().right(3).isEmpty());

    KxString text(kHello);
    EXPECT_TRUE(text.truncate(10));
    EXPECT_STREQ(text.c_str(), kHello);
    // Two characters are three bytes; the cut must fall after the whole é.
    EXPECT_TRUE(text.truncate(2));
    EXPECT_STREQ(text.c_str(), "h\xC3\xA9");
    EXPECT_EQ(text.byteLength(), 3u);
    EXPECT_EQ(text.charCount(), 2u);
    // The cut-off bytes are gone, so growing in place shows no stale text.
    text.append("!");
    EXPECT_STREQ(text.c_str(), "h\xC3\xA9!");
    KxString none;
    // Truncating a string without a block succeeds and does not create one.
    EXPECT_TRUE(none.truncate(0));
    EXPECT_EQ(none.capacity(), 0u);
}

TEST(KxStringFormat, FormatsTheProgramsConversions) {
    KxString text;
    // The 64-bit values lie outside 32 bits, so a conversion that dropped the upper half would
    // show. The padded ones check spaces against zeros: 10 in %4x gives three spaces and an a.
    EXPECT_TRUE(text.format("%d|%u|%x|%4x|%lld|%llu|%016llx|%.2f|%s|%04d", -5, 7u, 255u, 10u, -9000000000LL,
                            18000000000ULL, 0xABCDEFULL, 2.5, "word", 42));
    EXPECT_STREQ(text.c_str(), "-5|7|ff|   a|-9000000000|18000000000|0000000000abcdef|2.50|word|0042");
}

TEST(KxStringFormat, FormatsTextsLongerThanTheFirstBuffer) {
    // The brackets add 2 bytes, so the sizes give texts of 4097, 4098, 4099 and 20002 bytes. A
    // bracket at either end shows up a cut or a shift.
    for (std::size_t size : {4095u, 4096u, 4097u, 20000u}) {
        const std::string long_text(size, 'q');
        KxString text("old");
        EXPECT_TRUE(text.format("<%s>", long_text.c_str()));
        EXPECT_EQ(text.byteLength(), size + 2);
        EXPECT_EQ(text.c_str(), "<" + long_text + ">");
    }
}

TEST(KxStringFormat, FormatsItsOwnText) {
    KxString text("self");
    // The arguments point into the block that the result replaces, so formatting must finish
    // before that block is released or overwritten.
    EXPECT_TRUE(text.format("%s and %s", text.c_str(), text.c_str()));
    EXPECT_STREQ(text.c_str(), "self and self");
}

TEST(KxStringFormat, FailureKeepsTheOldText) {
    KxString text("kept");
    const char* noFormat = nullptr;
    // A null format is reported as a failure, and the string stays usable with its old text.
    EXPECT_FALSE(text.format(noFormat));
    EXPECT_STREQ(text.c_str(), "kept");
}

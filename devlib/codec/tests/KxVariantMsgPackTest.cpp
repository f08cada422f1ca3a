/*
 * Checks the variant codec from three sides: exact byte tables for encoding and decoding, round
 * trips of a preset-like tree, and comparison with msgpack-c, whose packer and unpacker serve as
 * the reference. Small builders make variant trees, encode turns a tree into a byte vector, and
 * sameTree compares a decoded tree with an expected one, types included. The later tests concern
 * lifetime: parts of decoded documents are moved, copied and released in different orders and on
 * several threads, and these say most when run under the sanitizers. Apart from the flags a test
 * passes, nothing carries over from one test to the next, so each can run alone.
 */
#include "devlib/codec/KxVariantMsgPack.h"

#include <gtest/gtest.h>
#include <msgpack.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A failed encoding is recorded but does not stop the test; the caller then compares whatever the
// buffer holds, which is nothing after a failure. The bytes are copied because the KxBuffer ends
// with this call.
Bytes encode(const KxVariant& value, unsigned flags = 0) {
    KxBuffer out;
    EXPECT_TRUE(KxVariantToMsgPack(value, &out, flags));
    return Bytes(out.data(), out.data() + out.length());
}

// An empty list still gives a variant of buffer type, just with a count of 0. That case matters
// because the encoder writes it as nil (0xC0) and not as an empty raw. The guard also keeps the
// possibly null data() of an empty vector away from setBufferData.
KxVariant bufferOf(const Bytes& bytes) {
    KxVariant value;
    value.setToBuffer();
    if (!bytes.empty()) {
        value.setBufferData(bytes.data(), std::uint32_t(bytes.size()));
    }
    return value;
}

// The length is without the terminating zero, which the encoder adds and counts: text(30) goes out
// as a raw of 31 bytes.
KxVariant text(std::size_t length) {
    return KxVariant(std::string(length, 'x').c_str());
}

KxVariant arrayOf(std::initializer_list<KxVariant> items) {
    KxVariant value;
    value.setToArray();
    for (const KxVariant& item : items) {
        value.arrayValue()->append(item);
    }
    return value;
}

// Relies on the non-const valueForKey making the entry when the key is new, so an equal key later
// in the list overwrites the earlier value. The entries iterate in the dictionary's own order, not
// in the order of the list.
KxVariant dictionaryOf(std::initializer_list<std::pair<KxVariant, KxVariant>> entries) {
    KxVariant value;
    value.setToDictionary();
    for (const auto& entry : entries) {
        value.valueForKey(entry.first) = entry.second;
    }
    return value;
}

// Lets a table row put a header in front of a shared payload.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Same types and values all the way down.
testing::AssertionResult sameTree(const KxVariant& a, const KxVariant& b, const std::string& path = "root") {
    // Types are compared before values, so a uint64 5 and an int64 5 count as different. The
    // decoder's choice between the two integer types is thereby part of what the tests check.
    if (a.type() != b.type()) {
        return testing::AssertionFailure() << path << ": type " << a.type() << " against " << b.type();
    }
    switch (a.type()) {
    case KxVariant::TypeFloat:
        // NaN never equals itself, so two NaNs are accepted explicitly. Since 0.0f == -0.0f holds,
        // a lost sign of zero passes here; the test of tiny values checks signbit for that reason.
        if (!(a.toFloat() == b.toFloat() || (std::isnan(a.toFloat()) && std::isnan(b.toFloat())))) {
            return testing::AssertionFailure() << path << ": " << a.toFloat() << " against " << b.toFloat();
        }
        return testing::AssertionSuccess();
    case KxVariant::TypeBuffer:
        // Equal counts come first, so memcmp cannot read past the shorter buffer, and it is
        // skipped for empty buffers, whose data pointer need not be valid.
        if (a.count() != b.count() ||
            (a.count() != 0 && std::memcmp(a.binaryData(), b.binaryData(), std::size_t(a.count())) != 0)) {
            return testing::AssertionFailure() << path << ": buffers differ";
        }
        return testing::AssertionSuccess();
    case KxVariant::TypeArray:
        if (a.count() != b.count()) {
            return testing::AssertionFailure()
                   << path << ": " << a.count() << " elements against " << b.count();
        }
        // The counts are known to match here, so an index valid for a is valid for b. The first
        // difference ends the walk, and its path, such as root{10}[1], names the place.
        for (int i = 0; i < a.count(); ++i) {
            testing::AssertionResult item =
                sameTree(a.itemAt(i), b.itemAt(i), path + "[" + std::to_string(i) + "]");
            if (!item) {
                return item;
            }
        }
        return testing::AssertionSuccess();
    case KxVariant::TypeDictionary: {
        if (a.count() != b.count()) {
            return testing::AssertionFailure()
                   << path << ": " << a.count() << " entries against " << b.count();
        }
        // Both dictionaries are walked in step and only x is tested for its end, which is enough
        // because the counts are equal. Keys are compared too, so trees match only if their
        // entries iterate in the same order.
        auto x = a.dictionaryValue()->begin();
        auto y = b.dictionaryValue()->begin();
        for (; !x.isEnd(); ++x, ++y) {
            const std::string at = path + "{" + x.key().toString().c_str() + "}";
            testing::AssertionResult key = sameTree(x.key(), y.key(), at + " key");
            if (!key) {
                return key;
            }
            testing::AssertionResult value = sameTree(x.value(), y.value(), at);
            if (!value) {
                return value;
            }
        }
        return testing::AssertionSuccess();
    }
    // Null, bool, string and the integer types end here; as their types already match, compare
    // decides on the value alone.
    default:
        if (a.compare(b) != 0) {
            return testing::AssertionFailure()
                   << path << ": " << a.toString().c_str() << " against " << b.toString().c_str();
        }
        return testing::AssertionSuccess();
    }
}

// Order 1 and id 100 give 1 << 16 | 0x64 = 0x00010064. The key must be a uint32 variant, because
// that is the type whose upper half packKey strips.
TEST(KxVariantMakeKey, PutsTheOrderAboveTheIdAndKeepsSixteenBitsOfEach) {
    const KxVariant key = KxVariantMakeKey(1, 100);
    EXPECT_EQ(key.type(), KxVariant::TypeUInt32);
    EXPECT_EQ(key.toUInt32(), 0x00010064u);
    KxVariant out("replaced");
    // The returned reference must be the argument itself, and the string it held must be gone.
    // Bits above the sixteenth are cut from both parts: 0x12345 becomes 0x2345 and 0x1FFFF becomes
    // 0xFFFF.
    EXPECT_EQ(&KxVariantMakeKey(out, 0x12345, 0x1FFFF), &out);
    EXPECT_EQ(out.type(), KxVariant::TypeUInt32);
    EXPECT_EQ(out.toUInt32(), 0x2345FFFFu);
    // Negative arguments are masked as unsigned values, so -1 fills its half with ones and does
    // not spill into the other.
    EXPECT_EQ(KxVariantMakeKey(-1, -1).toUInt32(), 0xFFFFFFFFu);
}

// One row of the scalar table: a variant, the encoder flags and the complete encoding expected.
struct EncodeCase {
    const char* name;
    KxVariant value;
    unsigned flags;
    Bytes expected;
};

// The rows sit on both sides of the form limits. For example -32 is the last negative fixnum
// (0xE0), while -33 needs 0xD0 and 256 - 33 = 0xDF. A positive value of a signed type takes the
// unsigned form, so int16 200 is 0xCC 0xC8 and not 0xD1. The fixed-width flag changes integers
// alone: floats, bools and nil come out the same with it.
TEST(KxVariantToMsgPack, WritesScalarsInTheirCompactAndFixedWidthForms) {
    const unsigned fixed = KxMsgPackFixedWidthValues;
    const std::vector<EncodeCase> cases = {
        {"int8 fixnum", KxVariant(std::int8_t(-5)), 0, {0xFB}},
        {"int8 -32", KxVariant(std::int8_t(-32)), 0, {0xE0}},
        {"int8 -33", KxVariant(std::int8_t(-33)), 0, {0xD0, 0xDF}},
        {"int8 fixed", KxVariant(std::int8_t(5)), fixed, {0xD0, 0x05}},
        {"uint8 127", KxVariant(std::uint8_t(127)), 0, {0x7F}},
        {"uint8 128", KxVariant(std::uint8_t(128)), 0, {0xCC, 0x80}},
        {"uint8 fixed", KxVariant(std::uint8_t(5)), fixed, {0xCC, 0x05}},
        {"int16 small", KxVariant(std::int16_t(100)), 0, {0x64}},
        {"int16 positive byte", KxVariant(std::int16_t(200)), 0, {0xCC, 0xC8}},
        {"int16 -129", KxVariant(std::int16_t(-129)), 0, {0xD1, 0xFF, 0x7F}},
        {"int16 fixed", KxVariant(std::int16_t(1)), fixed, {0xD1, 0x00, 0x01}},
        {"uint16 255", KxVariant(std::uint16_t(255)), 0, {0xCC, 0xFF}},
        {"uint16 256", KxVariant(std::uint16_t(256)), 0, {0xCD, 0x01, 0x00}},
        {"uint16 fixed", KxVariant(std::uint16_t(5)), fixed, {0xCD, 0x00, 0x05}},
        {"int32 -70000", KxVariant(std::int32_t(-70000)), 0, {0xD2, 0xFF, 0xFE, 0xEE, 0x90}},
        {"int32 70000", KxVariant(std::int32_t(70000)), 0, {0xCE, 0x00, 0x01, 0x11, 0x70}},
        {"int32 fixed", KxVariant(std::int32_t(-1)), fixed, {0xD2, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint32 65536", KxVariant(std::uint32_t(65536)), 0, {0xCE, 0x00, 0x01, 0x00, 0x00}},
        {"uint32 fixed", KxVariant(std::uint32_t(1)), fixed, {0xCE, 0x00, 0x00, 0x00, 0x01}},
        {"int64 small", KxVariant(std::int64_t(-128)), 0, {0xD0, 0x80}},
        {"int64 large",
         KxVariant(-(std::int64_t(1) << 40)),
         0,
         {0xD3, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"int64 fixed", KxVariant(std::int64_t(0)), fixed, {0xD3, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"uint64 max", KxVariant(UINT64_MAX), 0, {0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint64 small", KxVariant(std::uint64_t(7)), 0, {0x07}},
        {"uint64 fixed", KxVariant(std::uint64_t(1)), fixed, {0xCF, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"float", KxVariant(1.5f), 0, {0xCA, 0x3F, 0xC0, 0x00, 0x00}},
        {"float fixed", KxVariant(-2.0f), fixed, {0xCA, 0xC0, 0x00, 0x00, 0x00}},
        {"null", KxVariant(), fixed, {0xC0}},
        {"true", KxVariant(true), 0, {0xC3}},
        {"false", KxVariant(false), fixed, {0xC2}},
        {"string", KxVariant("abc"), 0, {0xA4, 0x61, 0x62, 0x63, 0x00}},
        {"empty string", KxVariant(""), 0, {0xA1, 0x00}},
        {"buffer", bufferOf({1, 2, 3}), 0, {0xA3, 0x01, 0x02, 0x03}},
        {"empty buffer", bufferOf({}), 0, {0xC0}},
        {"array",
         arrayOf({KxVariant(std::int32_t(1)), KxVariant(), KxVariant("a")}),
         0,
         {0x93, 0x01, 0xC0, 0xA2, 0x61, 0x00}},
        {"array fixed",
         arrayOf({KxVariant(std::uint8_t(1)), arrayOf({KxVariant(std::int8_t(-1))})}),
         fixed,
         {0x92, 0xCC, 0x01, 0x91, 0xD0, 0xFF}},
        {"empty array", arrayOf({}), 0, {0x90}},
        {"empty dictionary", dictionaryOf({}), 0, {0x80}},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.value, c.flags), c.expected);
    }
}

// A row checks the first bytes and the length instead of the whole encoding, as the bodies run to
// 64 KiB. A total of 0 means the length is not checked.
struct HeaderCase {
    const char* name;
    KxVariant value;
    Bytes header;
    std::size_t total;
};

// Never the str 8 (0xD9) or bin forms, which the device does not read.
TEST(KxVariantToMsgPack, SizesStringsBuffersAndContainersByTheOldRawAndHeaderForms) {
    // The 32-bit container header on a dictionary: an array grows eight slots at a time, which
    // takes minutes for 65536 elements under ASan.
    KxVariant longDictionary;
    longDictionary.setToDictionary();
    // 65536 is the first count past the 16-bit header. The keys take one, two or three bytes
    // according to their value, so the row for this dictionary leaves the total at 0.
    for (std::uint32_t i = 0; i < 65536; ++i) {
        longDictionary.valueForKey(i) = KxVariant();
    }
    // Fifteen is the most a one-byte array header can count, so sixteen is the smallest array that
    // needs 0xDC.
    KxVariant sixteen;
    sixteen.setToArray();
    for (int i = 0; i < 16; ++i) {
        sixteen.arrayValue()->append(KxVariant());
    }
    // String rows count the zero byte: 30 characters make 31 bytes and the header 0xA0 | 31 =
    // 0xBF, while 31 characters make 32 and move on to 0xDA. Likewise 65534 characters fill the
    // 16-bit length exactly (0xFFFF), and one more needs 0xDB.
    const std::vector<HeaderCase> cases = {
        {"string 30", text(30), {0xBF}, 1 + 31},
        {"string 31", text(31), {0xDA, 0x00, 0x20}, 3 + 32},
        {"string 40", text(40), {0xDA, 0x00, 0x29}, 3 + 41},
        {"string 65534", text(65534), {0xDA, 0xFF, 0xFF}, 3 + 65535},
        {"string 65535", text(65535), {0xDB, 0x00, 0x01, 0x00, 0x00}, 5 + 65536},
        {"buffer 31", bufferOf(Bytes(31, 7)), {0xBF}, 1 + 31},
        {"buffer 32", bufferOf(Bytes(32, 7)), {0xDA, 0x00, 0x20}, 3 + 32},
        {"buffer 65536", bufferOf(Bytes(65536, 7)), {0xDB, 0x00, 0x01, 0x00, 0x00}, 5 + 65536},
        {"array 16", sixteen, {0xDC, 0x00, 0x10}, 3 + 16},
        {"dictionary 65536", longDictionary, {0xDF, 0x00, 0x01, 0x00, 0x00}, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = encode(c.value);
        // Must stop the test when it does not hold, since the next line forms an iterator
        // header.size() bytes into the encoding.
        ASSERT_GE(bytes.size(), c.header.size());
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.header.size())), c.header);
        if (c.total != 0) {
            EXPECT_EQ(bytes.size(), c.total);
        }
        // The header and the total would also fit a string whose last byte is something else, so
        // the terminating zero is checked by itself.
        if (c.value.type() == KxVariant::TypeString) {
            EXPECT_EQ(bytes.back(), 0);
        }
    }
}

TEST(KxVariantToMsgPack, OrdersKeysByTheirOrderPartAndSendsOnlyTheId) {
    // The keys are 0x00010064 and 0x00000066. Id 102 therefore goes first although it is the
    // larger id and is listed second.
    const KxVariant value = dictionaryOf({{KxVariantMakeKey(1, 100), KxVariant(std::uint8_t(5))},
                                          {KxVariantMakeKey(0, 102), KxVariant(std::uint16_t(1000))}});
    EXPECT_EQ(encode(value, 0), (Bytes{0x82, 0x66, 0xCD, 0x03, 0xE8, 0x64, 0x05}));
    EXPECT_EQ(encode(value, KxMsgPackFixedWidthValues),
              (Bytes{0x82, 0x66, 0xCD, 0x03, 0xE8, 0x64, 0xCC, 0x05}));
    // With fixed-width keys an id is written as 0xCD and two bytes, not as the 0xCE of its uint32
    // variant, because only sixteen bits are left of it. The values keep their smallest form,
    // which shows that the two flags work independently.
    EXPECT_EQ(encode(value, KxMsgPackFixedWidthKeys),
              (Bytes{0x82, 0xCD, 0x00, 0x66, 0xCD, 0x03, 0xE8, 0xCD, 0x00, 0x64, 0x05}));
    EXPECT_EQ(encode(value, KxMsgPackFixedWidthValues | KxMsgPackFixedWidthKeys),
              (Bytes{0x82, 0xCD, 0x00, 0x66, 0xCD, 0x03, 0xE8, 0xCD, 0x00, 0x64, 0xCC, 0x05}));
}

// The flag is handed on to the elements of an array, but packEntry passes false for the value of
// an entry. Everything below a dictionary's values therefore has compact keys.
TEST(KxVariantToMsgPack, FixedWidthKeysReachOuterDictionariesAndThoseInArraysOnly) {
    const KxVariant inner = dictionaryOf({{KxVariantMakeKey(0, 1), KxVariant(true)}});
    const KxVariant outer = dictionaryOf({{KxVariantMakeKey(0, 2), inner}});
    // The outer key 2 is written in three bytes, the inner key 1 in one.
    EXPECT_EQ(encode(outer, KxMsgPackFixedWidthKeys), (Bytes{0x81, 0xCD, 0x00, 0x02, 0x81, 0x01, 0xC3}));
    // No dictionary lies above these two, one of them two arrays deep, so both keep the fixed
    // width.
    EXPECT_EQ(encode(arrayOf({inner, arrayOf({inner})}), KxMsgPackFixedWidthKeys),
              (Bytes{0x92, 0x81, 0xCD, 0x00, 0x01, 0xC3, 0x91, 0x81, 0xCD, 0x00, 0x01, 0xC3}));
    // An array inside a dictionary value does not bring the flag back.
    EXPECT_EQ(encode(dictionaryOf({{KxVariantMakeKey(0, 2), arrayOf({inner})}}), KxMsgPackFixedWidthKeys),
              (Bytes{0x81, 0xCD, 0x00, 0x02, 0x91, 0x81, 0x01, 0xC3}));
}

TEST(KxVariantToMsgPack, WritesOtherKeysAsTheyAreInTheirUInt32Order) {
    // The dictionary itself holds the integers before the texts and "10" before "9".
    const KxVariant value = dictionaryOf({{KxVariant("10"), KxVariant(std::uint8_t(1))},
                                          {KxVariant("9"), KxVariant(std::uint8_t(2))},
                                          {KxVariant(std::uint8_t(7)), KxVariant(std::uint8_t(3))},
                                          {KxVariant(std::uint32_t(5)), KxVariant(std::uint8_t(4))}});
    // By their uint32 values the keys run 5, 7, 9, 10, with the texts read as numbers. Since "10"
    // comes before "9" in the dictionary, the encoder finds the order broken and takes its sorting
    // path. The text keys still go out as raws with their zero byte.
    EXPECT_EQ(encode(value),
              (Bytes{0x84, 0x05, 0x04, 0x07, 0x03, 0xA2, 0x39, 0x00, 0x02, 0xA3, 0x31, 0x30, 0x00, 0x01}));
    // Only integer keys have a fixed width: the uint32 key becomes a 16-bit id (0xCD), the uint8
    // key keeps the width of its own type (0xCC), and the text keys do not change.
    EXPECT_EQ(encode(value, KxMsgPackFixedWidthKeys),
              (Bytes{0x84, 0xCD, 0x00, 0x05, 0x04, 0xCC, 0x07, 0x03, 0xA2, 0x39, 0x00, 0x02, 0xA3, 0x31, 0x30,
                     0x00, 0x01}));
}

TEST(KxBufferMsgPackWrite, AppendsAndReportsABufferThatTakesNothing) {
    KxBuffer buffer;
    EXPECT_EQ(KxBufferMsgPackWrite(&buffer, "ab", 2), 0);
    EXPECT_EQ(KxBufferMsgPackWrite(&buffer, "c", 1), 0);
    // A null source or a count of 0 is reported as success with nothing appended, so the length
    // checked below stays at the three bytes of the first two calls.
    EXPECT_EQ(KxBufferMsgPackWrite(&buffer, nullptr, 4), 0);
    EXPECT_EQ(KxBufferMsgPackWrite(&buffer, "d", 0), 0);
    ASSERT_EQ(buffer.length(), 3u);
    EXPECT_EQ(std::memcmp(buffer.data(), "abc", 3), 0);

    // A packer told of the failure stops, instead of leaving a document with bytes missing.
    buffer.setReadOnly(true);
    // Any result other than 0 makes msgpack-c's packer give up. The length check after it shows
    // that the refused byte left no trace.
    EXPECT_EQ(KxBufferMsgPackWrite(&buffer, "e", 1), -1);
    EXPECT_EQ(buffer.length(), 3u);
}

TEST(KxVariantToMsgPack, ReplacesTheOutputAndLeavesAReadOnlyOneAlone) {
    // Nine old bytes against one new one: if the output were not emptied first, the old text would
    // still be there.
    KxBuffer out("old bytes", 9);
    ASSERT_TRUE(KxVariantToMsgPack(KxVariant(true), &out, 0));
    EXPECT_EQ(Bytes(out.data(), out.data() + out.length()), Bytes{0xC3});

    // A read-only output is neither cleared nor appended to, so the call fails at its last step
    // and the content survives.
    KxBuffer locked("kept", 4);
    locked.setReadOnly(true);
    EXPECT_FALSE(KxVariantToMsgPack(KxVariant(true), &locked, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(locked.data()), locked.length()), "kept");

    EXPECT_FALSE(KxVariantToMsgPack(KxVariant(true), nullptr, 0));
}

// One row of the decoding table. The input holds exactly one object, so its size is also the
// return value expected.
struct DecodeCase {
    const char* name;
    Bytes input;
    KxVariant expected;
};

// Integers of whatever width come back as 64-bit variants, and the sign of the value picks the
// type, not the marker: 0xD0 0x05 is an int8 on the wire but reads as uint64 5. The raw, str and
// bin forms all give a buffer of the same bytes. The largest double does not fit a float and
// becomes infinity.
TEST(KxVariantFromMsgPack, ReadsEveryFormAPeerMaySend) {
    const Bytes abc = {0x61, 0x62, 0x63};
    const std::vector<DecodeCase> cases = {
        {"nil", {0xC0}, KxVariant()},
        {"false", {0xC2}, KxVariant(false)},
        {"true", {0xC3}, KxVariant(true)},
        {"fixnum", {0x05}, KxVariant(std::uint64_t(5))},
        {"negative fixnum", {0xFF}, KxVariant(std::int64_t(-1))},
        {"uint8", {0xCC, 0xFF}, KxVariant(std::uint64_t(255))},
        {"uint16", {0xCD, 0x03, 0xE8}, KxVariant(std::uint64_t(1000))},
        {"uint32", {0xCE, 0xFF, 0xFF, 0xFF, 0xFF}, KxVariant(std::uint64_t(UINT32_MAX))},
        {"uint64", {0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KxVariant(UINT64_MAX)},
        {"int8", {0xD0, 0x80}, KxVariant(std::int64_t(-128))},
        {"int8 holding a positive value", {0xD0, 0x05}, KxVariant(std::uint64_t(5))},
        {"int16", {0xD1, 0x80, 0x00}, KxVariant(std::int64_t(INT16_MIN))},
        {"int32", {0xD2, 0x80, 0x00, 0x00, 0x00}, KxVariant(std::int64_t(INT32_MIN))},
        {"int64", {0xD3, 0x80, 0, 0, 0, 0, 0, 0, 0}, KxVariant(INT64_MIN)},
        {"float32", {0xCA, 0x3D, 0xCC, 0xCC, 0xCD}, KxVariant(0.1f)},
        {"float64", {0xCB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}, KxVariant(0.1f)},
        {"float64 beyond float", {0xCB, 0x7F, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, KxVariant(INFINITY)},
        {"float64 nan", {0xCB, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}, KxVariant(NAN)},
        {"fixraw with zero", {0xA4, 0x61, 0x62, 0x63, 0x00}, bufferOf({0x61, 0x62, 0x63, 0x00})},
        {"empty fixraw", {0xA0}, bufferOf({})},
        {"str8", concat({{0xD9, 0x03}, abc}), bufferOf(abc)},
        {"raw16", concat({{0xDA, 0x00, 0x03}, abc}), bufferOf(abc)},
        {"raw32", concat({{0xDB, 0x00, 0x00, 0x00, 0x03}, abc}), bufferOf(abc)},
        {"bin8", concat({{0xC4, 0x03}, abc}), bufferOf(abc)},
        {"bin16", concat({{0xC5, 0x00, 0x03}, abc}), bufferOf(abc)},
        {"bin32", concat({{0xC6, 0x00, 0x00, 0x00, 0x03}, abc}), bufferOf(abc)},
        {"fixarray", {0x92, 0x01, 0xC0}, arrayOf({KxVariant(std::uint64_t(1)), KxVariant()})},
        {"array16", {0xDC, 0x00, 0x01, 0xC3}, arrayOf({KxVariant(true)})},
        {"array32", {0xDD, 0x00, 0x00, 0x00, 0x01, 0xC2}, arrayOf({KxVariant(false)})},
        {"fixmap", {0x81, 0x66, 0xC3}, dictionaryOf({{KxVariant(std::uint64_t(102)), KxVariant(true)}})},
        {"map16",
         {0xDE, 0x00, 0x01, 0xA2, 0x6B, 0x00, 0x90},
         dictionaryOf({{bufferOf({0x6B, 0x00}), arrayOf({})}})},
        {"map32",
         {0xDF, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x80},
         dictionaryOf({{KxVariant(std::int64_t(-1)), dictionaryOf({})}})},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        KxVariant out;
        // Comparing the count with the whole input catches a form whose value is right but whose
        // width was misjudged, which would put the reader out of step inside a container.
        EXPECT_EQ(KxVariantFromMsgPack(c.input.data(), c.input.size(), out), c.input.size());
        EXPECT_TRUE(sameTree(out, c.expected));
    }
}

TEST(KxVariantFromMsgPack, DropsNilKeysAndKeepsTheLastOfEqualKeys) {
    // {nil: 1, 5: 2, 5: [3], 6: nil}
    const Bytes input = {0x84, 0xC0, 0x01, 0x05, 0x02, 0x05, 0x91, 0x03, 0x06, 0xC0};
    KxVariant out;
    ASSERT_EQ(KxVariantFromMsgPack(input.data(), input.size(), out), input.size());
    // The value 1 after the nil key has to be read and thrown away, or it would be taken for the
    // next key. Key 5 ends with the array that replaced 2, and key 6 stays although its value is
    // nil: only a nil key drops a pair.
    EXPECT_TRUE(
        sameTree(out, dictionaryOf({{KxVariant(std::uint64_t(5)), arrayOf({KxVariant(std::uint64_t(3))})},
                                    {KxVariant(std::uint64_t(6)), KxVariant()}})));
}

// The device's values are read on its grid: a magnitude below 0.01 goes through (x + 1) - 1 in
// single precision, so the smallest ones vanish; from 0.01 on the single-precision value stays.
TEST(KxVariantFromMsgPack, KeepsSinglePrecisionAndPutsTinyValuesOnTheDeviceGrid) {
    // Each pair is the value sent and the value read. Adding 1 rounds a small number to the
    // spacing of floats near 1, which is 2^-23 above 1 and 2^-24 below it, so 0.009999 returns as
    // 0.00999903... and 1e-9 disappears. The bounds are exclusive, so 0.01 and -0.01 pass
    // unchanged.
    const std::vector<std::pair<float, float>> cases = {
        {0.1f, 0.1f},
        {0.01f, 0.01f},
        {-0.01f, -0.01f},
        {3.4e38f, 3.4e38f},
        {1e-9f, 0.0f},
        {1e-38f, 0.0f},
        {-0.0f, 0.0f},
        {-0.005f, -0.00499999523162841796875f},
        {0.009999f, 0.0099990367889404296875f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The encoder writes the float's bits untouched; the rounding seen below happens entirely
        // on reading.
        const Bytes bytes = encode(KxVariant(c.first));
        KxVariant out;
        ASSERT_EQ(KxVariantFromMsgPack(bytes.data(), bytes.size(), out), 5u);
        ASSERT_EQ(out.type(), KxVariant::TypeFloat);
        EXPECT_EQ(out.toFloat(), c.second);
        // Zero and minus zero compare equal, so the sign is checked separately: (-0.0f + 1) - 1 is
        // a positive zero.
        EXPECT_EQ(std::signbit(out.toFloat()), std::signbit(c.second));
    }
    // A double of 1e-9 as well.
    const Bytes tinyDouble = {0xCB, 0x3E, 0x11, 0x2E, 0x0B, 0xE8, 0x26, 0xD6, 0x95};
    // The double is narrowed to a float first and then takes the same path as a float32.
    KxVariant out;
    ASSERT_EQ(KxVariantFromMsgPack(tinyDouble.data(), tinyDouble.size(), out), tinyDouble.size());
    EXPECT_EQ(out.toFloat(), 0.0f);
}

TEST(KxVariantFromMsgPack, TakesOnlyTheFirstObject) {
    const Bytes two = {0x92, 0x01, 0x02, 0xA2, 0x61, 0x00};
    KxVariant out;
    // The array and its two elements end after three bytes; the text behind it is not touched.
    EXPECT_EQ(KxVariantFromMsgPack(two.data(), two.size(), out), 3u);
    EXPECT_TRUE(sameTree(out, arrayOf({KxVariant(std::uint64_t(1)), KxVariant(std::uint64_t(2))})));
    // 0xC1 is refused when it is read as a value, but here it lies behind a complete object and is
    // never looked at.
    const Bytes garbage = {0xC3, 0xC1, 0xFF};
    EXPECT_EQ(KxVariantFromMsgPack(garbage.data(), garbage.size(), out), 1u);
    EXPECT_TRUE(sameTree(out, KxVariant(true)));
}

// Builds the document that the round-trip, truncation, lifetime and thread tests share. The root
// has five entries whose order parts run 0 to 4 over the ids 20, 30, 10, 40 and 50, so writing
// order and id order differ. Between them the values cover an array of dictionaries, a text, a
// negative integer, a buffer with a zero inside and an empty buffer.
KxVariant presetLikeTree() {
    KxVariant root;
    root.setToDictionary();
    // The block array is filled before the root gets its other entries, so this reference is not
    // used after a later insertion.
    KxVariant& blocks = root.valueForKey(KxVariantMakeKey(2, 10));
    blocks.setToArray();
    for (int b = 0; b < 3; ++b) {
        // Each block carries a different number, by which the later tests can tell which block
        // they hold.
        KxVariant block = dictionaryOf({{KxVariantMakeKey(0, 1), KxVariant(std::uint32_t(0x01000000u + b))},
                                        {KxVariantMakeKey(1, 2), KxVariant(b == 1)},
                                        {KxVariantMakeKey(2, 3), KxVariant(0.25f * float(b))}});
        blocks.arrayValue()->append(block);
    }
    root.valueForKey(KxVariantMakeKey(0, 20)) = KxVariant("Clean Tone");
    root.valueForKey(KxVariantMakeKey(1, 30)) = KxVariant(std::int16_t(-300));
    root.valueForKey(KxVariantMakeKey(3, 40)) = bufferOf({0xDE, 0xAD, 0x00, 0xBE, 0xEF});
    root.valueForKey(KxVariantMakeKey(4, 50)) = bufferOf({});
    return root;
}

// What the preset readers do with a document: look entries up by the plain id and convert.
TEST(KxVariantMsgPack, PresetTreeReadsBackUnderThePlainIds) {
    // The four values are the combinations of the two flags. They change the widths on the wire,
    // never what is read back.
    for (const unsigned flags : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(flags);
        const Bytes bytes = encode(presetLikeTree(), flags);
        // On the wire the order parts put id 20 first.
        EXPECT_EQ(bytes[0], 0x85);
        // Byte 1 is the marker of the first key: 20 itself as a fixnum, or 0xCD when the key has
        // its fixed width.
        EXPECT_EQ(bytes[1], (flags & KxMsgPackFixedWidthKeys) != 0 ? 0xCD : 20);
        KxVariant decoded;
        ASSERT_EQ(KxVariantFromMsgPack(bytes.data(), bytes.size(), decoded), bytes.size());
        // Lookups through a const reference take the const overload, not the one that makes
        // missing entries, so an absent id would show up as null instead of being created.
        const KxVariant& out = decoded;
        ASSERT_EQ(out.type(), KxVariant::TypeDictionary);
        EXPECT_EQ(out.count(), 5);
        // The string does not come back as a string: it is a buffer of eleven bytes, ten
        // characters and the zero. A reader needs KxStringFromBinaryVariant to get the text.
        EXPECT_EQ(out.valueForKey(20u).type(), KxVariant::TypeBuffer);
        EXPECT_EQ(KxStringFromBinaryVariant(out.valueForKey(20u)), KxString("Clean Tone"));
        EXPECT_EQ(out.valueForKey(20u).count(), 11);
        EXPECT_EQ(out.valueForKey(30u).toInt32(), -300);
        const KxVariant& blob = out.valueForKey(40u);
        ASSERT_EQ(blob.count(), 5);
        EXPECT_EQ(std::memcmp(blob.binaryData(), "\xDE\xAD\x00\xBE\xEF", 5), 0);
        // An empty buffer is sent as nil and so loses its type. A missing entry would look null as
        // well, but the count of 5 above shows that this one arrived.
        EXPECT_TRUE(out.valueForKey(50u).isNull());
        const KxVariant& blocks = out.valueForKey(10u);
        ASSERT_EQ(blocks.count(), 3);
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(blocks.itemAt(b).valueForKey(1u).toUInt32(), 0x01000000u + std::uint32_t(b));
            EXPECT_EQ(blocks.itemAt(b).valueForKey(2u).toBool(), b == 1);
            // 0.25 and 0.5 lie outside the range that is rounded on reading, and 0 is unchanged by
            // it, so exact comparison is right here.
            EXPECT_EQ(blocks.itemAt(b).valueForKey(3u).toFloat(), 0.25f * float(b));
        }
    }
}

TEST(KxVariantFromMsgPack, TruncatedInputGivesNothing) {
    // The fixed-width values add longer integer bodies, giving the cuts more places to fall
    // between a marker and its last byte.
    const Bytes bytes = encode(presetLikeTree(), KxMsgPackFixedWidthValues);
    // Tries each proper prefix, from nothing up to one byte short. The root is a single map, so
    // none of them holds a complete object.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        // Filled beforehand, so that the null type below proves the variant was reset and not just
        // left alone.
        KxVariant out("left over");
        EXPECT_EQ(KxVariantFromMsgPack(bytes.data(), length, out), 0u);
        EXPECT_EQ(out.type(), KxVariant::TypeNull);
    }
    KxVariant out(true);
    // A null pointer gives nothing even when the length claims five bytes.
    EXPECT_EQ(KxVariantFromMsgPack(nullptr, 5, out), 0u);
    EXPECT_EQ(out.type(), KxVariant::TypeNull);
}

// Arrays of one element inside each other with a nil at the bottom: depth containers in depth + 1
// bytes.
Bytes nested(std::size_t depth) {
    Bytes bytes(depth, 0x91);
    bytes.push_back(0xC0);
    return bytes;
}

// The declared sizes are refused before anything is reserved. In the nested case the outer array
// is fine, but the first inner one declares 0x00100000 elements with five bytes left, and an
// element needs at least one. Extension types fail wherever they appear, be it at the top, in an
// array, or as a map's key or value.
TEST(KxVariantFromMsgPack, HostileInputGivesNothing) {
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"array32 of four billion", {0xDD, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"map32 of four billion", {0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02}},
        {"array16 short of elements", {0xDC, 0xFF, 0xFF, 0x01, 0x02, 0x03}},
        {"nested large arrays", {0x92, 0xDD, 0x00, 0x10, 0x00, 0x00, 0xDD, 0x00, 0x10, 0x00, 0x00}},
        {"map of huge arrays", {0x81, 0xDD, 0x7F, 0xFF, 0xFF, 0xFF, 0xDD, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"raw32 of four gigabytes", {0xDB, 0xFF, 0xFF, 0xFF, 0xFF, 0x61}},
        {"bin32 of four gigabytes", {0xC6, 0xFF, 0xFF, 0xFF, 0xFF, 0x61}},
        {"str8 past the end", {0xD9, 0x05, 0x61}},
        {"never-used marker", {0xC1}},
        {"fixext", {0xD4, 0x01, 0x00}},
        {"ext8", {0xC7, 0x01, 0x05, 0x00}},
        {"extension in an array", {0x92, 0x01, 0xD4, 0x01, 0x00}},
        {"extension as a map value", {0x81, 0x01, 0xD5, 0x01, 0x00, 0x00}},
        {"extension as a map key", {0x81, 0xD4, 0x01, 0x00, 0x01}},
        {"thirty-three levels", nested(33)},
        {"a hundred thousand levels", nested(100000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        KxVariant out("left over");
        EXPECT_EQ(KxVariantFromMsgPack(c.second.data(), c.second.size(), out), 0u);
        // Several rows fail after part of the tree has been built, so this also checks that no
        // partial tree is handed out.
        EXPECT_EQ(out.type(), KxVariant::TypeNull);
    }
    // The limit from its accepted side. The outermost array has depth 0 and a container is refused
    // at depth 32, so 32 arrays occupy depths 0 to 31. The nil inside them is no container and may
    // sit at depth 32.
    const Bytes deepest = nested(32);
    KxVariant out;
    EXPECT_EQ(KxVariantFromMsgPack(deepest.data(), deepest.size(), out), deepest.size());
}

// Encoders and decoders share nothing, so the services' threads may use them at once.
TEST(KxVariantMsgPack, ThreadsEncodeAndDecodeAtOnce) {
    // One copy of the tree for each thread, so the variants themselves are not shared; what is put
    // to the test is hidden state inside the codec.
    const std::vector<KxVariant> trees(4, presetLikeTree());
    const Bytes expected = encode(trees[0], KxMsgPackFixedWidthKeys);
    // Each thread counts in its own slot, so the counters need no lock, and they are read only
    // after the joins.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&trees, &expected, &failures, t] {
            const KxVariant& own = trees[t];
            for (int i = 0; i < 200; ++i) {
                KxBuffer out;
                KxVariant back;
                // The conditions stop at the first failure, so the decoder runs only on bytes
                // already known to be right.
                if (!KxVariantToMsgPack(own, &out, KxMsgPackFixedWidthKeys) ||
                    Bytes(out.data(), out.data() + out.length()) != expected ||
                    KxVariantFromMsgPack(out.data(), out.length(), back) != expected.size()) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// A decoded document's dictionaries and buffers share its storage: what is moved out keeps that
// alive, copies take storage of their own, and both can be read, changed and copied again once
// the document is gone (the sanitizers see any storage freed too early).
TEST(KxVariantFromMsgPack, PartsMovedOrCopiedOutOutliveTheirDocument) {
    const Bytes bytes = encode(presetLikeTree());
    KxVariant moved;
    moved.setToDictionary();
    KxVariant copied;
    // Copied from the document before any part is moved out, this keeps the expected values for
    // the comparisons that follow.
    KxVariant reference;
    {
        KxVariant document;
        ASSERT_EQ(KxVariantFromMsgPack(bytes.data(), bytes.size(), document), bytes.size());
        reference = document;
        // The copy of the block array is taken before its second block is moved away, so it is
        // still complete.
        copied = document.valueForKey(10u);
        moved.valueForKey(1u) = std::move(document.valueForKey(10u).itemAt(1));
        moved.valueForKey(2u) = std::move(document.valueForKey(20u));
        // The key was decoded as a uint64 and is looked up with a uint32: integer keys meet by
        // value, not by type. The key object found here, still owned by the document, then serves
        // as the key in another dictionary.
        KxVariant::Dictionary::Iterator key = document.dictionaryValue()->find(KxVariant(std::uint32_t(30)));
        ASSERT_FALSE(key.isEnd());
        moved.valueForKey(key.key()) = std::move(key.value());
    }
    // From here on the document is gone, so any part that still leaned on it would be reading
    // freed storage.
    EXPECT_TRUE(sameTree(copied, reference.valueForKey(10u)));
    EXPECT_TRUE(sameTree(moved.valueForKey(1u), reference.valueForKey(10u).itemAt(1)));
    EXPECT_TRUE(sameTree(moved.valueForKey(2u), reference.valueForKey(20u)));
    EXPECT_EQ(moved.valueForKey(30u).toInt32(), -300);

    // Past the nodes its document made room for, and back.
    KxVariant& block = moved.valueForKey(1u);
    // A plain copy goes through the same changes as the moved block, so the two can be compared
    // after each kind of change.
    KxVariant expected = reference.valueForKey(10u).itemAt(1);
    // The block was decoded with three entries; forty more go beyond what was reserved for it.
    for (std::uint32_t id = 100; id < 140; ++id) {
        block.valueForKey(id) = id;
        expected.valueForKey(id) = id;
    }
    // Removes one of the entries that came with the document, so nodes from the decoding and nodes
    // added later are mixed when the tree changes.
    block.dictionaryValue()->remove(KxVariant(std::uint32_t(2)));
    expected.dictionaryValue()->remove(KxVariant(std::uint32_t(2)));
    EXPECT_TRUE(sameTree(block, expected));
    // Encoding walks the dictionary by its iterators and so confirms that the order of the entries
    // survived the growth and the removal.
    EXPECT_EQ(encode(block), encode(expected));
    const Bytes longer(300, 7);
    // 300 bytes do not fit where the eleven bytes of the decoded text were, so the buffer has to
    // move to other storage.
    moved.valueForKey(2u).setBufferData(longer.data(), std::uint32_t(longer.size()));
    EXPECT_TRUE(sameTree(moved.valueForKey(2u), bufferOf(longer)));

    // Copied over, a pooled dictionary lets go of its document's storage.
    *block.dictionaryValue() = *copied.itemAt(0).dictionaryValue();
    EXPECT_TRUE(sameTree(block, reference.valueForKey(10u).itemAt(0)));
    const KxVariant again = moved;
    EXPECT_TRUE(sameTree(again, moved));
    // Drops the source of the assignment above. The entry in again must then stand without it.
    copied = KxVariant();
    EXPECT_TRUE(sameTree(again.valueForKey(1u), reference.valueForKey(10u).itemAt(0)));
}

// Two documents holding parts of each other (a block with a buffer in it, inside a pooled
// block of the other) let go of each pool once, whichever goes first: under ASan with leak
// checking a pool freed early or kept shows.
TEST(KxVariantFromMsgPack, DocumentsHoldingEachOthersPartsGoInEitherOrder) {
    const Bytes bytes = encode(presetLikeTree());
    // Both documents come from the same bytes and differ only in which is released first.
    for (bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst);
        KxVariant first;
        KxVariant second;
        ASSERT_EQ(KxVariantFromMsgPack(bytes.data(), bytes.size(), first), bytes.size());
        ASSERT_EQ(KxVariantFromMsgPack(bytes.data(), bytes.size(), second), bytes.size());
        // Taken before the exchange, so it keeps the three blocks in their original state. It can
        // stand for either document.
        const KxVariant reference = first;
        // The exchange goes both ways: first receives a buffer and a whole block of second, second
        // receives a block of first. Each document then depends on storage that belongs to the
        // other.
        first.valueForKey(10u).itemAt(1).valueForKey(40u) = std::move(second.valueForKey(40u));
        first.valueForKey(10u).itemAt(0).valueForKey(90u) = std::move(second.valueForKey(10u).itemAt(1));
        second.valueForKey(10u).itemAt(0).valueForKey(90u) = std::move(first.valueForKey(10u).itemAt(2));
        KxVariant& goes = firstGoesFirst ? first : second;
        KxVariant& stays = firstGoesFirst ? second : first;
        goes = KxVariant();
        const KxVariant& held = stays.valueForKey(10u).itemAt(0).valueForKey(90u);
        // The survivor holds what came from the one released: block 2 of first when first goes,
        // block 1 of second when second goes.
        EXPECT_TRUE(sameTree(held, reference.valueForKey(10u).itemAt(firstGoesFirst ? 2 : 1)));
        EXPECT_EQ(encode(held), encode(reference.valueForKey(10u).itemAt(firstGoesFirst ? 2 : 1)));
    }
}

// Parts of one document given to other threads may go there while the document goes here.
TEST(KxVariantFromMsgPack, ThreadsLetGoOfOneDocumentsPartsAtOnce) {
    const Bytes bytes = encode(presetLikeTree());
    // How the releases interleave varies from run to run, so the race is tried twenty times.
    for (int round = 0; round < 20; ++round) {
        KxVariant document;
        ASSERT_EQ(KxVariantFromMsgPack(bytes.data(), bytes.size(), document), bytes.size());
        std::vector<KxVariant> parts;
        for (int b = 0; b < 3; ++b) {
            // The blocks are moved, not copied, so they still share the document's storage when
            // they reach the threads.
            parts.push_back(std::move(document.valueForKey(10u).itemAt(b)));
        }
        std::vector<std::uint32_t> read(3, 0);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 3; ++t) {
            threads.emplace_back([&parts, &read, t] {
                // The thread takes the block over and releases it when the lambda ends, at about
                // the time the other threads and the main thread release theirs.
                KxVariant own = std::move(parts[t]);
                read[t] = own.valueForKey(1u).toUInt32();
            });
        }
        // Comes before the joins on purpose: the document is let go while the threads may still be
        // reading their blocks.
        document = KxVariant();
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(read, (std::vector<std::uint32_t>{0x01000000u, 0x01000001u, 0x01000002u}));
    }
}

// msgpack-c as the peer: the bytes its packer writes for the same values, and the tree its
// unpacker's objects convert to.
class MsgpackC {
public:
    // The packer keeps a pointer to m_buffer, so the buffer is initialised first.
    MsgpackC() {
        msgpack_sbuffer_init(&m_buffer);
        msgpack_packer_init(&m_packer, &m_buffer, msgpack_sbuffer_write);
    }
    ~MsgpackC() { msgpack_sbuffer_destroy(&m_buffer); }
    // A copy's packer would still write into the buffer of the original, and both destructors
    // would free the same storage.
    MsgpackC(const MsgpackC&) = delete;
    MsgpackC& operator=(const MsgpackC&) = delete;

    msgpack_packer* packer() { return &m_packer; }
    // Hands over what was packed since the last call and empties the buffer, so each comparison
    // sees one value's bytes. Skipping a call would put that value in front of the next one.
    Bytes take() {
        Bytes bytes(m_buffer.data, m_buffer.data + m_buffer.size);
        msgpack_sbuffer_clear(&m_buffer);
        return bytes;
    }

private:
    msgpack_sbuffer m_buffer;
    msgpack_packer m_packer;
};

TEST(KxVariantToMsgPack, WritesTheFormsOfMsgpackCsPacker) {
    MsgpackC peer;
    msgpack_packer* pk = peer.packer();
    // The limits of each form with their neighbours, such as -32769 and -32768, where the encoding
    // changes between 32 and 16 bits.
    const std::int64_t signedValues[] = {
        INT64_MIN,    -2147483649LL, INT32_MIN, -32769, -32768, -129,  -128,
        -33,          -32,           -1,        0,      1,      127,   128,
        255,          256,           32767,     32768,  65535,  65536, INT32_MAX,
        4294967295LL, 4294967296LL,  INT64_MAX};
    for (const std::int64_t v : signedValues) {
        SCOPED_TRACE(v);
        // A value is tried in each type that can hold it. The compact bytes should not depend on
        // the type, while the fixed-width ones follow it: 1 is 0x01 from any of them but 0xD0 0x01
        // from an int8.
        if (v >= INT8_MIN && v <= INT8_MAX) {
            msgpack_pack_int8(pk, std::int8_t(v));
            EXPECT_EQ(encode(KxVariant(std::int8_t(v))), peer.take());
            msgpack_pack_fix_int8(pk, std::int8_t(v));
            EXPECT_EQ(encode(KxVariant(std::int8_t(v)), KxMsgPackFixedWidthValues), peer.take());
        }
        if (v >= INT16_MIN && v <= INT16_MAX) {
            msgpack_pack_int16(pk, std::int16_t(v));
            EXPECT_EQ(encode(KxVariant(std::int16_t(v))), peer.take());
            msgpack_pack_fix_int16(pk, std::int16_t(v));
            EXPECT_EQ(encode(KxVariant(std::int16_t(v)), KxMsgPackFixedWidthValues), peer.take());
        }
        if (v >= INT32_MIN && v <= INT32_MAX) {
            msgpack_pack_int32(pk, std::int32_t(v));
            EXPECT_EQ(encode(KxVariant(std::int32_t(v))), peer.take());
            msgpack_pack_fix_int32(pk, std::int32_t(v));
            EXPECT_EQ(encode(KxVariant(std::int32_t(v)), KxMsgPackFixedWidthValues), peer.take());
        }
        msgpack_pack_int64(pk, v);
        EXPECT_EQ(encode(KxVariant(v)), peer.take());
        msgpack_pack_fix_int64(pk, v);
        EXPECT_EQ(encode(KxVariant(v), KxMsgPackFixedWidthValues), peer.take());
        // Negative values have no unsigned counterpart and are finished here.
        if (v < 0) {
            continue;
        }
        const auto u = std::uint64_t(v);
        if (u <= UINT8_MAX) {
            msgpack_pack_uint8(pk, std::uint8_t(u));
            EXPECT_EQ(encode(KxVariant(std::uint8_t(u))), peer.take());
            msgpack_pack_fix_uint8(pk, std::uint8_t(u));
            EXPECT_EQ(encode(KxVariant(std::uint8_t(u)), KxMsgPackFixedWidthValues), peer.take());
        }
        if (u <= UINT16_MAX) {
            msgpack_pack_uint16(pk, std::uint16_t(u));
            EXPECT_EQ(encode(KxVariant(std::uint16_t(u))), peer.take());
            msgpack_pack_fix_uint16(pk, std::uint16_t(u));
            EXPECT_EQ(encode(KxVariant(std::uint16_t(u)), KxMsgPackFixedWidthValues), peer.take());
        }
        if (u <= UINT32_MAX) {
            msgpack_pack_uint32(pk, std::uint32_t(u));
            EXPECT_EQ(encode(KxVariant(std::uint32_t(u))), peer.take());
            msgpack_pack_fix_uint32(pk, std::uint32_t(u));
            EXPECT_EQ(encode(KxVariant(std::uint32_t(u)), KxMsgPackFixedWidthValues), peer.take());
        }
        msgpack_pack_uint64(pk, u);
        EXPECT_EQ(encode(KxVariant(u)), peer.take());
        msgpack_pack_fix_uint64(pk, u);
        EXPECT_EQ(encode(KxVariant(u), KxMsgPackFixedWidthValues), peer.take());
    }
    // Lies above INT64_MAX and so cannot be in the signed table.
    msgpack_pack_uint64(pk, UINT64_MAX);
    EXPECT_EQ(encode(KxVariant(UINT64_MAX)), peer.take());

    // Minus zero and -2.25e-30 are compared bit for bit, which shows that the encoder does not
    // round as the decoder does.
    for (const float f : {0.0f, -0.0f, 1.5f, -2.25e-30f, 3.4e38f, INFINITY}) {
        msgpack_pack_float(pk, f);
        EXPECT_EQ(encode(KxVariant(f)), peer.take());
    }
    for (const std::size_t length : {0u, 1u, 30u, 31u, 32u, 65534u, 65535u, 65536u}) {
        SCOPED_TRACE(length);
        const std::string body(length, 'q');
        // The peer is given the zero byte as part of the body, as the encoder does on its own. The
        // v4raw calls are msgpack-c's old raw form, which has no 8-bit length.
        msgpack_pack_v4raw(pk, length + 1);
        msgpack_pack_v4raw_body(pk, body.c_str(), length + 1);
        EXPECT_EQ(encode(KxVariant(body.c_str())), peer.take());
        // Length 0 is left out for buffers because an empty one is written as nil and not as a raw
        // of no bytes.
        if (length != 0) {
            msgpack_pack_v4raw(pk, length);
            msgpack_pack_v4raw_body(pk, body.data(), length);
            EXPECT_EQ(encode(bufferOf(Bytes(body.begin(), body.end()))), peer.take());
        }
    }
    // 15 is the last count in the one-byte header and 16 the first in the 16-bit one.
    for (const int count : {0, 15, 16, 300}) {
        SCOPED_TRACE(count);
        KxVariant array;
        array.setToArray();
        KxVariant map;
        map.setToDictionary();
        msgpack_pack_array(pk, std::size_t(count));
        Bytes mapBytes;
        for (int i = 0; i < count; ++i) {
            array.arrayValue()->append(KxVariant(true));
            msgpack_pack_true(pk);
            // The ascending order parts make the map's writing order the same as the loop below,
            // which packs the ids 1000, 1001 and so on.
            map.valueForKey(KxVariantMakeKey(i, 1000 + i)) = KxVariant();
        }
        EXPECT_EQ(encode(array), peer.take());
        // The peer has a single buffer, so the map is packed only after the array's bytes have
        // been taken from it.
        msgpack_pack_map(pk, std::size_t(count));
        for (int i = 0; i < count; ++i) {
            msgpack_pack_uint16(pk, std::uint16_t(1000 + i));
            msgpack_pack_nil(pk);
        }
        EXPECT_EQ(encode(map), peer.take());
    }
}

// The tree an unpacked msgpack-c object stands for, by the decoding rules of the device.
KxVariant fromObject(const msgpack_object& object) {
    // This is a second, separate statement of the decoding rules, built through the ordinary
    // variant calls instead of the reader. A change to the rules has to be made in both places.
    switch (object.type) {
    case MSGPACK_OBJECT_BOOLEAN:
        return KxVariant(object.via.boolean);
    case MSGPACK_OBJECT_POSITIVE_INTEGER:
        return KxVariant(std::uint64_t(object.via.u64));
    case MSGPACK_OBJECT_NEGATIVE_INTEGER:
        return KxVariant(std::int64_t(object.via.i64));
    case MSGPACK_OBJECT_FLOAT32:
    case MSGPACK_OBJECT_FLOAT64: {
        // msgpack-c keeps a float32 as a double too, so one member serves both cases. A NaN fails
        // both comparisons and is returned as it is.
        const auto value = static_cast<float>(object.via.f64);
        return KxVariant(value > -0.01f && value < 0.01f ? (value + 1.0f) - 1.0f : value);
    }
    case MSGPACK_OBJECT_STR:
        return bufferOf(Bytes(object.via.str.ptr, object.via.str.ptr + object.via.str.size));
    case MSGPACK_OBJECT_BIN:
        return bufferOf(Bytes(object.via.bin.ptr, object.via.bin.ptr + object.via.bin.size));
    case MSGPACK_OBJECT_ARRAY: {
        KxVariant array;
        array.setToArray();
        for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
            array.arrayValue()->append(fromObject(object.via.array.ptr[i]));
        }
        return array;
    }
    case MSGPACK_OBJECT_MAP: {
        KxVariant map;
        map.setToDictionary();
        for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
            const KxVariant key = fromObject(object.via.map.ptr[i].key);
            // A nil key leaves its pair out. Pairs are assigned in their order of arrival, so the
            // last of several equal keys wins.
            if (!key.isNull()) {
                map.valueForKey(key) = fromObject(object.via.map.ptr[i].val);
            }
        }
        return map;
    }
    // Reached for nil. Extension objects would end here as well, but packRandom makes none.
    default:
        return KxVariant();
    }
}

// A random document in every form a peer may send, packed by msgpack-c; small key ranges make
// equal keys, nil keys and equal texts common.
void packRandom(msgpack_packer* pk, std::mt19937& random, int depth) {
    // Picks from 8 up are containers and are possible only above depth 4, which keeps the
    // recursion finite and the nesting far below the reader's limit of 32.
    const int pick = int(random() % (depth < 4 ? 12 : 8));
    // Magnitudes of every width.
    const auto some = [&random] { return (std::uint64_t(random()) << 32 | random()) >> (random() % 64); };
    switch (pick) {
    case 0:
        msgpack_pack_nil(pk);
        break;
    case 1:
        random() % 2 ? msgpack_pack_true(pk) : msgpack_pack_false(pk);
        break;
    case 2:
        msgpack_pack_uint64(pk, some());
        break;
    case 3:
        // The shift leaves at most INT64_MAX, so negating and subtracting 1 reaches from -1 down
        // to INT64_MIN without overflowing.
        msgpack_pack_int64(pk, -std::int64_t(some() >> 1) - 1);
        break;
    case 4:
        // About half of these are positive numbers in a signed form, which must read back as
        // uint64.
        msgpack_pack_fix_int32(pk, std::int32_t(random()));
        break;
    case 5: {
        const float values[] = {0.1f, 1e-9f, -0.005f, 0.25f, NAN, -3.5e20f};
        // The doubles run from 0 to 0.049 in steps of a thousandth and so fall on both sides of
        // 0.01.
        random() % 2 ? msgpack_pack_float(pk, values[random() % 6])
                     : msgpack_pack_double(pk, 1e-3 * double(random() % 50));
        break;
    }
    case 6: {
        const std::string text = "k" + std::to_string(random() % 4);
        random() % 2 ? msgpack_pack_v4raw(pk, text.size() + 1) : msgpack_pack_str(pk, text.size() + 1);
        msgpack_pack_v4raw_body(pk, text.c_str(), text.size() + 1);
        break;
    }
    case 7: {
        const std::uint8_t bytes[3] = {std::uint8_t(random()), 0, 0xFF};
        const std::size_t length = random() % 4;
        msgpack_pack_bin(pk, length);
        msgpack_pack_bin_body(pk, bytes, length);
        break;
    }
    case 8:
    case 9: {
        // Up to 19 elements, so both the one-byte and the 16-bit header occur.
        const std::size_t count = random() % 20;
        msgpack_pack_array(pk, count);
        for (std::size_t i = 0; i < count; ++i) {
            packRandom(pk, random, depth + 1);
        }
        break;
    }
    default: {
        const std::size_t count = random() % 20;
        msgpack_pack_map(pk, count);
        for (std::size_t i = 0; i < count; ++i) {
            if (random() % 3 == 0) {
                // A scalar: containers as keys order by their address, which two trees never share.
                packRandom(pk, random, 99);
            } else {
                // Up to 19 entries draw from 24 ids, so repeated keys within one map are frequent.
                msgpack_pack_uint16(pk, std::uint16_t(random() % 24));
            }
            packRandom(pk, random, depth + 1);
        }
        break;
    }
    }
}

TEST(KxVariantFromMsgPack, ReadsWhatMsgpackCUnpacks) {
    // A constant seed, so a document that fails can be produced again by its number.
    std::mt19937 random(2024);
    MsgpackC peer;
    for (int doc = 0; doc < 300; ++doc) {
        SCOPED_TRACE(doc);
        packRandom(peer.packer(), random, 0);
        Bytes bytes = peer.take();
        bytes.push_back(0xC3); // a second document after the first
        msgpack_zone zone;
        msgpack_zone_init(&zone, 4096);
        msgpack_object object;
        std::size_t used = 0;
        // This result means that a complete object was read and bytes remain. It confirms that
        // used ends before the extra byte, as the comparison with the reader's count requires.
        ASSERT_EQ(
            msgpack_unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &used, &zone, &object),
            MSGPACK_UNPACK_EXTRA_BYTES);
        // Converted before the zone is destroyed, because the object's arrays and maps live in the
        // zone.
        const KxVariant expected = fromObject(object);
        msgpack_zone_destroy(&zone);

        KxVariant out;
        ASSERT_EQ(KxVariantFromMsgPack(bytes.data(), bytes.size(), out), used);
        EXPECT_TRUE(sameTree(out, expected));
        // Cut short, it is no document at all.
        KxVariant cut(true);
        // One byte less than the object needs. For a document of a single byte this is the empty
        // input.
        EXPECT_EQ(KxVariantFromMsgPack(bytes.data(), used - 1, cut), 0u);
        EXPECT_TRUE(cut.isNull());
    }
}

// A text key as a peer sends it, in the short raw form, which holds at most 31 bytes including the
// zero: "mix" becomes 0xA4, the three letters and 0.
Bytes textKey(const char* text) {
    const std::size_t length = std::strlen(text) + 1;
    // Sized first: g++ 12 at -O2 warns (-Warray-bounds) on an insert into a one-byte vector.
    Bytes bytes(1 + length);
    bytes[0] = std::uint8_t(0xA0 | length);
    std::memcpy(bytes.data() + 1, text, length);
    return bytes;
}

// A peer's text keys arrive as buffers: equal ones are one key, found by their bytes, and the
// map goes out again in the order of those bytes whatever the heap looks like.
TEST(KxVariantFromMsgPack, EqualTextKeysMeetAndWriteInTheOrderOfTheirBytes) {
    const Bytes input =
        concat({{0x83}, textKey("mix"), {0x01}, textKey("gain"), {0x02}, textKey("mix"), {0x03}});
    // Of the three pairs two are left: "mix" keeps its later value 3, and "gain" goes first
    // because g sorts before m.
    const Bytes expected = concat({{0x82}, textKey("gain"), {0x02}, textKey("mix"), {0x03}});
    // Holding on to the extra buffers across the runs keeps their storage from being handed out
    // again.
    std::vector<KxVariant> kept;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        // Other buffers in between move the keys' storage about from run to run.
        for (int i = 0; i <= run % 5; ++i) {
            // One to five buffers of 1, 38, 75, 112 and 149 bytes, by run number, so the
            // allocations before each decoding differ.
            kept.push_back(bufferOf(Bytes(std::size_t(1 + 37 * i), 1)));
        }
        KxVariant out;
        ASSERT_EQ(KxVariantFromMsgPack(input.data(), input.size(), out), input.size());
        ASSERT_EQ(out.count(), 2);
        const KxVariant& read = out;
        EXPECT_EQ(read.valueForKey(bufferOf({'m', 'i', 'x', 0})).toUInt32(), 3u);
        EXPECT_EQ(read.valueForKey(bufferOf({'g', 'a', 'i', 'n', 0})).toUInt32(), 2u);
        // The key's zero byte belongs to it: the same letters without it are another key.
        EXPECT_TRUE(read.valueForKey(bufferOf({'g', 'a', 'i', 'n'})).isNull());
        EXPECT_EQ(encode(out), expected);
    }
}

} // namespace

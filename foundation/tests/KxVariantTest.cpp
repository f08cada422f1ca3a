/*
 * Pins the observable behaviour of KxVariant: conversion, two different orderings, hashing,
 * lookup, and ownership of nested values. Table tests walk rows of inputs with expected results,
 * while the dictionary and hash tests use seeded random data and check it against rules that must
 * hold for any input. The two orderings matter most: compare() is the loose comparison by value,
 * and keyOrder() is the strict order that dictionaries rely on to find keys. Trees are compared
 * through dump(), which turns a nested value into text, so copy and move tests can take a snapshot
 * before an operation and check it afterwards.
 */
#include "foundation/KxVariant.h"
#include "foundation/KxException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Type = KxVariant::Type;

// The container kinds are reached through a setter on a null variant. These helpers turn that into
// an expression, so a table row can hold an empty container.
KxVariant emptyArray() {
    KxVariant v;
    v.setToArray();
    return v;
}
KxVariant emptyDictionary() {
    KxVariant v;
    v.setToDictionary();
    return v;
}
// The length is passed explicitly, so zero bytes inside the data survive. A caller that wants one
// must build the std::string with a length, as in std::string("ab\0", 3), because converting a
// bare literal stops at the first zero.
KxVariant bufferOf(const std::string& bytes) {
    KxVariant v;
    v.setToBuffer();
    v.setBufferData(bytes.data(), std::uint32_t(bytes.size()));
    return v;
}

// A canonical text of a tree, to compare trees by value.
std::string dump(const KxVariant& v) {
    // Recurses through arrays and dictionaries, and each kind gets its own brackets or quotes, so
    // an empty array "[]" and an empty dictionary "{}" stay distinct. Text is not escaped, which
    // is enough for the values used in these tests.
    switch (v.type()) {
    case KxVariant::TypeNull:
        return "null";
    case KxVariant::TypeString:
        return "'" + std::string(v.stringValue().c_str()) + "'";
    case KxVariant::TypeArray: {
        std::string out = "[";
        for (int i = 0; i < v.count(); ++i) {
            out += dump(v.itemAt(i)) + ",";
        }
        return out + "]";
    }
    case KxVariant::TypeDictionary: {
        std::string out = "{";
        // Entries are written in iteration order, which is key order. Two dictionaries with the
        // same entries therefore give the same text even if they were filled in a different order.
        for (auto it = v.dictionaryValue()->begin(); !it.isEnd(); ++it) {
            out += dump(it.key()) + ":" + dump(it.value()) + ",";
        }
        return out + "}";
    }
    case KxVariant::TypeBuffer:
        return "<" + std::string(reinterpret_cast<const char*>(v.binaryData()), std::size_t(v.count())) + ">";
    default:
        // The type number in front keeps values of different types apart: an int32 7 and a uint32
        // 7 compare equal, yet their dumps differ. A copy that changed the width of a number would
        // be noticed.
        return std::to_string(int(v.type())) + "#" + v.toString().c_str();
    }
}

// One input with the expected result of each conversion. The unsigned columns up to 32 bits fit
// into a signed 64-bit field, but u64 needs an unsigned field of its own because
// 18446744073709551615 does not. For string rows, text is also the expected stringValue().
struct ConversionRow {
    const char* name;
    KxVariant value;
    std::int64_t i8, u8, i16, u16, i32, u32, i64;
    std::uint64_t u64;
    bool asBool;
    float asFloat;
    const char* text;
    const char* hex;
};

// The rule behind the integer columns is that a value outside the target's range becomes 0; it is
// neither wrapped nor clamped. So uint8 255 gives 0 as int8 but 255 as int16. Floats give 0 for
// every integer target, and integers and texts give 0 as float. Hex text of a negative int8 or
// int16 is widened to 32 bits: int8 -128 prints as ffffff80, while uint16 200 prints as 00c8.
std::vector<ConversionRow> conversionTable() {
    const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
    const std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
    // This is 2^63, one above the largest int64. It must read as 0 through toInt64() and unchanged
    // through toUInt64(), while big - 1 fits both. As bool, a text counts as true when its
    // unsigned reading is not zero or when it is an accepted word: "2" and "YES" are true, "-1"
    // and "YeS" are false.
    const std::uint64_t big = 9223372036854775808ull;
    // clang-format off
    return {
        // name                value                                  i8    u8   i16    u16    i32         u32         i64          u64         bool   float text / hex
        {"int8 -128",          KxVariant(std::int8_t(-128)),          -128, 0,   -128,  0,     -128,       0,          -128,        0,          true,  0,    "-128", "ffffff80"},
        {"int8 0",             KxVariant(std::int8_t(0)),             0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "0", "00"},
        {"uint8 255",          KxVariant(std::uint8_t(255)),          0,    255, 255,   255,   255,        255,        255,         255,        true,  0,    "255", "ff"},
        {"int16 -32768",       KxVariant(std::int16_t(-32768)),       0,    0,   -32768, 0,    -32768,     0,          -32768,      0,          true,  0,    "-32768", "ffff8000"},
        {"uint16 200",         KxVariant(std::uint16_t(200)),         0,    200, 200,   200,   200,        200,        200,         200,        true,  0,    "200", "00c8"},
        {"uint16 10",          KxVariant(std::uint16_t(10)),          10,   10,  10,    10,    10,         10,         10,          10,         true,  0,    "10", "000a"},
        {"uint16 65535",       KxVariant(std::uint16_t(65535)),       0,    0,   0,     65535, 65535,      65535,      65535,       65535,      true,  0,    "65535", "ffff"},
        {"int32 -1",           KxVariant(std::int32_t(-1)),           -1,   0,   -1,    0,     -1,         0,          -1,          0,          true,  0,    "-1", "ffffffff"},
        {"int32 min",          KxVariant(std::int32_t(INT32_MIN)),    0,    0,   0,     0,     INT32_MIN,  0,          INT32_MIN,   0,          true,  0,    "-2147483648", "80000000"},
        {"uint32 max",         KxVariant(std::uint32_t(UINT32_MAX)),  0,    0,   0,     0,     0,          UINT32_MAX, UINT32_MAX,  UINT32_MAX, true,  0,    "4294967295", "ffffffff"},
        {"int64 min",          KxVariant(i64min),                     0,    0,   0,     0,     0,          0,          i64min,      0,          true,  0,    "-9223372036854775808", "8000000000000000"},
        {"int64 255",          KxVariant(std::int64_t(255)),          0,    255, 255,   255,   255,        255,        255,         255,        true,  0,    "255", "00000000000000ff"},
        {"uint64 max",         KxVariant(u64max),                     0,    0,   0,     0,     0,          0,          0,           u64max,     true,  0,    "18446744073709551615", "ffffffffffffffff"},
        {"uint64 2^63",        KxVariant(big),                        0,    0,   0,     0,     0,          0,          0,           big,        true,  0,    "9223372036854775808", "8000000000000000"},
        {"uint64 2^63-1",      KxVariant(big - 1),                    0,    0,   0,     0,     0,          0,          INT64_MAX,   big - 1,    true,  0,    "9223372036854775807", "7fffffffffffffff"},
        {"float 3.5",          KxVariant(3.5f),                       0,    0,   0,     0,     0,          0,          0,           0,          true,  3.5f, "3.500000", "3.500000"},
        {"float 0",            KxVariant(0.0f),                       0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "0.000000", "0.000000"},
        {"float 1e30",         KxVariant(1e30f),                      0,    0,   0,     0,     0,          0,          0,           0,          true,  1e30f, "1000000015047466219876688855040.000000", "1000000015047466219876688855040.000000"},
        {"bool true",          KxVariant(true),                       1,    1,   1,     1,     1,          1,          1,           1,          true,  0,    "true", "true"},
        {"bool false",         KxVariant(false),                      0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "false", "false"},
        {"null",               KxVariant(),                           0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "", ""},
        {"text -12",           KxVariant("-12"),                      -12,  0,   -12,   0,     -12,        0,          -12,         0,          false, 0,    "-12", "-12"},
        {"text 12abc",         KxVariant("12abc"),                    0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "12abc", "12abc"},
        {"text -1",            KxVariant("-1"),                       -1,   0,   -1,    0,     -1,         0,          -1,          0,          false, 0,    "-1", "-1"},
        {"text 2",             KxVariant("2"),                        2,    2,   2,     2,     2,          2,          2,           2,          true,  0,    "2", "2"},
        {"text 0",             KxVariant("0"),                        0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "0", "0"},
        {"text 300",           KxVariant("300"),                      0,    0,   300,   300,   300,        300,        300,         300,        true,  0,    "300", "300"},
        {"text +7 with space", KxVariant(" +7"),                      7,    7,   7,     7,     7,          7,          7,           7,          true,  0,    " +7", " +7"},
        {"text -5 with space", KxVariant(" -5"),                      0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    " -5", " -5"},
        {"text 2^63",          KxVariant("9223372036854775808"),      0,    0,   0,     0,     0,          0,          0,           big,        true,  0,    "9223372036854775808", "9223372036854775808"},
        {"text uint64 max",    KxVariant("18446744073709551615"),     0,    0,   0,     0,     0,          0,          0,           u64max,     true,  0,    "18446744073709551615", "18446744073709551615"},
        {"text overflow",      KxVariant("99999999999999999999"),     0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "99999999999999999999", "99999999999999999999"},
        {"text underflow",     KxVariant("-99999999999999999999"),    0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "-99999999999999999999", "-99999999999999999999"},
        {"text yes",           KxVariant("yes"),                      0,    0,   0,     0,     0,          0,          0,           0,          true,  0,    "yes", "yes"},
        {"text YES",           KxVariant("YES"),                      0,    0,   0,     0,     0,          0,          0,           0,          true,  0,    "YES", "YES"},
        {"text True",          KxVariant("True"),                     0,    0,   0,     0,     0,          0,          0,           0,          true,  0,    "True", "True"},
        {"text YeS",           KxVariant("YeS"),                      0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "YeS", "YeS"},
        {"text yes!",          KxVariant("yes!"),                     0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "yes!", "yes!"},
        {"empty text",         KxVariant(""),                         0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "", ""},
        {"array",              emptyArray(),                          0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "", ""},
        {"dictionary",         emptyDictionary(),                     0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "", ""},
        {"buffer",             bufferOf("12"),                        0,    0,   0,     0,     0,          0,          0,           0,          false, 0,    "", ""},
    };
    // clang-format on
}

TEST(KxVariant, ConvertsEveryTypeToEveryTarget) {
    for (const ConversionRow& row : conversionTable()) {
        // All rows fail on the same source lines, so the trace is what tells which row was at
        // fault.
        SCOPED_TRACE(row.name);
        const KxVariant& v = row.value;
        EXPECT_EQ(v.toInt8(), row.i8);
        // The cast keeps both operands unsigned. It loses nothing, since the unsigned columns hold
        // no negative numbers.
        EXPECT_EQ(v.toUInt8(), std::uint64_t(row.u8));
        EXPECT_EQ(v.toInt16(), row.i16);
        EXPECT_EQ(v.toUInt16(), std::uint64_t(row.u16));
        EXPECT_EQ(v.toInt32(), row.i32);
        EXPECT_EQ(v.toUInt32(), std::uint64_t(row.u32));
        EXPECT_EQ(v.toInt64(), row.i64);
        EXPECT_EQ(v.toUInt64(), row.u64);
        EXPECT_EQ(v.toBool(), row.asBool);
        EXPECT_EQ(v.toFloat(), row.asFloat);
        EXPECT_STREQ(v.toString().c_str(), row.text);
        EXPECT_STREQ(v.toString(true).c_str(), row.hex);
        // stringValue() does not convert: for any type but a string it yields an empty text, and a
        // number must go through toString() to become readable.
        const bool isString = v.type() == KxVariant::TypeString;
        EXPECT_STREQ(v.stringValue().c_str(), isString ? row.text : "");
    }
}

// The largest float takes 39 digits, a point and 6 decimals, 46 characters in all, and 47 with the
// sign. A formatting buffer sized for everyday numbers would cut this text short.
TEST(KxVariant, LargestFloatIsFormattedWhole) {
    // The std::string takes a copy, because the pointer from c_str() belongs to a temporary that
    // is gone at the end of this statement.
    const std::string text = KxVariant(std::numeric_limits<float>::max()).toString().c_str();
    EXPECT_EQ(text, "340282346638528859811704183484516925440.000000");
    EXPECT_STREQ(KxVariant(-std::numeric_limits<float>::max()).toString().c_str(),
                 "-340282346638528859811704183484516925440.000000");
}

// Each text has two expected values because the signed and unsigned parsers accept different
// ranges: "-42" is fine for one and 0 for the other.
struct ParseCase {
    const char* text;
    std::int64_t asInt64;
    std::uint64_t asUInt64;
};

// The whole text must be a number: "42 " and "4x" give 0 and do not stop at the digits read so
// far. Leading spaces are skipped before digits or a plus sign, but a blank before a minus makes
// the text unreadable, so "\t-1" gives 0. Out of range also gives 0, so a caller cannot tell the
// text "0" from a failure by the result alone.
TEST(KxParse, WholeDecimalTextsInRange) {
    const ParseCase cases[] = {
        {"0", 0, 0},
        {"42", 42, 42},
        {"-42", -42, 0},
        {"+42", 42, 42},
        {"  42", 42, 42},
        {"42 ", 0, 0},
        {"4x", 0, 0},
        {"", 0, 0},
        {"  ", 0, 0},
        {"-", 0, 0},
        {"9223372036854775807", INT64_MAX, 9223372036854775807ull},
        {"9223372036854775808", 0, 9223372036854775808ull},
        {"-9223372036854775808", INT64_MIN, 0},
        {"-9223372036854775809", 0, 0},
        {"18446744073709551616", 0, 0},
        {"\t-1", 0, 0},
        {"0x10", 0, 0},
    };
    for (const ParseCase& c : cases) {
        // The quotes in the message make blanks visible; without them "42 " and "42" would look
        // alike in a failure report.
        EXPECT_EQ(KxParseInt64(c.text), c.asInt64) << '"' << c.text << '"';
        EXPECT_EQ(KxParseUInt64(c.text), c.asUInt64) << '"' << c.text << '"';
    }
    // A null pointer is accepted and reads like an empty text.
    EXPECT_EQ(KxParseInt64(nullptr), 0);
    EXPECT_EQ(KxParseUInt64(nullptr), 0u);
}

// The results for both directions are stored separately because compare() is not symmetric for
// every pair: 7 against the text "8" gives -1 whichever side comes first. For keyOrder(), ba is
// the negation of ab in every row.
struct CompareCase {
    const char* name;
    KxVariant a;
    KxVariant b;
    int ab;
    int ba;
};

// For mixed pairs, -1 can simply mean "not equal". Integers compare by value across widths, so
// int8 -1 is below uint64 max although both have all bits set when widened. A text equals an
// integer when it reads as that number, and "abc" reads as 0, so it equals int8 0. A bool compares
// with an integer by truth, so true equals 5. Two empty arrays are not equal to each other.
TEST(KxVariant, ComparisonOrderAcrossTypes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CompareCase cases[] = {
        {"int32 and uint64 alike", KxVariant(5), KxVariant(std::uint64_t(5)), 0, 0},
        {"int8 -1 and uint64 max", KxVariant(std::int8_t(-1)), KxVariant(UINT64_MAX), -1, 1},
        {"int64 max and uint64 2^63", KxVariant(std::int64_t(INT64_MAX)), KxVariant(9223372036854775808ull),
         -1, 1},
        {"two big uint64", KxVariant(9223372036854775808ull), KxVariant(9223372036854775809ull), -1, 1},
        {"int64 -5 and uint8 3", KxVariant(std::int64_t(-5)), KxVariant(std::uint8_t(3)), -1, 1},
        {"uint32 7 and text 7", KxVariant(7u), KxVariant("7"), 0, 0},
        {"uint32 7 and text 8", KxVariant(7u), KxVariant("8"), -1, -1},
        {"uint8 200 and text 200", KxVariant(std::uint8_t(200)), KxVariant("200"), 0, 0},
        {"int8 100 and text 300", KxVariant(std::int8_t(100)), KxVariant("300"), -1, -1},
        {"int8 0 and unreadable text", KxVariant(std::int8_t(0)), KxVariant("abc"), 0, 0},
        {"true and false", KxVariant(true), KxVariant(false), -1, -1},
        {"true and true", KxVariant(true), KxVariant(true), 0, 0},
        {"true and int32 5", KxVariant(true), KxVariant(5), 0, 0},
        {"true and int32 0", KxVariant(true), KxVariant(0), -1, -1},
        {"false and uint64 0", KxVariant(false), KxVariant(std::uint64_t(0)), 0, 0},
        {"true and text true", KxVariant(true), KxVariant("true"), -1, -1},
        {"float and int32", KxVariant(1.0f), KxVariant(1), -1, -1},
        {"floats", KxVariant(1.0f), KxVariant(2.0f), -1, 1},
        {"float NaN", KxVariant(nan), KxVariant(1.0f), 0, 0},
        {"texts", KxVariant("abc"), KxVariant("abd"), -1, 1},
        {"texts by code unit", KxVariant("B"), KxVariant("a"), -1, 1},
        {"text prefix", KxVariant("ab"), KxVariant("abc"), -1, 1},
        {"null and null", KxVariant(), KxVariant(), 0, 0},
        {"null and int 0", KxVariant(), KxVariant(0), -1, 1},
        {"null and empty text", KxVariant(), KxVariant(""), -1, 1},
        {"empty texts", KxVariant(""), KxVariant(""), 0, 0},
        {"arrays", emptyArray(), emptyArray(), -1, -1},
        {"array and null", emptyArray(), KxVariant(), 1, -1},
        {"dictionary and int", emptyDictionary(), KxVariant(1), -1, -1},
        {"buffers", bufferOf("a"), bufferOf("a"), -1, -1},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(c.a.compare(c.b), c.ab) << c.name;
        // The reversed call is needed to catch a pair that is ordered one way but merely unequal
        // the other way.
        EXPECT_EQ(c.b.compare(c.a), c.ba) << c.name << " reversed";
    }
}

// Kinds are ranked null, integers, bools, floats, texts, arrays, dictionaries, buffers, and values
// are looked at only within one kind. This gives the consistent order a search needs, which
// compare() cannot: there true equals 5 and the text "7" equals the number 7, while here those
// pairs are distinct keys.
TEST(KxVariant, KeyOrderSortsKindsApartAndAgreesWithCompareWithinThem) {
    // compare() reports NaN and 1.0 as equal, which would make NaN match the wrong key. keyOrder()
    // places it above the other floats and equal to itself, so a NaN key can be found again.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CompareCase cases[] = {
        {"null and int", KxVariant(), KxVariant(0), -1, 1},
        {"int and bool", KxVariant(5), KxVariant(false), -1, 1},
        {"bools", KxVariant(false), KxVariant(true), -1, 1},
        {"bool and float", KxVariant(true), KxVariant(-1.0f), -1, 1},
        {"float and text", KxVariant(1e30f), KxVariant(""), -1, 1},
        {"number text and number", KxVariant(7u), KxVariant("7"), -1, 1},
        {"text and array", KxVariant("zzz"), emptyArray(), -1, 1},
        {"array and dictionary", emptyArray(), emptyDictionary(), -1, 1},
        {"dictionary and buffer", emptyDictionary(), bufferOf("x"), -1, 1},
        {"ints of two widths", KxVariant(std::int8_t(-1)), KxVariant(std::uint64_t(3)), -1, 1},
        {"equal ints", KxVariant(std::int16_t(9)), KxVariant(std::uint64_t(9)), 0, 0},
        {"NaN above numbers", KxVariant(1e30f), KxVariant(nan), -1, 1},
        {"NaNs", KxVariant(nan), KxVariant(nan), 0, 0},
        {"texts", KxVariant("B"), KxVariant("a"), -1, 1},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(c.a.keyOrder(c.b), c.ab) << c.name;
        EXPECT_EQ(c.b.keyOrder(c.a), c.ba) << c.name << " reversed";
    }
}

// Text keys a peer sends arrive as buffers; equal bytes must be one key wherever they live.
TEST(KxVariant, BufferKeysOrderByTheirBytes) {
    // The length counts and a zero byte is a byte like any other, so the three bytes "ab\0" come
    // after the two bytes "ab". 0x80 must sort above 0x7F; compared as signed char it would be
    // -128 and come first.
    const CompareCase cases[] = {
        {"prefix first", bufferOf("ab"), bufferOf("abc"), -1, 1},
        {"terminated text after its prefix", bufferOf(std::string("ab\0", 3)), bufferOf("ab"), 1, -1},
        {"bytes unsigned", bufferOf("\x7F"), bufferOf("\x80"), -1, 1},
        {"equal bytes", bufferOf("gain"), bufferOf("gain"), 0, 0},
        {"empty buffers", bufferOf(""), bufferOf(""), 0, 0},
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(c.a.keyOrder(c.b), c.ab) << c.name;
        EXPECT_EQ(c.b.keyOrder(c.a), c.ba) << c.name << " reversed";
    }
    KxVariant dictionary = emptyDictionary();
    // Five writes with three distinct keys. Each bufferOf() call builds a new buffer, so the
    // repeated "mix" and "gain" can only be recognised by their bytes.
    for (const char* key : {"mix", "gain", "mix", "level", "gain"}) {
        dictionary.valueForKey(bufferOf(key)) = KxVariant(key);
    }
    ASSERT_EQ(dictionary.count(), 3);
    std::vector<std::string> order;
    for (auto it = dictionary.dictionaryValue()->begin(); !it.isEnd(); ++it) {
        // The keys are buffers, for which stringValue() is empty, so their bytes have to be turned
        // into text explicitly.
        order.push_back(KxStringFromBinaryVariant(it.key()).c_str());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"gain", "level", "mix"}));
    // Reading through a const reference picks the lookup that does not insert, so a key that was
    // not found could not be hidden by a new entry.
    const KxVariant& read = dictionary;
    EXPECT_STREQ(read.valueForKey(bufferOf("level")).stringValue().c_str(), "level");
}

// Keys of one type compare inline; non-ASCII texts still by 16-bit units, so a character above
// U+FFFF (a surrogate pair) sorts below U+E000 although its first byte is larger.
TEST(KxVariant, InlineKeyOrderAgreesWithTheUnitOrder) {
    const char* texts[] = {
        "", "a", "ab", "abc", "B", "a\xC3\xA9", "az", "\xEE\x80\x80", "\xF0\x90\x80\x80", "\xC3\xA9"};
    // Every text meets every other in both directions and also itself, so equality and the
    // reversed sign are covered as well.
    for (const char* a : texts) {
        for (const char* b : texts) {
            const int units = KxUtf8CompareUnits(a, b);
            // Only the sign of the unit comparison is used, while keyOrder() has to return exactly
            // -1, 0 or 1.
            EXPECT_EQ(KxVariant(a).keyOrder(KxVariant(b)), units < 0 ? -1 : (units > 0 ? 1 : 0))
                << a << " " << b;
        }
    }
    // F0 90 80 80 is U+10000, in 16-bit units D800 DC00, and EE 80 80 is U+E000. The first units
    // decide, D800 below E000, whereas a plain byte comparison would see F0 above EE and answer
    // the other way round.
    EXPECT_EQ(KxVariant("\xF0\x90\x80\x80").keyOrder(KxVariant("\xEE\x80\x80")), -1);
    EXPECT_EQ(KxVariant(std::uint32_t(7)).keyOrder(KxVariant(std::uint32_t(9))), -1);
    // The signed and unsigned 64-bit cases need separate handling: -7 is above -9, and the largest
    // uint64 must be above 1 although its bits read as -1 when signed.
    EXPECT_EQ(KxVariant(std::int64_t(-7)).keyOrder(KxVariant(std::int64_t(-9))), 1);
    EXPECT_EQ(KxVariant(std::uint64_t(UINT64_MAX)).keyOrder(KxVariant(std::uint64_t(1))), 1);
}

// Two threads missing on variants of their own at the same time: each writes only its own null,
// so one's stray write and the other's miss never meet.
TEST(KxVariant, MissesGiveEachThreadANullOfItsOwn) {
    // The two promises force one interleaving: the writer misses and writes, the reader then
    // misses, and only after that does the writer look at its null again. Without them the threads
    // could run one after the other and prove nothing.
    std::promise<void> written;
    std::promise<KxVariant*> missed;
    KxVariant* first = nullptr;
    KxVariant* second = nullptr;
    std::string seen;
    std::thread writer([&] {
        KxVariant number(5);
        // The variant holds a number, so it has no items and any index is a miss.
        KxVariant& miss = number.itemAt(3);
        first = &miss;
        miss = KxVariant("stray");
        written.set_value();
        // Waiting here also keeps the writer alive while the reader takes its address. Both nulls
        // exist at the same time, so their addresses must differ.
        second = missed.get_future().get();
        seen = miss.stringValue().c_str();
    });
    std::thread reader([&] {
        written.get_future().wait();
        KxVariant text("text");
        KxVariant& miss = text.valueForKey("gain");
        const bool null = miss.isNull();
        // The promise is set whatever the outcome, since the writer would otherwise wait forever.
        // A null pointer reports that the miss was not null, and the assertion after the joins
        // picks it up.
        missed.set_value(null ? &miss : nullptr);
    });
    // first, second and seen are written by the writer thread without a lock, so they may be read
    // only once it has been joined.
    writer.join();
    reader.join();
    EXPECT_EQ(seen, "stray"); // the other thread's miss did not clear it
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    const KxVariant constant(5);
    EXPECT_TRUE(constant.itemAt(0).isNull());
    EXPECT_TRUE(constant.valueForKey("gain").isNull());
    EXPECT_NE(&constant.itemAt(0), first);
}

TEST(KxVariant, DictionariesWithKeysOfEveryKindFindEveryKey) {
    // Keys of mixed kinds, as device replies and preset groups carry them.
    std::vector<KxVariant> pool;
    // The 163 pool entries must all be distinct keys, because present[] tracks them by position.
    // The signed values start at -1 so that none equals an unsigned one, and the text "3", the
    // number 3 and the float 3.0 differ by kind.
    for (int i = 0; i < 40; ++i) {
        pool.emplace_back(std::uint32_t(i));
        pool.emplace_back(std::int64_t(-i - 1));
        pool.emplace_back(std::to_string(i).c_str());
        pool.emplace_back(float(i) / 4);
    }
    pool.emplace_back(true);
    pool.emplace_back(false);
    pool.emplace_back(KxVariant());
    // The fixed seed makes a failing run repeatable.
    std::mt19937 random(21);
    KxVariant dictionary = emptyDictionary();
    std::vector<int> present(pool.size(), 0);
    for (int op = 0; op < 20000; ++op) {
        const std::size_t k = random() % pool.size();
        // About two of three steps write and one removes, so the dictionary stays well filled
        // while entries come and go. Many writes hit an existing key and many removals an absent
        // one, and neither may change the count.
        if (random() % 3 != 0) {
            dictionary.valueForKey(pool[k]) = KxVariant(int(k));
            present[k] = 1;
        } else {
            dictionary.dictionaryValue()->remove(pool[k]);
            present[k] = 0;
        }
        // A full check looks up the whole pool, so it runs only every 500 steps, 40 times in
        // total.
        if (op % 500 == 0) {
            int expected = 0;
            for (std::size_t i = 0; i < pool.size(); ++i) {
                auto found = dictionary.dictionaryValue()->find(pool[i]);
                ASSERT_EQ(!found.isEnd(), present[i] != 0) << dump(pool[i]);
                expected += present[i];
            }
            ASSERT_EQ(dictionary.count(), expected);
            auto it = dictionary.dictionaryValue()->begin();
            for (auto next = it; !it.isEnd(); it = next) {
                // next runs one entry ahead of it, so each neighbouring pair is compared.
                // Demanding exactly -1 proves both that the keys are sorted and that no key is
                // stored twice.
                ++next;
                if (!next.isEnd()) {
                    ASSERT_EQ(it.key().keyOrder(next.key()), -1);
                }
            }
        }
    }
}

std::vector<KxVariant> randomIntegers(std::mt19937_64& random, int n) {
    std::vector<KxVariant> values;
    for (int i = 0; i < n; ++i) {
        // Small magnitudes collide across widths; some values use the full 64 bits.
        const std::uint64_t wide = random();
        // The range is -300 to 299, which crosses the limits of both 8-bit types while staying
        // narrow enough for many repeats.
        const std::int64_t small = std::int64_t(random() % 600) - 300;
        // Every fourth value comes from 64 random bits shifted right by 0 to 63, which spreads the
        // magnitudes from a single bit up to the full width.
        const std::int64_t v = (i % 4 == 0) ? std::int64_t(wide >> (random() % 64)) : small;
        // The casts below wrap on purpose: -1 becomes 255 as uint8 and the largest value as
        // uint64, and 299 becomes 43 as int8. Tests must therefore use the stored value, not the
        // one drawn here.
        switch (random() % 8) {
        case 0:
            values.emplace_back(std::int8_t(v));
            break;
        case 1:
            values.emplace_back(std::uint8_t(v));
            break;
        case 2:
            values.emplace_back(std::int16_t(v));
            break;
        case 3:
            values.emplace_back(std::uint16_t(v));
            break;
        case 4:
            values.emplace_back(std::int32_t(v));
            break;
        case 5:
            values.emplace_back(std::uint32_t(v));
            break;
        case 6:
            values.emplace_back(std::int64_t(v));
            break;
        default:
            values.emplace_back(std::uint64_t(v));
            break;
        }
    }
    return values;
}

// Values that compare equal must hash alike, whatever their width. This is claimed for integers
// among themselves and for texts; across kinds it does not hold, since true equals 5 under
// compare() yet hashes to 0.
TEST(KxVariant, HashAgreesWithEqualityOfIntegersAndTexts) {
    std::mt19937_64 random(99);
    std::vector<KxVariant> values = randomIntegers(random, 600);
    // The same number in two widths, with bits set above the lower 32, so that hashing the upper
    // half differently per type would show.
    values.emplace_back(std::int64_t(0x100000001LL));
    values.emplace_back(std::uint64_t(0x100000001ULL));
    values.emplace_back(std::int64_t(-0x100000001LL));
    int equalPairs = 0;
    for (const KxVariant& a : values) {
        for (const KxVariant& b : values) {
            if (a.compare(b) == 0) {
                ++equalPairs;
                ASSERT_EQ(a.hash(), b.hash()) << dump(a) << " and " << dump(b);
            }
        }
    }
    // Each value equals itself, which alone gives values.size() pairs. The margin of 100 makes
    // sure the loop really met equal values from different entries.
    EXPECT_GT(equalPairs, int(values.size()) + 100); // many equal pairs of different widths
    // The hash is the low 32 bits of the integer: 0x100000001 gives 1, the same as the number 1.
    // Equal hashes therefore do not mean equal values.
    EXPECT_EQ(KxVariant(std::int64_t(0x100000001LL)).hash(), 1u);
    EXPECT_EQ(KxVariant(KxString("level")).hash(), KxVariant("level").hash());
    EXPECT_EQ(KxVariant("level").hash(), KxHashString(KxString("level")));
    EXPECT_EQ(KxVariant("").hash(), 0x811C9DC5u);
    // A narrow negative number is sign-extended before hashing, so int8 -1 agrees with int64 -1.
    EXPECT_EQ(KxVariant(std::int8_t(-1)).hash(), 0xFFFFFFFFu);
    EXPECT_EQ(KxVariant(1.5f).hash(), 0u);
    EXPECT_EQ(KxVariant(true).hash(), 0u);
}

TEST(KxVariant, IntegerKeysOfAnyWidthOrderByValue) {
    std::mt19937_64 random(5);
    // With 2000 values mostly from a range of 600, many keys repeat in another width and have to
    // land on the entry that already exists.
    std::vector<KxVariant> keys = randomIntegers(random, 2000);
    KxVariant dictionary = emptyDictionary();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        dictionary.valueForKey(keys[i]) = KxVariant(std::uint32_t(i));
    }
    const KxVariant::Dictionary* entries = dictionary.dictionaryValue();
    auto it = entries->begin();
    // The dictionary cannot be empty here, so the first key is read without a check and the count
    // starts at 1.
    KxVariant previous = it.key();
    int count = 1;
    for (++it; !it.isEnd(); ++it, ++count) {
        // Among integers compare() is a true order, so a strict -1 rules out both a wrong order
        // and the same value stored under two widths.
        ASSERT_EQ(previous.compare(it.key()), -1) << dump(previous) << " before " << dump(it.key());
        previous = it.key();
    }
    EXPECT_EQ(count, dictionary.count());
    for (const KxVariant& key : keys) {
        ASSERT_FALSE(entries->find(key).isEnd()) << dump(key);
        // Any type but uint64 fits into int64, so the widened key must be found. Unsigned 64-bit
        // keys are left out because a value above the int64 range converts to 0, which need not be
        // a key.
        ASSERT_FALSE(entries->find(KxVariant(key.toInt64())).isEnd() && key.type() != KxVariant::TypeUInt64)
            << "found " << dump(key) << " under another width only";
    }
    // The reply lookups of the device services: a 32-bit key finds a 64-bit one.
    KxVariant reply = emptyDictionary();
    reply.valueForKey(KxVariant(std::uint64_t(110))) = KxVariant("payload");
    EXPECT_STREQ(reply.valueForKey(110u).stringValue().c_str(), "payload");
    // valueForKey() on a writable dictionary inserts on a miss, so a count that is still 1
    // confirms that the 32-bit key matched the 64-bit one.
    EXPECT_EQ(reply.count(), 1);
}

TEST(KxVariant, TextLookupsAgreeWithVariantKeys) {
    KxVariant dictionary = emptyDictionary();
    std::mt19937 random(3);
    // The pieces take one to four bytes in UTF-8, and the four-byte one needs a surrogate pair in
    // 16-bit units, where byte order and unit order can disagree.
    const char* pieces[] = {"a", "b", "Z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "0", "."};
    std::vector<std::string> texts;
    for (int i = 0; i < 500; ++i) {
        std::string text;
        // Zero to four pieces are joined, so empty and repeated texts occur too.
        for (int n = int(random() % 5); n > 0; --n) {
            text += pieces[random() % 8];
        }
        texts.push_back(text);
        dictionary.valueForKey(KxVariant(text.c_str())) = KxVariant(i);
    }
    // Keys order exactly as the strings themselves compare.
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        const KxString a(texts[i].c_str());
        const KxString b(texts[i + 1].c_str());
        ASSERT_EQ(KxVariant(a).keyOrder(KxVariant(b)), a.compare(b)) << texts[i] << " / " << texts[i + 1];
    }
    const int count = dictionary.count();
    for (const std::string& text : texts) {
        KxVariant& byText = dictionary.valueForKey(text.c_str());
        KxVariant& byVariant = dictionary.valueForKey(KxVariant(text.c_str()));
        // The addresses are compared, not the values: the lookup by plain text and the one by
        // variant must reach the same entry. Every text is already a key, so neither call inserts
        // between taking the two references.
        ASSERT_EQ(&byText, &byVariant) << text;
        const KxVariant& constant = static_cast<const KxVariant&>(dictionary).valueForKey(text.c_str());
        ASSERT_EQ(&constant, &byVariant) << text;
    }
    EXPECT_EQ(dictionary.count(), count);

    // A text is never the key of a number, although the values compare equal.
    KxVariant numbers = emptyDictionary();
    numbers.valueForKey(7u) = KxVariant("seven");
    EXPECT_TRUE(numbers.valueForKey("7").isNull());
    // The lookup of "7" missed and, on a writable dictionary, left a null entry behind, so there
    // are now two keys.
    EXPECT_EQ(numbers.count(), 2);
    EXPECT_STREQ(numbers.valueForKey(7u).stringValue().c_str(), "seven");
}

TEST(KxVariant, ValueForKeyInsertsOnlyIntoWritableDictionaries) {
    KxVariant dictionary = emptyDictionary();
    EXPECT_TRUE(dictionary.valueForKey("gain").isNull());
    EXPECT_EQ(dictionary.count(), 1); // inserted as null
    dictionary.valueForKey("gain") = KxVariant(3);
    EXPECT_EQ(dictionary.valueForKey("gain").toInt32(), 3);

    const KxVariant& constant = dictionary;
    EXPECT_TRUE(constant.valueForKey("missing").isNull());
    EXPECT_TRUE(constant.valueForKey(KxVariant(9)).isNull());
    EXPECT_TRUE(constant.valueForKey(9u).isNull());
    EXPECT_EQ(dictionary.count(), 1); // a const lookup changes nothing

    KxVariant number(5);
    // On anything but a dictionary the lookup has nowhere to insert. It hands out a shared null
    // and leaves the number as it is.
    KxVariant& shared = number.valueForKey("gain");
    EXPECT_TRUE(shared.isNull());
    EXPECT_EQ(number.toInt32(), 5);
    // Within one thread, misses return the same object, and it is null again on each miss. A
    // reference obtained from a miss must therefore not be relied on after the next one.
    EXPECT_EQ(&shared, &number.valueForKey(KxVariant(1)));
    // A stray write into the shared null does not reach the next miss.
    shared = KxVariant("oops");
    EXPECT_TRUE(number.valueForKey("other").isNull());
    EXPECT_TRUE(number.itemAt(0).isNull());
}

TEST(KxVariant, ItemsAndKeys) {
    KxVariant array = emptyArray();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(array.arrayValue()->append(KxVariant(i)));
    }
    // Removing the first of 0 to 19 leaves 1 to 19, so index 0 now has to read 1 and index 18
    // reads 19.
    array.arrayValue()->removeAt(0);
    EXPECT_EQ(array.count(), 19);
    EXPECT_EQ(array.itemAt(0).toInt32(), 1); // counted from the first live element
    EXPECT_EQ(array.itemAt(18).toInt32(), 19);
    EXPECT_TRUE(array.itemAt(19).isNull());
    EXPECT_TRUE(array.itemAt(-1).isNull());
    // Unlike a missing dictionary key, an index out of range adds nothing to a writable array.
    EXPECT_EQ(array.count(), 19);
    EXPECT_TRUE(KxVariant("text").itemAt(0).isNull());
    EXPECT_EQ(array.dictionaryValue(), nullptr);

    KxVariant dictionary = emptyDictionary();
    dictionary.valueForKey("b") = KxVariant(1);
    dictionary.valueForKey("a") = KxVariant(2);
    dictionary.valueForKey("c") = KxVariant(3);
    KxVariant::Array keys;
    // The stale entry shows that getKeys() replaces what the output array held. Called on a
    // variant that is not a dictionary, it still clears the array.
    keys.append(KxVariant("stale"));
    dictionary.getKeys(keys);
    ASSERT_EQ(keys.count(), 3);
    EXPECT_STREQ(keys.at(0).stringValue().c_str(), "a");
    EXPECT_STREQ(keys.at(2).stringValue().c_str(), "c");
    array.getKeys(keys);
    EXPECT_EQ(keys.count(), 0);
    EXPECT_EQ(dictionary.arrayValue(), nullptr);
}

TEST(KxVariant, EmptinessAndCounts) {
    EXPECT_TRUE(KxVariant().isNull());
    EXPECT_EQ(KxVariant().type(), KxVariant::TypeNull);
    EXPECT_FALSE(KxVariant("").isNull()); // a string object without text is not empty
    EXPECT_FALSE(KxVariant(0).isNull());
    EXPECT_TRUE(KxVariant(std::int8_t(1)).isInteger());
    EXPECT_TRUE(KxVariant(std::uint64_t(1)).isInteger());
    // A bool is not an integer here, although it converts to 0 or 1.
    EXPECT_FALSE(KxVariant(true).isInteger());
    EXPECT_FALSE(KxVariant(1.0f).isInteger());
    EXPECT_EQ(KxVariant().count(), 0);
    // count() is about elements and bytes; for a text it is 0, not the length.
    EXPECT_EQ(KxVariant("abc").count(), 0);
    EXPECT_EQ(bufferOf("abcd").count(), 4);
}

TEST(KxVariant, BufferBytesAndTheirText) {
    KxVariant buffer = bufferOf(std::string("abc\0def", 7));
    EXPECT_EQ(buffer.count(), 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.binaryData()), 7), std::string("abc\0def", 7));
    // As text, the buffer ends at its first zero byte, so "abc\0def" reads as "abc" and a leading
    // zero gives an empty text. The count still covers all 7 bytes.
    EXPECT_STREQ(KxStringFromBinaryVariant(buffer).c_str(), "abc");
    EXPECT_STREQ(KxStringFromBinaryVariant(bufferOf(std::string("\0abc", 4))).c_str(), "");
    EXPECT_STREQ(KxStringFromBinaryVariant(KxVariant("text")).c_str(), "");
    KxVariant empty;
    empty.setToBuffer();
    EXPECT_EQ(empty.binaryData(), nullptr);
    EXPECT_STREQ(KxStringFromBinaryVariant(empty).c_str(), "");

    // Replacing the bytes with a part of themselves.
    buffer.setBufferData(buffer.binaryData() + 4, 3);
    EXPECT_EQ(dump(buffer), "<def>");
    buffer.setBufferData("xy", 0);
    EXPECT_EQ(buffer.count(), 0);

    KxVariant text("abc");
    // Setting buffer data does not change the type: on a text the call has no effect, and
    // setToBuffer() has to come first.
    text.setBufferData("xyz", 3);
    EXPECT_EQ(text.type(), KxVariant::TypeString);
    EXPECT_STREQ(text.stringValue().c_str(), "abc");
    EXPECT_EQ(text.binaryData(), nullptr);
}

// A preset-like tree: dictionaries of arrays, buffers and strings, three levels deep.
KxVariant makeTree(int width) {
    KxVariant root = emptyDictionary();
    for (int g = 0; g < width; ++g) {
        KxString name;
        name.format("group%d", g);
        KxVariant& group = root.valueForKey(KxVariant(name));
        // The lookup has just inserted a null entry, and the setter turns it into a dictionary in
        // place through the reference.
        group.setToDictionary();
        group.valueForKey("name") = KxVariant(name);
        group.valueForKey(std::uint32_t(g)) = bufferOf("blob" + std::to_string(g));
        // The list is fetched after the other entries of the group, so nothing is inserted into
        // the group while this reference is in use.
        KxVariant& list = group.valueForKey("list");
        list.setToArray();
        for (int i = 0; i < 10; ++i) {
            KxVariant item = emptyDictionary();
            // Item i holds i / 2, so item 3 holds 1.5, a value a later test relies on.
            item.valueForKey("value") = KxVariant(float(i) / 2);
            list.arrayValue()->append(item);
        }
    }
    return root;
}

TEST(KxVariant, CopiesAreDeepAndMovesTransferOwnership) {
    KxVariant original = makeTree(12);
    const std::string before = dump(original);

    KxVariant copy(original);
    EXPECT_EQ(dump(copy), before);
    // The three changes hit a value deep in the tree, a buffer's bytes and a whole subtree. If any
    // level were shared between the copies, the dump of the original would change.
    copy.valueForKey("group3").valueForKey("list").itemAt(4).valueForKey("value") = KxVariant("changed");
    copy.valueForKey("group5").valueForKey(5u).setBufferData("zz", 2);
    copy.valueForKey("group1").setToArray();
    EXPECT_EQ(dump(original), before);

    KxVariant assigned(42);
    assigned = original;
    EXPECT_EQ(dump(assigned), before);
    // Self-assignment must leave the tree whole; freeing the old value before copying would
    // destroy the source.
    assigned = assigned;
    EXPECT_EQ(dump(assigned), before);

    KxVariant moved(std::move(assigned));
    // A moved-from variant is required to be null, which is more than the usual "valid but
    // unspecified".
    EXPECT_TRUE(assigned.isNull());
    EXPECT_EQ(dump(moved), before);
    KxVariant target("old");
    target = std::move(moved);
    EXPECT_TRUE(moved.isNull());
    EXPECT_EQ(dump(target), before);

    // A string copy shares the text block.
    KxVariant text(KxString("shared text"));
    KxVariant textCopy(text);
    // Pointers are compared here: equal addresses prove that the characters were not duplicated.
    EXPECT_EQ(text.stringValue().c_str(), textCopy.stringValue().c_str());
}

TEST(KxVariant, AssigningAPartOfItselfKeepsThePart) {
    KxVariant tree = makeTree(4);
    const std::string part = dump(tree.valueForKey("group2"));
    // The source lives inside the tree that is being overwritten. It has to be copied or detached
    // before the old value is freed, and the same holds for the move from "list" below.
    tree = tree.valueForKey("group2");
    EXPECT_EQ(dump(tree), part);

    tree = std::move(tree.valueForKey("list"));
    EXPECT_EQ(tree.count(), 10);
    tree = tree.itemAt(3);
    // The tree has shrunk step by step from the root to group2, to its list and to item 3, whose
    // value is 3 / 2.
    EXPECT_EQ(tree.valueForKey("value").toFloat(), 1.5f);

    KxVariant nested = makeTree(3);
    // The same overlap one level lower: the dictionary is assigned directly, from one that is held
    // by its own entry. Afterwards the entries of group1, among them "name", sit at the top.
    KxVariant::Dictionary* outer = nested.dictionaryValue();
    *outer = *nested.valueForKey("group1").dictionaryValue();
    EXPECT_STREQ(nested.valueForKey("name").stringValue().c_str(), "group1");
}

TEST(KxVariant, ReplacingTheValueFreesWhatItHeld) {
    KxVariant v = makeTree(3);
    v.setToArray();
    EXPECT_EQ(v.type(), KxVariant::TypeArray);
    EXPECT_EQ(v.count(), 0);
    // Each container is filled with a whole tree before its type changes, so the switch has nested
    // values to release and must start again empty.
    v.arrayValue()->append(makeTree(2));
    v.setToDictionary();
    EXPECT_EQ(v.count(), 0);
    v.valueForKey("x") = makeTree(2);
    v.setToBuffer();
    EXPECT_EQ(v.type(), KxVariant::TypeBuffer);
    v = KxVariant();
    EXPECT_TRUE(v.isNull());
    // Removing dictionary entries with trees for values frees each tree once.
    KxVariant tree = makeTree(40);
    // g takes the values 0, 3, 6 up to 39, which makes 14 removals and leaves 26 of the 40 groups.
    for (int g = 0; g < 40; g += 3) {
        KxString name;
        name.format("group%d", g);
        tree.dictionaryValue()->remove(KxVariant(name));
    }
    EXPECT_EQ(tree.count(), 40 - 14);
}

TEST(KxVariant, SortsByUnsignedValue) {
    KxVariant::Array keys;
    std::mt19937 random(1);
    for (int i = 0; i < 100; ++i) {
        keys.append(KxVariant(std::uint32_t(random() % 1000)));
    }
    keys.heapSort(KxVariantCompareUInt32, nullptr);
    for (int i = 1; i < keys.count(); ++i) {
        // Equal neighbours are allowed, since 100 draws from 1000 numbers may repeat.
        ASSERT_LE(keys.at(i - 1).toUInt32(), keys.at(i).toUInt32());
    }
    // Both sides go through their unsigned 32-bit reading, so a text and a number can be equal,
    // and anything that does not fit counts as 0.
    EXPECT_EQ(KxVariantCompareUInt32(KxVariant("12"), KxVariant(12), nullptr), 0);
    EXPECT_EQ(KxVariantCompareUInt32(KxVariant(-1), KxVariant(1), nullptr), -1); // -1 reads as 0
}

} // namespace

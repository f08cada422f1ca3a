/*
 * Pins down the exact text of the styled JSON writer. Fixed expectations cover number format,
 * indentation, escapes and the choice between one-line and broken arrays. Real numbers are also
 * compared with a reference built on snprintf, over edge cases and seeded random bits. Last,
 * KxVariant trees are written along two routes, directly by KxJsonWrite and by conversion to
 * Json::Value followed by KxJsonStyledText, and both have to give the same text.
 */
#include "foundation/internal/KxJsonStyledWriter.h"

#include "foundation/KxJson.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

TEST(KxJsonStyledWriter, RealsKeepSixDigitsAndOneTrailingZero) {
    // Numbers get six significant digits, then trailing zeros of the fraction shrink to one:
    // 0.250000 becomes 0.250. 123456. has no zero to trim and none is added, and in 1.00000e+10
    // the zeros stay because an exponent follows them.
    const std::pair<double, const char*> cases[] = {
        {0.25, "0.250"},
        {0.5, "0.50"},
        {2.0, "2.0"},
        {-3.0, "-3.0"},
        {1234567.0, "1.23457e+06"},
        {0.1, "0.10"},
        {1.0 / 3.0, "0.333333"},
        {100.0, "100.0"},
        {1e10, "1.00000e+10"},
        {0.0, "0.0"},
        {123456.0, "123456."},
        {1e-7, "1.00000e-07"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(KxJsonRealText(value), text) << value;
    }
}

TEST(KxJsonStyledWriter, LayoutOfNestedValues) {
    Json::Value root(Json::objectValue);
    // Members come out sorted by name, not in this order, so data leads and version closes the
    // expected text.
    root["version"] = 6u;
    root["schema"] = "KxPreset";
    root["data"]["short"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < 3; ++i) {
        root["data"]["short"].append(i);
    }
    root["data"]["empty"] = Json::Value(Json::objectValue);
    root["data"]["none"] = Json::Value(Json::arrayValue);
    Json::Value& nested = root["data"]["nested"];
    nested = Json::Value(Json::arrayValue);
    // Two elements would fit on one line, but a non-empty object inside makes the array break.
    nested.append(Json::Value(Json::objectValue));
    nested[0]["gain"] = 0.25;
    nested.append("text \"quoted\"\n");
    Json::Value& longArray = root["data"]["long"];
    longArray = Json::Value(Json::arrayValue);
    for (int i = 0; i < 12; ++i) {
        // Ten elements take 8 columns with their quotes and two take 9, which makes 98; 22 for
        // separators and 4 for brackets give 124, far over the margin.
        longArray.append("value" + std::to_string(i));
    }

    const char* expected = "{\n"
                           " \"data\" : {\n"
                           "  \"empty\" : {},\n"
                           "  \"long\" : [\n"
                           "   \"value0\",\n"
                           "   \"value1\",\n"
                           "   \"value2\",\n"
                           "   \"value3\",\n"
                           "   \"value4\",\n"
                           "   \"value5\",\n"
                           "   \"value6\",\n"
                           "   \"value7\",\n"
                           "   \"value8\",\n"
                           "   \"value9\",\n"
                           "   \"value10\",\n"
                           "   \"value11\"\n"
                           "  ],\n"
                           "  \"nested\" : [\n"
                           "   {\n"
                           "    \"gain\" : 0.250\n"
                           "   },\n"
                           "   \"text \\\"quoted\\\"\\n\"\n"
                           "  ],\n"
                           "  \"none\" : [],\n"
                           "  \"short\" : [ 0, 1, 2 ]\n"
                           " },\n"
                           " \"schema\" : \"KxPreset\",\n"
                           " \"version\" : 6\n"
                           "}\n";
    EXPECT_EQ(KxJsonStyledText(root), expected);
}

// An array goes on one line only while "[ " + elements + ", " separators + " ]" stay under
// 74 columns, and never with 25 or more elements (three columns each reach the margin).
TEST(KxJsonStyledWriter, ShortArraysStayOnOneLineWithinTheMargin) {
    auto zeros = [](int count) {
        Json::Value array(Json::arrayValue);
        for (int i = 0; i < count; ++i) {
            array.append(0);
        }
        return KxJsonStyledText(array);
    };
    EXPECT_EQ(zeros(23).find('\n'), zeros(23).size() - 1); // 4 + 44 + 23 = 71 columns
    EXPECT_EQ(zeros(24).substr(0, 5), "[\n 0,");           // 4 + 46 + 24 = 74 columns
    Json::Value words(Json::arrayValue);
    // Two elements are enough to break when they are wide: 72 and 3 columns with quotes, plus 2
    // and 4, give 81.
    words.append(std::string(70, 'x'));
    words.append("y");
    EXPECT_EQ(KxJsonStyledText(words).substr(0, 3), "[\n ");
}

TEST(KxJsonStyledWriter, ScalarRootsAndEscapes) {
    EXPECT_EQ(KxJsonStyledText(Json::Value(5)), "5\n");
    EXPECT_EQ(KxJsonStyledText(Json::Value("a\x01\\")), "\"a\\u0001\\\\\"\n");
    EXPECT_EQ(KxJsonStyledText(Json::Value("caf\xC3\xA9")), "\"caf\xC3\xA9\"\n");
    EXPECT_EQ(KxJsonStyledText(Json::Value(true)), "true\n");
}

// "%#.6g" with the fraction's trailing zeros trimmed to one, as the data files have always been
// written with the C library's formatting.
std::string printfReal(double value) {
    char buffer[64];
    // The # flag keeps the decimal point and the trailing zeros that %g would drop, so for the
    // finite values passed here the trimming below has a point to find.
    std::snprintf(buffer, sizeof buffer, "%#.6g", value);
    std::string text = buffer;
    if (text.back() != '0') {
        return text;
    }
    std::size_t ch = text.size() - 1;
    while (ch > 0 && text[ch] == '0') {
        --ch;
    }
    // This may be the point itself: in 2.00000 it is index 1, and the three characters kept at the
    // end give 2.0.
    const std::size_t lastNonZero = ch;
    // Walks back over the digits to learn what stands before them. A point means the zeros were in
    // the fraction; in 1.00000e+10 the walk stops at the plus sign and the text is returned whole.
    while (text[ch] >= '0' && text[ch] <= '9') {
        // ch is unsigned, so going below index 0 would wrap round.
        if (ch == 0) {
            return text;
        }
        --ch;
    }
    return text[ch] == '.' ? text.substr(0, lastNonZero + 2) : text;
}

TEST(KxJsonStyledWriter, RealsAreThoseOfTheCLibraryForEveryFloat) {
    // Several edges lie where rounding adds a digit or the notation changes: 999999.5 rounds up to
    // 1.00000e+06. 123456.5 and 123457.5 are exact ties at six digits.
    const double edges[] = {9.999995, 9.9999949, 99999.95, 999999.5, 999994.5,  0.0001,  0.00009999995,
                            1e-5,     123456.5,  123457.5, -0.0,     5e-324,    DBL_MIN, DBL_MAX,
                            FLT_MAX,  -FLT_MAX,  1e100,    0.5e-4,   1.0000005, 2.5e-5,  100000.0};
    for (const double value : edges) {
        EXPECT_EQ(KxJsonRealText(value), printfReal(value)) << value;
    }
    // The fixed seed repeats the same numbers on each run, so a mismatch can be reproduced.
    std::mt19937 random(77);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t bits = random();
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        ASSERT_EQ(KxJsonRealText(double(value)), printfReal(double(value))) << value;
    }
    std::mt19937_64 wide(78);
    for (int i = 0; i < 50000; ++i) {
        // Doubles of every magnitude, and ones near the rounding edges of six digits.
        const std::uint64_t bits = wide();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (i % 2 == 0) {
            // The shift leaves 53 bits, which a double holds exactly; dividing by a power of two
            // up to 2^79 spreads the values over ordinary magnitudes. Odd rounds keep the raw bits
            // and so reach extreme exponents.
            value = std::ldexp(double(bits >> 11), -int(wide() % 80));
        }
        if (!std::isfinite(value)) {
            continue;
        }
        ASSERT_EQ(KxJsonRealText(value), printfReal(value)) << value;
    }
}

std::string writtenDirectly(const KxVariant& value) {
    KxBuffer out;
    if (!KxJsonWrite(value, out)) {
        // A refusal becomes text, so it can be compared with the other route's result like output.
        return "refused";
    }
    return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

std::string writtenConverted(const KxVariant& value) {
    Json::Value json;
    if (!KxVariantToJson(value, json)) {
        return "refused";
    }
    return KxJsonStyledText(json);
}

KxVariant bytesOf(const char* text) {
    KxVariant value;
    value.setToBuffer();
    value.setBufferData(text, std::uint32_t(std::strlen(text)));
    return value;
}

// The writer reads the variant tree itself; what it writes is what the converted tree writes.
TEST(KxJsonStyledWriter, VariantTreesWriteAsTheirConvertedForm) {
    KxVariant root;
    root.setToDictionary();
    root.valueForKey("text") = "tab\there \"quoted\" \x01 caf\xC3\xA9";
    root.valueForKey("empty text") = "";
    root.valueForKey("wide") = KxVariant(std::int64_t(-5000000000));
    root.valueForKey("large") = KxVariant(std::uint64_t(5000000000));
    root.valueForKey("infinite") = KxVariant(INFINITY);
    root.valueForKey("below") = KxVariant(-INFINITY);
    root.valueForKey("nan") = KxVariant(NAN);
    root.valueForKey("null") = KxVariant();
    root.valueForKey("bytes") = bytesOf("ab");
    // These two keys sort one way by UTF-8 bytes, EE before F0, and the other way by UTF-16 units,
    // where the second begins with D800 and the first is E000. Two routes that ordered keys
    // differently would show here.
    root.valueForKey("\xEE\x80\x80") = 1;
    root.valueForKey("\xF0\x90\x80\x80") = 2;
    KxVariant& keys = root.valueForKey("keys");
    keys.setToDictionary();
    keys.valueForKey(KxVariant(std::uint32_t(1))) = "first number";
    keys.valueForKey(KxVariant(std::int8_t(-1))) = "below it";
    keys.valueForKey(KxVariant(true)) = KxVariant();
    keys.valueForKey("b") = "text";
    keys.valueForKey(bytesOf("zz")) = "bytes as a key, last of the unnamed";
    KxVariant& onlyNull = root.valueForKey("only null");
    onlyNull.setToDictionary();
    onlyNull.valueForKey("x") = KxVariant();
    KxVariant& arrays = root.valueForKey("arrays");
    arrays.setToArray();
    // The lengths cover an empty array, a short one, and 30 elements, which is past the limit for
    // one line whatever their width.
    for (int n : {0, 3, 12, 30}) {
        KxVariant array;
        array.setToArray();
        for (int i = 0; i < n; ++i) {
            array.arrayValue()->append(i % 5 == 0 ? KxVariant(NAN) : KxVariant("item"));
        }
        arrays.arrayValue()->append(array);
    }
    KxVariant mixed;
    mixed.setToArray();
    mixed.arrayValue()->append(onlyNull);
    mixed.arrayValue()->append(KxVariant());
    KxVariant none;
    none.setToArray();
    mixed.arrayValue()->append(none);
    mixed.arrayValue()->append(KxVariant(0.5f));
    arrays.arrayValue()->append(mixed);
    KxVariant nested = mixed;
    nested.arrayValue()->append(keys);
    arrays.arrayValue()->append(nested);

    const KxVariant roots[] = {root,        keys,         arrays,
                               mixed,       KxVariant(7), KxVariant(NAN),
                               KxVariant(), bytesOf("x"), KxVariant("text")};
    for (const KxVariant& value : roots) {
        EXPECT_EQ(writtenDirectly(value), writtenConverted(value));
    }
    // The loop would also pass if both routes refused, so this checks that keys was really
    // written. The bytes key appears under an empty name.
    EXPECT_NE(writtenDirectly(keys).find("\"\" : \"bytes as a key, last of the unnamed\""),
              std::string::npos);
}

} // namespace

#include "foundation/KxJson.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace {

KxBuffer bufferOf(const std::string& text) {
    return KxBuffer(text.data(), static_cast<std::uint32_t>(text.size()));
}

std::string textOf(const KxBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

std::string readFixture(const char* name) {
    std::ifstream in(std::string(KX_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

KxVariant block(const char* model, bool enabled, float gain) {
    KxVariant b;
    b.setToDictionary();
    b.valueForKey("model") = model;
    b.valueForKey("enabled") = enabled;
    b.valueForKey("gain") = gain;
    return b;
}

KxVariant stringArray(std::initializer_list<const char*> texts) {
    KxVariant array;
    array.setToArray();
    for (const char* t : texts) {
        array.arrayValue()->append(KxVariant(t));
    }
    return array;
}

// The fixture written by hand in the layout every data file of the programs has.
KxVariant fixtureTree() {
    KxVariant root;
    root.setToDictionary();
    root.valueForKey("version") = std::uint32_t{6};
    root.valueForKey("schema") = "KxPreset";
    KxVariant& data = root.valueForKey("data");
    data.setToDictionary();
    KxVariant& cursor = data.valueForKey("@cursor");
    cursor.setToDictionary();
    cursor.valueForKey("dsp") = std::int32_t{0};
    cursor.valueForKey("position") = std::uint8_t{3};
    KxVariant& blocks = data.valueForKey("blocks");
    blocks.setToArray();
    blocks.arrayValue()->append(block("Tube Drive", true, 0.25f));
    blocks.arrayValue()->append(block("Plate \"Reverb\"", false, -2.0f));
    data.valueForKey("empty").setToDictionary();
    KxVariant& levels = data.valueForKey("levels");
    levels.setToArray();
    for (std::uint32_t v : {0u, 1u, 2u, 3u, 4294967295u}) {
        levels.arrayValue()->append(KxVariant(v));
    }
    data.valueForKey("names") =
        stringArray({"Clean Channel", "Crunch Channel", "Lead Channel", "Ambient Swell Channel"});
    data.valueForKey("none").setToArray();
    data.valueForKey("ratio") = 1234567.0f;
    data.valueForKey("tempo") = 120.0f;
    data.valueForKey("dropped") = KxVariant();
    KxVariant bytes;
    bytes.setToBuffer();
    bytes.setBufferData("\x01\x02", 2);
    data.valueForKey("bytes") = bytes;
    return root;
}

TEST(KxJsonWrite, WritesTheStyledLayoutByteForByte) {
    KxBuffer out;
    ASSERT_TRUE(KxJsonWrite(fixtureTree(), out));
    EXPECT_EQ(textOf(out), readFixture("styled.json"));
}

TEST(KxJsonWrite, ReadingAndWritingTheFixtureGivesTheSameBytes) {
    std::string text = readFixture("styled.json");
    KxVariant tree;
    ASSERT_TRUE(KxJsonParse(bufferOf(text), tree));
    KxBuffer out;
    ASSERT_TRUE(KxJsonWrite(tree, out));
    EXPECT_EQ(textOf(out), text);
}

TEST(KxJsonWrite, ValuesTheMappingCannotCarry) {
    struct Case {
        KxVariant value;
        const char* text;
    };
    KxVariant intKey;
    intKey.setToDictionary();
    intKey.valueForKey(KxVariant(std::int32_t{1})) = std::int32_t{2};
    const Case cases[] = {
        {KxVariant(std::int64_t{5000000000}), "0\n"},
        {KxVariant(std::uint64_t{5000000000}), "0\n"},
        {KxVariant(std::int64_t{-7}), "-7\n"},
        {KxVariant(0.25f), "0.250\n"},
        {intKey, "{\n \"\" : 2\n}\n"},
    };
    for (const Case& c : cases) {
        KxBuffer out;
        ASSERT_TRUE(KxJsonWrite(c.value, out));
        EXPECT_EQ(textOf(out), c.text);
    }

    KxVariant bytes;
    bytes.setToBuffer();
    bytes.setBufferData("ab", 2);
    KxBuffer out = bufferOf("old text");
    EXPECT_FALSE(KxJsonWrite(bytes, out));
    EXPECT_EQ(out.length(), 0u);
    EXPECT_FALSE(KxJsonWrite(KxVariant(), out));

    KxBuffer readOnly = bufferOf("kept");
    readOnly.setReadOnly(true);
    EXPECT_FALSE(KxJsonWrite(KxVariant(std::int32_t{1}), readOnly));
    EXPECT_EQ(textOf(readOnly), "kept");
}

TEST(KxJsonParse, Cases) {
    KxVariant v;
    ASSERT_TRUE(KxJsonParse(bufferOf("[1, null, \"two\"]"), v));
    ASSERT_EQ(v.type(), KxVariant::TypeArray);
    ASSERT_EQ(v.count(), 2);
    EXPECT_EQ(v.itemAt(0).type(), KxVariant::TypeInt32);
    EXPECT_EQ(v.itemAt(0).toInt32(), 1);
    EXPECT_STREQ(v.itemAt(1).stringValue().c_str(), "two");

    ASSERT_TRUE(KxJsonParse(bufferOf("{\"gone\": null}"), v));
    EXPECT_EQ(v.type(), KxVariant::TypeDictionary);
    EXPECT_EQ(v.count(), 0);

    EXPECT_FALSE(KxJsonParse(bufferOf("null"), v));

    ASSERT_TRUE(KxJsonParse(bufferOf("// leading\n{\"a\": 1 /* inside */} // after\n"), v));
    EXPECT_EQ(v.valueForKey("a").toInt32(), 1);

    ASSERT_TRUE(KxJsonParse(bufferOf("2.5"), v));
    EXPECT_EQ(v.type(), KxVariant::TypeFloat);
    EXPECT_FLOAT_EQ(v.toFloat(), 2.5f);

    ASSERT_TRUE(KxJsonParse(bufferOf("\"caf\xC3\xA9\""), v));
    EXPECT_STREQ(v.stringValue().c_str(), "caf\xC3\xA9");
}

TEST(KxJsonParse, ErrorsLeaveAnEmptyDictionaryAndAMessage) {
    const char* inputs[] = {"", "{", "{\"a\": }", "[1, 2", "nul", "{\"a\" 1}", "\"unterminated"};
    for (const char* input : inputs) {
        KxVariant v(std::int32_t{5});
        KxString error;
        EXPECT_FALSE(KxJsonParse(bufferOf(input), v, &error)) << input;
        EXPECT_EQ(v.type(), KxVariant::TypeDictionary) << input;
        EXPECT_EQ(v.count(), 0) << input;
        EXPECT_FALSE(error.isEmpty()) << input;
    }
    KxVariant v;
    EXPECT_FALSE(KxJsonParse(KxBuffer(), v));
}

// Numbers outside 32 bits narrow as the variant's conversions do, instead of aborting the parse.
TEST(KxJsonParse, IntegersOutsideThirtyTwoBits) {
    KxVariant v;
    ASSERT_TRUE(KxJsonParse(bufferOf("{\"big\": 5000000000, \"neg\": -5000000000, \"crc\": 3421780262,"
                                     " \"min\": -2147483648, \"huge\": 18446744073709551615}"),
                            v));
    EXPECT_EQ(v.valueForKey("big").type(), KxVariant::TypeUInt32);
    EXPECT_EQ(v.valueForKey("big").toUInt32(), 0u);
    EXPECT_EQ(v.valueForKey("neg").type(), KxVariant::TypeInt32);
    EXPECT_EQ(v.valueForKey("neg").toInt32(), 0);
    EXPECT_EQ(v.valueForKey("crc").toUInt32(), 3421780262u);
    EXPECT_EQ(v.valueForKey("min").toInt32(), -2147483647 - 1);
    EXPECT_EQ(v.valueForKey("huge").toUInt32(), 0u);
}

// Reals beyond the float range saturate, so what is read always writes and reads back the same.
TEST(KxJson, RealsOutsideTheFloatRange) {
    KxVariant v;
    ASSERT_TRUE(KxJsonParse(bufferOf("[2.5e300, -1e39, 1e-50]"), v));
    EXPECT_EQ(v.itemAt(0).toFloat(), std::numeric_limits<float>::max());
    EXPECT_EQ(v.itemAt(1).toFloat(), -std::numeric_limits<float>::max());
    EXPECT_EQ(v.itemAt(2).toFloat(), 0.0f);
    KxBuffer out;
    ASSERT_TRUE(KxJsonWrite(v, out));
    EXPECT_EQ(textOf(out), "[ 3.40282e+38, -3.40282e+38, 0.0 ]\n");

    KxVariant special;
    special.setToArray();
    special.arrayValue()->append(KxVariant(std::numeric_limits<float>::infinity()));
    special.arrayValue()->append(KxVariant(std::numeric_limits<float>::quiet_NaN()));
    ASSERT_TRUE(KxJsonWrite(special, out));
    EXPECT_EQ(textOf(out), "[ 3.40282e+38 ]\n");
}

TEST(KxJsonParse, DeepNestingIsRefusedNotACrash) {
    std::string deep(100000, '[');
    KxVariant v;
    KxString error;
    EXPECT_FALSE(KxJsonParse(bufferOf(deep), v, &error));
    EXPECT_EQ(v.type(), KxVariant::TypeDictionary);
}

// A preset-sized tree written, read and written again is unchanged.
TEST(KxJson, LargeTreeRoundTrip) {
    KxVariant root;
    root.setToDictionary();
    for (int g = 0; g < 300; ++g) {
        KxString name;
        name.format("group%03d", g);
        KxVariant& group = root.valueForKey(name.c_str());
        group.setToDictionary();
        for (int p = 0; p < 12; ++p) {
            KxString key;
            key.format("param%d", p);
            switch (p % 4) {
            case 0:
                group.valueForKey(key.c_str()) = static_cast<float>(g * p) / 8.0f;
                break;
            case 1:
                group.valueForKey(key.c_str()) = std::int32_t{-g * p};
                break;
            case 2:
                group.valueForKey(key.c_str()) = (g + p) % 2 == 0;
                break;
            default:
                group.valueForKey(key.c_str()) = key;
            }
        }
        group.valueForKey("list") = stringArray({"a", "b", "c"});
    }
    KxBuffer first;
    ASSERT_TRUE(KxJsonWrite(root, first));
    KxVariant back;
    ASSERT_TRUE(KxJsonParse(first, back));
    EXPECT_EQ(back.count(), 300);
    KxBuffer second;
    ASSERT_TRUE(KxJsonWrite(back, second));
    EXPECT_EQ(textOf(first), textOf(second));
    EXPECT_EQ(back.valueForKey("group007").valueForKey("param4").toFloat(), 3.5f);
    EXPECT_EQ(back.valueForKey("group007").valueForKey("param1").toInt32(), -7);
}

} // namespace

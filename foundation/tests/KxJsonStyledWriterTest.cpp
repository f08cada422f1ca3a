#include "foundation/internal/KxJsonStyledWriter.h"

#include <gtest/gtest.h>

namespace {

TEST(KxJsonStyledWriter, RealsKeepSixDigitsAndOneTrailingZero) {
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
    nested.append(Json::Value(Json::objectValue));
    nested[0]["gain"] = 0.25;
    nested.append("text \"quoted\"\n");
    Json::Value& longArray = root["data"]["long"];
    longArray = Json::Value(Json::arrayValue);
    for (int i = 0; i < 12; ++i) {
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

} // namespace

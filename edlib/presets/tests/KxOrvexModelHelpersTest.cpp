/*
 * Checks the helper functions that presets rely on for block types, model names, parameter paths,
 * preset names and value coercion. Each test is a table of inputs and expected results run through
 * one or two functions, and the tests share no state. The block type tests belong together: a
 * category gives a type, a type and model give a device code, and a device code leads back to a
 * type. Several helpers write their result into the argument, so the tests hand them copies or
 * prefilled variables.
 */
#include "edlib/presets/KxOrvexModelHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(KxOrvexBlockTypes, CategoriesGiveBlockTypes) {
    // The flag moves category 1 from type 1 to 3 and category 2 from type 2 to 4, but leaves
    // category 13 at type 1. Categories without a rule of their own, such as 3 and 99, are decided
    // by trails: type 7 with it, type 0 without.
    struct Case {
        int category;
        bool trails;
        bool flag;
        int type;
    };
    const Case cases[] = {
        {0, false, false, -1}, {0, true, true, -1}, {1, false, false, 1}, {1, false, true, 3},
        {2, false, false, 2},  {2, true, true, 4},  {13, true, true, 1},  {15, false, false, 6},
        {16, true, false, 5},  {3, false, true, 0}, {3, true, false, 7},  {99, true, false, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KxOrvexBlockTypeForCategory(c.category, c.trails, c.flag), c.type) << c.category;
    }
}

TEST(KxOrvexBlockTypes, DeviceBlockCodesFollowTypeAndModel) {
    // Types 1 to 4 and 6 fix the code alone, while 5, 7 and 0 also look at the model. A numbered
    // model outside the known range, such as "QS2_FXLoopMono5" or "QS2_ReturnMono9", falls back to
    // code 1. "QS2_ImpulseResponse1024Long" still gives 19, so here the name is matched by its
    // beginning. Type 42 is handled like type 0.
    struct Case {
        int type;
        const char* model;
        bool flag;
        int code;
    };
    const Case cases[] = {
        {1, "QS2_Anything", false, 17},
        {2, "", false, 15},
        {3, "", true, 18},
        {4, "", false, 16},
        {5, "QS2_ImpulseResponse1024", false, 19},
        {5, "QS2_ImpulseResponse1024", true, 21},
        {5, "QS2_ImpulseResponse1024Long", false, 19},
        {5, "QS2_ImpulseResponse2048", true, 20},
        {5, "QS2_ImpulseResponse512", false, 1},
        {6, "", false, 22},
        {7, "QS2_FXLoopMono1", false, 9},
        {7, "QS2_FXLoopMono4", false, 12},
        {7, "QS2_FXLoopStereo1_2", false, 13},
        {7, "QS2_FXLoopStereo3_4", false, 14},
        {7, "QS2_FXLoopMono5", false, 1},
        {7, "QS2_DelayTape", false, 8},
        {7, "QS2_FX", false, 8},
        {0, "QS2_ReturnMono1", false, 2},
        {0, "QS2_ReturnMono4", false, 5},
        {0, "QS2_ReturnStereo1_2", false, 6},
        {0, "QS2_ReturnStereo3_4", false, 7},
        {0, "QS2_ReturnMono9", false, 1},
        {0, "QS2_GainBoost", false, 1},
        {42, "QS2_ReturnMono2", false, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KxOrvexDeviceBlockCode(c.type, c.model, c.flag), c.code) << c.type << " " << c.model;
    }
}

TEST(KxOrvexBlockTypes, DeviceCodesGiveBlockTypesBack) {
    // The way back loses information. Codes 8 to 14 all give type 7 and 19 to 21 all give type 5,
    // while the fallback code 1 gives type 0 even when it came from a type 5 or 7 block.
    const int expected[] = {0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 2, 4, 1, 3, 5, 5, 5, 6, 0};
    for (int code = 0; code < 24; ++code) {
        EXPECT_EQ(KxOrvexBlockTypeForDeviceCode(code), expected[code]) << code;
    }
    EXPECT_EQ(KxOrvexBlockTypeForDeviceCode(-1), 0);
    EXPECT_EQ(KxOrvexImpulseResponseSize("QS2_ImpulseResponse1024"), 1);
    EXPECT_EQ(KxOrvexImpulseResponseSize("QS2_ImpulseResponse2048"), 2);
    // Unlike the device code, the size wants the exact model name, so one extra letter gives 0.
    EXPECT_EQ(KxOrvexImpulseResponseSize("QS2_ImpulseResponse1024x"), 0);
}

TEST(KxOrvexModelNames, ChannelSuffixes) {
    // The suffix is cut from the string passed in. The result is true just for "Stereo"; a "Mono"
    // suffix and a missing suffix both give false, and only the changed string tells them apart.
    // The name with a two-byte letter shows that the cut leaves the bytes before the suffix alone.
    struct Strip {
        const char* name;
        const char* stripped;
        bool stereo;
    };
    const Strip strips[] = {
        {"QS2_ChorusStereo", "QS2_Chorus", true},
        {"QS2_ChorusMono", "QS2_Chorus", false},
        {"Stereo", "", true},
        {"Mono", "", false},
        {"QS2_Chorus", "QS2_Chorus", false},
        {"", "", false},
        {"QS2_Ch\xC3\xA9Mono", "QS2_Ch\xC3\xA9", false},
    };
    for (const Strip& s : strips) {
        KxString name(s.name);
        EXPECT_EQ(KxOrvexStripChannelSuffix(name), s.stereo) << s.name;
        EXPECT_STREQ(name.c_str(), s.stripped) << s.name;
    }

    // The wanted channel form counts only when the model has both. With one form available that
    // one is used, so a mono-only model stays mono even if stereo is wanted, and with neither the
    // name is returned unchanged.
    struct Add {
        bool mono;
        bool stereo;
        bool wanted;
        const char* result;
    };
    const Add adds[] = {
        {true, true, true, "QS2_ChorusStereo"},   {true, true, false, "QS2_ChorusMono"},
        {true, false, true, "QS2_ChorusMono"},    {true, false, false, "QS2_ChorusMono"},
        {false, true, false, "QS2_ChorusStereo"}, {false, true, true, "QS2_ChorusStereo"},
        {false, false, true, "QS2_Chorus"},
    };
    for (const Add& a : adds) {
        EXPECT_STREQ(KxOrvexModelWithChannelSuffix("QS2_Chorus", a.mono, a.stereo, a.wanted).c_str(),
                     a.result);
    }
}

TEST(KxOrvexModelNames, ExtraPropertiesAndSplitTypes) {
    // Ids start at 0 for each block type, so 0 means "@mic" for types 2 and 4 but "@trails" for
    // type 7. An id has no meaning without its type.
    EXPECT_EQ(KxOrvexBlockExtraParamId("@mic", 2), 0);
    EXPECT_EQ(KxOrvexBlockExtraParamId("@mic", 4), 0);
    EXPECT_EQ(KxOrvexBlockExtraParamId("@mic", 7), -1);
    EXPECT_EQ(KxOrvexBlockExtraParamId("@trails", 7), 0);
    EXPECT_EQ(KxOrvexBlockExtraParamId("@trails", 2), -1);
    EXPECT_STREQ(KxOrvexBlockExtraParamName(0, 4), "@mic");
    EXPECT_STREQ(KxOrvexBlockExtraParamName(0, 7), "@trails");
    EXPECT_EQ(KxOrvexBlockExtraParamName(1, 2), nullptr);
    EXPECT_EQ(KxOrvexBlockExtraParamName(0, 0), nullptr);

    EXPECT_EQ(KxOrvexSplitTypeIndex("QS2_AppDSPFlowSplitY"), 0);
    EXPECT_EQ(KxOrvexSplitTypeIndex("QS2_AppDSPFlowSplitAB"), 1);
    EXPECT_EQ(KxOrvexSplitTypeIndex("QS2_AppDSPFlowSplitXOver"), 2);
    // An unknown split model gives 0, the same as "QS2_AppDSPFlowSplitY", so 0 does not prove that
    // the model was recognised.
    EXPECT_EQ(KxOrvexSplitTypeIndex("QS2_AppDSPFlowSplitXOver2"), 0);
}

TEST(KxOrvexParamPaths, SplitIntoDspGroupAndParam) {
    // A leading "dsp" segment goes into the number and is not returned as text; other first
    // segments stay and the number is -1. One digit is read, so "dsp12" gives 1, and "dspX" gives
    // -1 while its group and parameter are still split off. Segments after the third text are
    // dropped.
    struct Case {
        const char* path;
        int dsp;
        const char* first;
        const char* second;
        const char* third;
    };
    const Case cases[] = {
        {"dsp1.block2.Drive", 1, "block2", "Drive", ""},
        {"dsp0.block2.Drive.@min.extra", 0, "block2", "Drive", "@min"},
        {"dsp12.split.Mix", 1, "split", "Mix", ""},
        {"global.@tempo", -1, "global", "@tempo", ""},
        {"global_device.SnapshotMode", -1, "global_device", "SnapshotMode", ""},
        {"snapshot1.controllers.dsp0.x", -1, "snapshot1", "controllers", "dsp0"},
        {"dsp", -1, "", "", ""},
        {"dspX.block1.Level", -1, "block1", "Level", ""},
        {"", -1, "", "", ""},
        {"global", -1, "global", "", ""},
    };
    for (const Case& c : cases) {
        // Values no case expects, so an output that is not written shows up, also for the empty
        // path.
        int dsp = 7;
        KxString first("x"), second("x"), third("x");
        KxOrvexSplitParamPath(c.path, dsp, first, second, third);
        EXPECT_EQ(dsp, c.dsp) << c.path;
        EXPECT_STREQ(first.c_str(), c.first) << c.path;
        EXPECT_STREQ(second.c_str(), c.second) << c.path;
        EXPECT_STREQ(third.c_str(), c.third) << c.path;
    }

    KxString rest("a.b.c");
    KxString head;
    // The separator belongs to neither part. Without one, the whole text moves to the head and the
    // rest ends up empty, which lets a caller loop until nothing is left.
    KxStringTakeHead(head, rest, u'.');
    EXPECT_STREQ(head.c_str(), "a");
    EXPECT_STREQ(rest.c_str(), "b.c");
    rest = "abc";
    KxStringTakeHead(head, rest, u'.');
    EXPECT_STREQ(head.c_str(), "abc");
    EXPECT_TRUE(rest.isEmpty());
}

TEST(KxOrvexPresetNames, SanitiserKeepsWhatTheDeviceShows) {
    struct Case {
        const char* name;
        int maximum;
        const char* result;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows; "\x80cd"
    // in one piece would be read as a single, oversized escape.
    const Case cases[] = {
        {"Clean Tone 42", -1, "Clean Tone 42"},
        {"a/b\\c|d~e`f<g>h[i]j{k}l", -1, "a?b?c?d?e?f?g?h?i?j?k?l"},
        {"tab\there\x7F", -1, "tab?here?"},
        {"caf\xC3\xA9!", -1, "caf?!"},
        {"\xE2\x82\xAC"
         "5",
         -1, "?5"},
        {"\xF0\x9F\x8E\xB8go", -1, "?go"},
        {"ab\x80"
         "cd",
         -1, "ab"},
        {"ab\xFE"
         "cd",
         -1, "ab"},
        {"ab\xFF", -1, "ab"},
        {"Long preset name", 4, "Long"},
        {"\xC3\xA9\xC3\xA9xyz", 3, "??x"},
        {"abc", 0, ""},
        {"cut\xE2\x82", -1, "cut?"},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(KxOrvexSanitizePresetName(c.name, c.maximum).c_str(), c.result) << c.name;
    }
}

TEST(KxOrvexCoercion, ValuesOfEveryKind) {
    KxVariant value(-2.5f);
    KxOrvexCoerceValue(value, 0);
    EXPECT_EQ(value.type(), KxVariant::TypeInt32);
    // Halves round away from zero: -2.5 gives -3 here and 2.5 gives 3 below.
    EXPECT_EQ(value.toInt32(), -3);

    struct ToInt {
        KxVariant in;
        std::int32_t out;
    };
    // Out-of-range floats stop at the integer limits and NaN gives 0, so the result never depends
    // on an undefined cast. Text is not parsed: "12" gives 0.
    const ToInt toInt[] = {
        {KxVariant(2.5f), 3},
        {KxVariant(2.49f), 2},
        {KxVariant(-0.4f), 0},
        {KxVariant(true), 1},
        {KxVariant(false), 0},
        {KxVariant("12"), 0},
        {KxVariant(), 0},
        {KxVariant(3.0e10f), INT32_MAX},
        {KxVariant(-3.0e10f), INT32_MIN},
        {KxVariant(std::nanf("")), 0},
    };
    for (const ToInt& c : toInt) {
        // Coercion works in place, hence the copy of the constant case.
        KxVariant v = c.in;
        KxOrvexCoerceValue(v, 0);
        EXPECT_EQ(v.type(), KxVariant::TypeInt32);
        EXPECT_EQ(v.toInt32(), c.out);
    }
    KxVariant wide(static_cast<std::uint16_t>(7));
    KxOrvexCoerceValue(wide, 0);
    EXPECT_EQ(wide.type(), KxVariant::TypeUInt16) << "integers stay as they are";

    struct ToFloat {
        KxVariant in;
        float out;
    };
    const ToFloat toFloat[] = {
        {KxVariant(static_cast<std::int32_t>(-4)), -4.0f},
        {KxVariant(static_cast<std::uint8_t>(9)), 9.0f},
        {KxVariant(0.25f), 0.25f},
        {KxVariant(true), 1.0f},
        {KxVariant("3.5"), 0.0f},
        {KxVariant(), 0.0f},
    };
    for (const ToFloat& c : toFloat) {
        KxVariant v = c.in;
        KxOrvexCoerceValue(v, 1);
        EXPECT_EQ(v.type(), KxVariant::TypeFloat);
        // Exact comparison holds because each of these values has an exact float form.
        EXPECT_EQ(v.toFloat(), c.out);
    }

    struct ToBool {
        KxVariant in;
        bool out;
    };
    // The test is for non-zero in the value's own type: 0.1 is true, so it is not cut to an
    // integer first. Text is false whatever it says.
    const ToBool toBool[] = {
        {KxVariant(static_cast<std::int32_t>(0)), false},
        {KxVariant(static_cast<std::int64_t>(-5)), true},
        {KxVariant(static_cast<std::uint64_t>(UINT64_MAX)), true},
        {KxVariant(0.0f), false},
        {KxVariant(0.1f), true},
        {KxVariant(true), true},
        {KxVariant("yes"), false},
    };
    for (const ToBool& c : toBool) {
        KxVariant v = c.in;
        KxOrvexCoerceValue(v, 2);
        EXPECT_EQ(v.type(), KxVariant::TypeBool);
        EXPECT_EQ(v.toBool(), c.out);
    }

    KxVariant other(1.5f);
    KxOrvexCoerceValue(other, 3);
    EXPECT_EQ(other.type(), KxVariant::TypeInt32);
    // Kind 3 is not known and gives integer 0 instead of the 2 that rounding 1.5 would give.
    EXPECT_EQ(other.toInt32(), 0);
}

} // namespace

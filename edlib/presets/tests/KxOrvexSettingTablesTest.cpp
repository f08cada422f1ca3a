#include "edlib/presets/KxOrvexSettingTables.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(KxOrvexDeviceSettings, NamesIdsTypesAndDefaults) {
    struct Case {
        const char* name;
        std::uint16_t id;
        int type;
        KxVariant value;
    };
    const Case cases[] = {
        {"PresetNumbering", 27, 2, KxVariant(false)},
        {"@tempo", 15, 1, KxVariant(120.0f)},
        {"GlobalTempo", 14, 0, KxVariant(static_cast<std::int32_t>(0))},
        {"@pellane_volumeknob", 35, 1, KxVariant(10.0f)},
        {"@pellane_toneknob", 36, 1, KxVariant(-0.1f)},
        {"@pellane_customtuning", 38, 2, KxVariant(false)},
        {"@pellane_str6tuning", 44, 0, KxVariant(static_cast<std::int32_t>(0))},
        {"SnapshotMode", 73, 0, KxVariant(static_cast<std::int32_t>(0))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KxOrvexDeviceSettingId(c.name), c.id) << c.name;
        EXPECT_STREQ(KxOrvexDeviceSettingName(c.id), c.name);
        EXPECT_EQ(KxOrvexDeviceSettingType(c.name), c.type) << c.name;
        KxVariant value;
        EXPECT_TRUE(KxOrvexDeviceSettingDefault(c.name, value));
        EXPECT_EQ(value.type(), c.value.type()) << c.name;
        EXPECT_EQ(value.compare(c.value), 0) << c.name;
    }
    KxVariant value(1.0f);
    EXPECT_FALSE(KxOrvexDeviceSettingDefault("tempo", value));
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(KxOrvexDeviceSettingId("tempo"), 85);
    EXPECT_EQ(KxOrvexDeviceSettingId(nullptr), 85);
    EXPECT_EQ(KxOrvexDeviceSettingType("@TEMPO"), -1);
    EXPECT_EQ(KxOrvexDeviceSettingName(85), nullptr);
    EXPECT_EQ(KxOrvexDeviceSettingName(16), nullptr);
}

TEST(KxOrvexGlobalParams, TableInOrder) {
    const char* const names[] = {"@tempo",
                                 "@pellane_model",
                                 "@pellane_volumeknob",
                                 "@pellane_toneknob",
                                 "@pellane_lockctrls",
                                 "@pellane_customtuning",
                                 "@pellane_str1tuning",
                                 "@pellane_str2tuning",
                                 "@pellane_str3tuning",
                                 "@pellane_str4tuning",
                                 "@pellane_str5tuning",
                                 "@pellane_str6tuning",
                                 "@pellane_magmode",
                                 "@guitarinputZ"};
    const std::uint16_t ids[] = {16, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 30};
    ASSERT_EQ(KxOrvexGlobalParamCount(), 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_STREQ(KxOrvexGlobalParamNameAt(i), names[i]);
        EXPECT_EQ(KxOrvexGlobalParamIdAt(i), ids[i]);
        EXPECT_EQ(KxOrvexGlobalParamId(names[i]), ids[i]);
        EXPECT_STREQ(KxOrvexGlobalParamName(ids[i]), names[i]);
    }
    EXPECT_EQ(KxOrvexGlobalParamIdAt(14), 85);
    EXPECT_EQ(KxOrvexGlobalParamIdAt(-1), 85);
    EXPECT_EQ(KxOrvexGlobalParamNameAt(-1), nullptr);
    EXPECT_EQ(KxOrvexGlobalParamNameAt(14), nullptr);
    EXPECT_EQ(KxOrvexGlobalParamId("GlobalTempo"), 85);
    EXPECT_EQ(KxOrvexGlobalParamName(15), nullptr);
}

TEST(KxOrvexGlobalParams, EqTable) {
    const char* const names[] = {"EQLowFreq", "EQLowQ",     "EQLowGain", "EQMidFreq",  "EQMidQ",
                                 "EQMidGain", "EQHighFreq", "EQHighQ",   "EQHighGain", "EQLowCut",
                                 "EQHighCut", "EQLevel",    "EQApply",   "EQBypass"};
    for (int id = 0; id < 14; ++id) {
        EXPECT_STREQ(KxOrvexGlobalEqParamName(id), names[id]);
        EXPECT_EQ(KxOrvexGlobalEqParamId(names[id]), id);
    }
    EXPECT_EQ(KxOrvexGlobalEqParamName(14), nullptr);
    EXPECT_EQ(KxOrvexGlobalEqParamName(-1), nullptr);
    EXPECT_EQ(KxOrvexGlobalEqParamId("EQGain"), -1);
}

TEST(KxOrvexGlobalParams, InputsTheyApplyTo) {
    struct Case {
        std::uint16_t id;
        std::uint32_t source;
        bool applies;
    };
    const Case cases[] = {
        {30, 1, true}, {30, 2, true}, {30, 3, false}, {30, 4, false}, {45, 1, true},  {45, 2, false},
        {45, 4, true}, {55, 5, true}, {50, 0, false}, {56, 1, false}, {16, 1, false}, {44, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KxOrvexGlobalParamAppliesToInput(c.id, c.source), c.applies) << c.id << " " << c.source;
    }
}

} // namespace

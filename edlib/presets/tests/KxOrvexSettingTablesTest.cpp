/*
 * Checks the lookup tables for device settings, global parameters and EQ parameters, each with its
 * own numbering. Names are turned into ids and ids back into names, so a row that is wrong in one
 * direction shows up. The same name can differ between tables: @tempo is 15 as a device setting
 * and 16 as a global parameter. An unknown name gives 85 in the first two tables and -1 in the EQ
 * table, while an unknown id gives a null name.
 */
#include "edlib/presets/KxOrvexSettingTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Type codes follow the kind of the default: 0 goes with a 32-bit integer, 1 with a float and 2
// with a boolean.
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
        // The type is checked apart from the value, so an integer 0 can't pass for false, whatever
        // compare makes of mixed types.
        EXPECT_EQ(value.type(), c.value.type()) << c.name;
        EXPECT_EQ(value.compare(c.value), 0) << c.name;
    }
    // Starts non-null, so the null after the failed lookup proves that the output was cleared.
    KxVariant value(1.0f);
    EXPECT_FALSE(KxOrvexDeviceSettingDefault("tempo", value));
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(KxOrvexDeviceSettingId("tempo"), 85);
    EXPECT_EQ(KxOrvexDeviceSettingId(nullptr), 85);
    EXPECT_EQ(KxOrvexDeviceSettingType("@TEMPO"), -1);
    EXPECT_EQ(KxOrvexDeviceSettingName(85), nullptr);
    EXPECT_EQ(KxOrvexDeviceSettingName(16), nullptr);
}

// Each row's id and name lead to each other, and no id or name is in two rows.
TEST(KxOrvexGlobalParams, IdsAndNamesRoundTripAndAreUnique) {
    ASSERT_EQ(KxOrvexGlobalParamCount(), 14);
    std::set<std::uint16_t> ids;
    std::set<std::string> names;
    for (int i = 0; i < KxOrvexGlobalParamCount(); ++i) {
        const char* name = KxOrvexGlobalParamNameAt(i);
        // Has to stop on null, because the name goes into a std::string below, which can't be
        // built from a null pointer.
        ASSERT_NE(name, nullptr) << i;
        const std::uint16_t id = KxOrvexGlobalParamIdAt(i);
        EXPECT_NE(id, 85) << name;
        EXPECT_EQ(KxOrvexGlobalParamId(name), id) << name;
        EXPECT_STREQ(KxOrvexGlobalParamName(id), name);
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    // With 14 rows the last index is 13, so 14 and -1 are the nearest misses on either side.
    EXPECT_EQ(KxOrvexGlobalParamIdAt(14), 85);
    EXPECT_EQ(KxOrvexGlobalParamIdAt(-1), 85);
    EXPECT_EQ(KxOrvexGlobalParamNameAt(-1), nullptr);
    EXPECT_EQ(KxOrvexGlobalParamNameAt(14), nullptr);
    // GlobalTempo and 15 are a valid name and id among the device settings, but not here.
    EXPECT_EQ(KxOrvexGlobalParamId("GlobalTempo"), 85);
    EXPECT_EQ(KxOrvexGlobalParamName(15), nullptr);
}

// The ids the device blob's global references and the input rules rely on.
TEST(KxOrvexGlobalParams, IdsOthersRelyOn) {
    const struct {
        const char* name;
        std::uint16_t id;
    } cases[] = {{"@tempo", 16},
                 {"@guitarinputZ", 30},
                 {"@pellane_model", 45},
                 {"@pellane_str6tuning", 55},
                 {"@pellane_magmode", 56}};
    for (const auto& c : cases) {
        EXPECT_EQ(KxOrvexGlobalParamId(c.name), c.id) << c.name;
    }
}

TEST(KxOrvexGlobalParams, EqTable) {
    const char* const names[] = {"EQLowFreq", "EQLowQ",     "EQLowGain", "EQMidFreq",  "EQMidQ",
                                 "EQMidGain", "EQHighFreq", "EQHighQ",   "EQHighGain", "EQLowCut",
                                 "EQHighCut", "EQLevel",    "EQApply",   "EQBypass"};
    // An EQ id is the row's position, 0 to 13, so moving a row changes ids.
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
    // The answer depends on id and source together: 30 applies to sources 1 and 2, 45 to 1 and 4
    // but not 2. Ids 44 and 56, the neighbours of 45 and 55, are refused for source 1.
    const Case cases[] = {
        {30, 1, true}, {30, 2, true}, {30, 3, false}, {30, 4, false}, {45, 1, true},  {45, 2, false},
        {45, 4, true}, {55, 5, true}, {50, 0, false}, {56, 1, false}, {16, 1, false}, {44, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KxOrvexGlobalParamAppliesToInput(c.id, c.source), c.applies) << c.id << " " << c.source;
    }
}

} // namespace

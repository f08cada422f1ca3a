/*
 * Runs presets against a set of model definitions and checks what those definitions decide: the
 * defaults a group starts with, the type of a value, and whether a validated read or write is
 * clamped, converted or refused. A group reaches its definitions through its "@model" entry, so
 * many cases pair a group that has one with a group that lacks it. Tests that call
 * m_models.reset() do so last, because every later lookup in that test then runs without
 * definitions. The final two tests need no models: they cover the search for an input block and
 * the copying of top-level parameters.
 */
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/tests/KxOrvexTestModels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint32_t kDevice = 0x210001;

// The group's parameters as "key=value" in order, values as text.
std::string paramsOf(const KxOrvexPreset& preset, std::int32_t dsp, const char* group) {
    std::string out;
    const KxEdLibParamGroup* found = preset.group(dsp, group);
    // The marker keeps an absent group apart from an existing group without parameters, which
    // gives an empty string.
    if (found == nullptr) {
        return "<none>";
    }
    KxVariant key, value;
    for (int i = 0; found->paramAt(i, key, value); ++i) {
        // The key is wrapped in std::string so that + joins text; adding "=" to a bare character
        // pointer would not compile.
        out += (i > 0 ? " " : "") + std::string(key.toString().c_str()) + "=" + value.toString().c_str();
    }
    return out;
}

using KxOrvexPresetModels = KxOrvexWithModels;

TEST_F(KxOrvexPresetModels, InitGroupReplacesStaleParamsByTheModelDefaults) {
    KxOrvexPreset preset(kDevice, 1);
    ASSERT_TRUE(preset.setParamValue(0, "block2", "Stale", 1, true));
    ASSERT_TRUE(preset.setParamValue(0, "block2", "@model", "QS2_Old", true));
    // Cleared after the setup writes, so that the isDirty() check below can only be satisfied by
    // initGroupWithModel itself.
    preset.setDirty(false);
    preset.initGroupWithModel(0, "block2", "QS2_Fuzzlet");
    // Both "Stale" and the old "@model" value must be gone. The comparison covers order too:
    // "@model" comes first, then the defaults.
    EXPECT_EQ(paramsOf(preset, 0, "block2"),
              "@model=QS2_Fuzzlet Gain=5.000000 Level=50 Bright=false Voice=warm @position=0");
    EXPECT_TRUE(preset.isDirty());

    preset.initGroupWithModel(1, "cab0", "QS2_CabBoxy12");
    EXPECT_EQ(paramsOf(preset, 1, "cab0"), "@model=QS2_CabBoxy12 @mic=0 Distance=1.000000");

    preset.initGroupWithModel(-1, "controller", "");
    EXPECT_EQ(paramsOf(preset, -1, "controller"), "");
    preset.initGroupWithModel(0, "block2", "");
    EXPECT_EQ(paramsOf(preset, 0, "block2"), "");
    // A model without a definition is still recorded under "@model", just with no defaults after
    // it.
    preset.initGroupWithModel(1, "block3", "QS2_Unknown");
    EXPECT_EQ(paramsOf(preset, 1, "block3"), "@model=QS2_Unknown");
    preset.initGroupWithModel(-1, "global", "@global_params");
    EXPECT_EQ(paramsOf(preset, -1, "global"),
              "@model=@global_params @tempo=120.000000 @guitarinputZ=3 @pellane_model=0");

    // Without definitions even a model that worked above behaves like the unknown one: only its
    // name is stored.
    m_models.reset();
    preset.initGroupWithModel(0, "block2", "QS2_Fuzzlet");
    EXPECT_EQ(paramsOf(preset, 0, "block2"), "@model=QS2_Fuzzlet");
}

TEST_F(KxOrvexPresetModels, DefaultsAndValueTypesComeFromTheGroupModel) {
    KxOrvexPreset preset(kDevice, 1);
    preset.initGroupWithModel(0, "block1", "QS2_Fuzzlet");
    ASSERT_TRUE(preset.setParamValue(1, "block1", "Gain", 3.0f, true)); // a group without "@model"

    struct Case {
        std::int32_t dsp;
        const char* group;
        const char* param;
        const char* defaultValue; // null: no default
        // In the table 0 goes with an integer default, 1 with a float, 2 with a bool and 3 with
        // text. 1 is also the answer when no definition is found.
        std::uint32_t type;
    };
    // "Gain" on DSP 1 is stored but its group names no model, so it has no default. The "global"
    // rows need no setup in this test and give defaults for DSP -1 and 0 alike.
    const Case cases[] = {
        {0, "block1", "Gain", "5.000000", 1},      {0, "block1", "Level", "50", 0},
        {0, "block1", "Bright", "false", 2},       {0, "block1", "Voice", "warm", 3},
        {0, "block1", "Missing", nullptr, 1},      {1, "block1", "Gain", nullptr, 1},
        {-1, "global", "@tempo", "120.000000", 1}, {0, "global", "@guitarinputZ", "3", 0},
        {-1, "nothing", "Gain", nullptr, 1},
    };
    for (const Case& c : cases) {
        // Starts non-null so that a failed lookup is seen to clear it: the text must turn from "7"
        // into "".
        KxVariant value(7);
        const bool found = preset.getParamDefault(c.dsp, c.group, c.param, value);
        EXPECT_EQ(found, c.defaultValue != nullptr) << c.group << "." << c.param;
        EXPECT_STREQ(value.toString().c_str(), c.defaultValue ? c.defaultValue : "") << c.param;
        EXPECT_EQ(preset.getParamValueType(c.dsp, c.group, c.param), c.type) << c.group << "." << c.param;
    }
    m_models.reset();
    KxVariant value;
    EXPECT_FALSE(preset.getParamDefault(0, "block1", "Gain", value));
    // "Level" is used because its type was 0 above, so the change to 1 shows the fallback; "Gain"
    // would give 1 either way.
    EXPECT_EQ(preset.getParamValueType(0, "block1", "Level"), 1u);
}

TEST_F(KxOrvexPresetModels, ValidatedWritesCoerceOrRefuse) {
    struct Case {
        std::int32_t dsp;
        const char* group;
        const char* param;
        KxVariant value;
        bool written;
        const char* stored; // text of the stored value afterwards, null: absent
    };
    // Numbers are converted, then held in range: for "Level" 7.5 is stored as 8, -7.5 as 0 and 250
    // as 100. 1 << 40 is refused instead of clamped, and so is the text "60"; both leave the
    // default 50 in place.
    const Case cases[] = {
        {0, "block1", "Gain", KxVariant(12.5f), true, "10.000000"},
        {0, "block1", "Gain", KxVariant(-1), true, "0.000000"},
        {0, "block1", "Level", KxVariant(7.5f), true, "8"},
        {0, "block1", "Level", KxVariant(-7.5f), true, "0"},
        {0, "block1", "Level", KxVariant(250u), true, "100"},
        {0, "block1", "Level", KxVariant(static_cast<std::uint64_t>(1) << 40), false, "50"},
        {0, "block1", "Level", KxVariant("60"), false, "50"},
        {0, "block1", "Bright", KxVariant(3), true, "true"},
        {0, "block1", "Voice", KxVariant(42), true, "42"},
        {0, "block1", "Undefined", KxVariant(1), false, nullptr},
        {1, "block1", "Gain", KxVariant(1.0f), false, nullptr},
        {-1, "global", "@tempo", KxVariant(500.0f), true, "240.000000"},
        {-1, "global", "@guitarinputZ", KxVariant(9), true, "7"},
    };
    for (const Case& c : cases) {
        // A new preset for each case makes "50" after a refused write the untouched default, not a
        // leftover of an earlier case.
        KxOrvexPreset preset(kDevice, 1);
        preset.initGroupWithModel(0, "block1", "QS2_Fuzzlet");
        // Creates the DSP 1 group without "@model", so the refused "Gain" write there is due to
        // the missing model and not to a missing group.
        ASSERT_TRUE(preset.setParamValue(1, "block1", "@path", 0, true));
        EXPECT_EQ(preset.setValidatedParamValue(c.dsp, c.group, c.param, c.value, true), c.written)
            << c.param;
        KxVariant stored;
        EXPECT_EQ(preset.getParamValue(c.dsp, c.group, c.param, stored), c.stored != nullptr) << c.param;
        EXPECT_STREQ(stored.toString().c_str(), c.stored ? c.stored : "") << c.param;
    }
}

TEST_F(KxOrvexPresetModels, ValidatedReadsCoerceTheStoredValue) {
    KxOrvexPreset preset(kDevice, 1);
    preset.initGroupWithModel(0, "block1", "QS2_Fuzzlet");
    // The plain setter does not validate, which is how out-of-range and wrongly typed values get
    // into the preset for the reads below.
    ASSERT_TRUE(preset.setParamValue(0, "block1", "Gain", 42.0f, false));
    ASSERT_TRUE(preset.setParamValue(0, "block1", "Level", "loud", false));
    ASSERT_TRUE(preset.setParamValue(0, "block1", "Extra", 1, true));
    ASSERT_TRUE(preset.setParamValue(-1, "global", "@tempo", 10.0f, true));
    ASSERT_TRUE(preset.setParamValue(1, "block1", "Gain", 42.0f, true));

    KxVariant value;
    EXPECT_TRUE(preset.getValidatedParamValue(0, "block1", "Gain", value));
    EXPECT_EQ(value.toFloat(), 10.0f);
    // Text cannot be coerced to the integer "Level". The failed read must also null the output,
    // which still holds 10 from the call before.
    EXPECT_FALSE(preset.getValidatedParamValue(0, "block1", "Level", value));
    EXPECT_TRUE(value.isNull());
    // "Extra" is stored but not defined by the model, while "Absent" is not stored at all; both
    // reads fail.
    EXPECT_FALSE(preset.getValidatedParamValue(0, "block1", "Extra", value));
    EXPECT_FALSE(preset.getValidatedParamValue(0, "block1", "Absent", value));
    EXPECT_TRUE(preset.getValidatedParamValue(-1, "global", "@tempo", value));
    EXPECT_EQ(value.toFloat(), 30.0f);
    // The value 42 is there, but its group has no "@model", so it cannot be validated.
    EXPECT_FALSE(preset.getValidatedParamValue(1, "block1", "Gain", value));

    // Without definitions values pass through, but a group still needs a model.
    m_models.reset();
    EXPECT_TRUE(preset.getValidatedParamValue(0, "block1", "Gain", value));
    // The earlier read returned 10 for the same entry, so this also shows that a validated read
    // leaves the stored value alone.
    EXPECT_EQ(value.toFloat(), 42.0f);
    EXPECT_TRUE(preset.setValidatedParamValue(0, "block1", "Gain", 99.0f, false));
    EXPECT_TRUE(preset.getParamValue(0, "block1", "Gain", value));
    EXPECT_EQ(value.toFloat(), 99.0f);
    EXPECT_FALSE(preset.getValidatedParamValue(1, "block1", "Gain", value));
    EXPECT_FALSE(preset.setValidatedParamValue(1, "block1", "Gain", 1.0f, true));
}

TEST_F(KxOrvexPresetModels, GroupsForModelsAndPopulation) {
    KxString model;
    EXPECT_TRUE(KxOrvexModelForGroup(-1, "global", model));
    EXPECT_STREQ(model.c_str(), "@global_params");
    // A failed call must leave the string as it was, unlike getParamDefault, which clears its
    // output.
    model = "kept";
    EXPECT_FALSE(KxOrvexModelForGroup(0, "global", model));
    EXPECT_FALSE(KxOrvexModelForGroup(-1, "block1", model));
    EXPECT_STREQ(model.c_str(), "kept");

    KxOrvexPreset preset(kDevice, 1);
    EXPECT_FALSE(preset.isGroupPopulated(-1, "controller"));
    ASSERT_TRUE(preset.addGroup(-1, "controller"));
    // Existing is not enough: a group counts as populated once it holds a parameter.
    EXPECT_FALSE(preset.isGroupPopulated(-1, "controller"));
    ASSERT_TRUE(preset.setParamValue(-1, "controller", "dsp0.block1.Gain.@controller", 1u, true));
    EXPECT_TRUE(preset.isGroupPopulated(-1, "controller"));
}

TEST(KxOrvexInputBlocks, FirstInputThatTheParameterAppliesTo) {
    struct Case {
        std::uint32_t sources[4]; // DSP 0 inputA, inputB, DSP 1 inputA, inputB; 0 = absent
        std::uint16_t id;
        std::int32_t dsp;
        const char* group;
    };
    // The search runs through DSP 0 inputA and inputB, then DSP 1. For id 30, {3, 2, 1, 1} skips
    // source 3 and stops at source 2, DSP 0 inputB. For id 45, {2, 2, 5, 4} passes both 2s and
    // stops at 5, DSP 1 inputA. With no inputs the answer is DSP 0 inputA.
    const Case cases[] = {
        {{0, 0, 0, 1}, 30, 1, "inputB"}, {{3, 2, 1, 1}, 30, 0, "inputB"}, {{0, 0, 0, 0}, 30, 0, "inputA"},
        {{3, 3, 3, 3}, 45, 0, "inputA"}, {{2, 2, 5, 4}, 45, 1, "inputA"}, {{1, 1, 1, 1}, 56, 0, "inputA"},
        {{3, 3, 2, 3}, 30, 1, "inputA"},
    };
    const char* const groups[] = {"inputA", "inputB"};
    for (const Case& c : cases) {
        KxOrvexPreset preset(kDevice, 1);
        for (int i = 0; i < 4; ++i) {
            if (c.sources[i] != 0) {
                // i / 2 gives the DSP and i % 2 the input, so i = 3 is DSP 1 inputB.
                ASSERT_TRUE(preset.setParamValue(i / 2, groups[i % 2], "@input", c.sources[i], true));
            }
        }
        // Neither 9 nor "x" is a possible answer, so the call has to write both outputs even when
        // no input matches.
        std::int32_t dsp = 9;
        KxString group("x");
        preset.findInputBlock(c.id, dsp, group);
        EXPECT_EQ(dsp, c.dsp) << c.id;
        EXPECT_STREQ(group.c_str(), c.group) << c.id;
    }
}

TEST(KxOrvexTopLevelParams, CopyOnlyWhatTheSourceHolds) {
    KxOrvexPreset preset(kDevice, 1);
    ASSERT_TRUE(preset.setParamValue(-1, "controllers", "@midi.0.@min", 0.25f, true));
    ASSERT_TRUE(preset.setParamValue(-1, "commandFS1", "@min", 20, true));

    // Path and name are joined with a dot, giving "@midi.0.@min" here; with an empty path, as in
    // the later calls, the name stands alone.
    preset.copyTopLevelParam("controllers", "@midi.0", "@min", "controller", "dsp0.block1.Gain", "@min");
    preset.copyTopLevelParam("controllers", "@midi.0", "@max", "controller", "dsp0.block1.Gain", "@max");
    preset.copyTopLevelParam("commandFS1", "", "@min", "commandFS1", "", "@value");
    preset.copyTopLevelParam("absent", "", "@min", "target", "", "@min");

    KxVariant value;
    EXPECT_TRUE(preset.getParamValue(-1, "controller", "dsp0.block1.Gain.@min", value));
    EXPECT_EQ(value.toFloat(), 0.25f);
    EXPECT_FALSE(preset.getParamValue(-1, "controller", "dsp0.block1.Gain.@max", value));
    EXPECT_TRUE(preset.getParamValue(-1, "commandFS1", "@value", value));
    EXPECT_EQ(value.toInt32(), 20);
    // A copy without a source must not create its target group as a side effect.
    EXPECT_EQ(preset.group(-1, "target"), nullptr);
}

} // namespace

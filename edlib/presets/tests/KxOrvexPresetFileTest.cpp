/*
 * Takes presets through their file form and checks what loading does to them: a round trip, the
 * upgrade of older layouts, coercion of values to the model definitions, and refusal of files that
 * do not fit. The helpers build a file from JSON text, load it, and turn a preset back into text
 * so that two presets can be compared as a whole. A full load upgrades and validates the content,
 * while a meta-only load does neither. The fixture holds the model definitions in m_models;
 * resetting it shows how the same calls behave without any.
 */
#include "edlib/KxEdLibDataFile.h"
#include "edlib/KxEdLibErr.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/tests/KxOrvexTestModels.h"
#include "foundation/KxJson.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The JSON texts below need the same number in decimal, 2162689.
constexpr std::uint32_t kDevice = 0x210001;

std::string jsonOf(const KxVariant& value) {
    KxBuffer text;
    if (!KxJsonWrite(value, text)) {
        // A marker is returned because an empty string would look like a value that was written as
        // nothing.
        return "<null>";
    }
    return std::string(reinterpret_cast<const char*>(text.data()), text.length());
}

std::string contentOf(const KxOrvexPreset& preset) {
    KxVariant form;
    // The variant form does not show the dirty mark, which is why the tests check isDirty
    // separately.
    preset.toVariant(form);
    return jsonOf(form);
}

std::string bytesOf(const KxBuffer& buffer) {
    // The length is passed along since a preset file may hold zero bytes, which would end a plain
    // C string early.
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

// A preset file whose "data" is the JSON text given.
KxBuffer presetFile(const std::string& dataJson, std::uint32_t version = 6) {
    KxVariant data;
    const KxBuffer text(dataJson.data(), static_cast<std::uint32_t>(dataJson.size()));
    // An EXPECT is used because the fatal ASSERT macros return without a value and so compile only
    // in void functions. A typing error in a case then shows up here with its text, not just as a
    // failed load.
    EXPECT_TRUE(KxJsonParse(text, data)) << dataJson;
    KxBuffer file;
    EXPECT_EQ(
        KxEdLibWriteDataFile(data, KxVariant(), "KxPreset", version, nullptr, nullptr, nullptr, 0, file),
        KxERRSUCCESS);
    return file;
}

std::string withTone(const std::string& tone) {
    // The device is kDevice, and the name lets the meta-only test see that the meta part was read.
    // The tone is inserted as it is, so it has to be valid JSON.
    return R"({"device": 2162689, "device_version": 7, "meta": {"name": "Legacy"}, "tone": )" + tone + "}";
}

KxErr load(KxOrvexPreset& preset, const KxBuffer& file, bool metaOnly = false) {
    return preset.loadFromBuffer(file.data(), file.length(), true, metaOnly);
}

// A preset with a bit of everything the file form carries.
KxOrvexPreset builtPreset() {
    // Loading fills in what a file lacks, so a preset that is to come back equal must already hold
    // all of it. New parts added here have to meet the upgrade and validation rules too, or the
    // round trip test will fail.
    KxOrvexPreset preset(kDevice, 0x03010000);
    preset.setMetaValue(2, "name", "Round Trip");
    preset.setMetaValue(2, "build_sha", "c0ffee");
    preset.setParamValue(-1, "global", "@tempo", 132.0f, true);
    // Without this entry the load would add the default impedance and the contents would differ.
    preset.setParamValue(-1, "global", "@guitarinputZ", 2, true);
    preset.setParamValue(-1, "global", "@topology0", "SABJ", true);
    preset.setParamValue(-1, "global", "@topology1", "A", true);
    preset.setParamValue(-1, "global", "@cursor_group", "block1", true);
    preset.initGroupWithModel(0, "inputA", "QS2_InputInstrument");
    preset.setParamValue(0, "inputA", "@input", 1u, true);
    preset.initGroupWithModel(0, "split", "QS2_AppDSPFlowSplitY");
    preset.setParamValue(0, "split", "@position", 2, true);
    preset.initGroupWithModel(0, "join", "QS2_FlowJoinMixer");
    preset.setParamValue(0, "join", "@position", 6, true);
    preset.initGroupWithModel(0, "block1", "QS2_Fuzzlet");
    preset.setParamValue(0, "block1", "@type", 0, true);
    preset.setParamValue(0, "block1", "@path", 1, true);
    preset.setParamValue(0, "block1", "@position", 3, true);
    preset.setParamValue(0, "block1", "@enabled", true, true);
    preset.setParamValue(0, "block1", "Gain", 7.25f, true);
    preset.initGroupWithModel(1, "block0", "QS2_Fuzzlet");
    // The value is the name of another group on the same DSP, the one set up next.
    preset.setParamValue(1, "block0", "@cab", "cab0", true);
    preset.initGroupWithModel(1, "cab0", "QS2_CabBoxy12");
    preset.initGroupWithModel(1, "outputA", "QS2_OutputMain");
    preset.setParamValue(1, "outputA", "@output", 1u, true);
    // Assignments sit in one top-level group, with the DSP, block and parameter as a dotted path
    // and the property last.
    preset.setParamValue(-1, "controller", "dsp0.block1.Gain.@controller", 1u, true);
    preset.setParamValue(-1, "controller", "dsp0.block1.Gain.@min", 0.0f, true);
    preset.setParamValue(-1, "controller", "dsp0.block1.Gain.@max", 10.0f, true);
    preset.setParamValue(-1, "footswitch", "dsp1.block0.@fs_index", 4u, true);
    preset.setParamValue(-1, "footswitch", "dsp1.block0.@fs_label", "BOOST", true);
    // A type 2 command takes its value from "@min" on loading when there is one. None is set here,
    // so 64 survives.
    preset.setParamValue(-1, "commandFS2", "@command", 2, true);
    preset.setParamValue(-1, "commandFS2", "@value", 64, true);
    // All eight snapshots are written with names. If snapshot0 were absent or empty, loading would
    // put in the default ones.
    for (int i = 0; i < 8; ++i) {
        KxString snapshot, name;
        snapshot.format("snapshot%d", i);
        name.format("SNAPSHOT %d", i + 1);
        preset.setParamValue(-1, snapshot, "@name", name, true);
        preset.setParamValue(-1, snapshot, "@tempo", 120.0f, true);
    }
    // These entries repeat the paths used above below "blocks", "controllers" and "commands", so
    // that nested keys inside a snapshot go through the file as well.
    preset.setParamValue(-1, "snapshot0", "blocks.dsp0.block1", true, true);
    preset.setParamValue(-1, "snapshot0", "controllers.dsp0.block1.Gain.@value", 3.5f, true);
    preset.setParamValue(-1, "snapshot0", "commands.commandFS2.@value", 64, true);
    return preset;
}

using KxOrvexPresetFile = KxOrvexWithModels;

TEST_F(KxOrvexPresetFile, SavedPresetLoadsBackEqualAndSavesTheSameBytes) {
    const KxOrvexPreset original = builtPreset();
    KxBuffer first;
    ASSERT_EQ(original.saveToBuffer(first), KxERRSUCCESS);

    // Starts with no device and version 0, so the values checked below can only come from the
    // file.
    KxOrvexPreset loaded(KxEdLibPresetV5::kNoDevice, 0);
    ASSERT_EQ(load(loaded, first), 0);
    EXPECT_FALSE(loaded.isDirty());
    EXPECT_EQ(loaded.device(), kDevice);
    EXPECT_EQ(loaded.deviceVersion(), 0x03010000u);
    EXPECT_EQ(contentOf(loaded), contentOf(original));

    KxBuffer second;
    ASSERT_EQ(loaded.saveToBuffer(second), KxERRSUCCESS);
    // Equal content could still be written in another key order or number format; equal bytes rule
    // that out.
    EXPECT_EQ(bytesOf(second), bytesOf(first));

    // Without definitions nothing is coerced or added, and the bytes stay the same too.
    m_models.reset();
    KxOrvexPreset plain(KxEdLibPresetV5::kNoDevice, 0);
    ASSERT_EQ(load(plain, first), 0);
    KxBuffer third;
    ASSERT_EQ(plain.saveToBuffer(third), KxERRSUCCESS);
    EXPECT_EQ(bytesOf(third), bytesOf(first));
}

TEST_F(KxOrvexPresetFile, LegacyFileFromDiskLoadsInTheCurrentLayout) {
    std::ifstream in(std::string(KX_TEST_DATA) + "/legacy-lists.preset", std::ios::binary);
    // The extra parentheses round the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened gives empty text, so this stops with a clear cause before the
    // load fails.
    ASSERT_FALSE(text.empty());
    KxOrvexPreset preset(KxEdLibPresetV5::kNoDevice, 0);
    ASSERT_EQ(preset.loadFromBuffer(text.data(), static_cast<std::uint32_t>(text.size()), true, false),
              KxERRSUCCESS);
    EXPECT_FALSE(preset.isDirty());
    EXPECT_STREQ(preset.getMetaValue(2, "name").stringValue().c_str(), "Old Layout");
    // The older layout keeps lists in the plural groups "footswitches" and "controllers"; after
    // the upgrade their entries live in the singular ones and the lists are gone.
    EXPECT_EQ(preset.group(-1, "footswitches"), nullptr);
    EXPECT_EQ(preset.group(-1, "controllers"), nullptr);

    KxVariant value;
    EXPECT_TRUE(preset.getParamValue(-1, "footswitch", "dsp0.block1.@fs_index", value));
    EXPECT_EQ(value.toUInt32(), 3u);
    EXPECT_TRUE(preset.getParamValue(-1, "footswitch", "dsp0.block1.@fs_label", value));
    EXPECT_STREQ(value.stringValue().c_str(), "FUZZ");
    EXPECT_TRUE(preset.getParamValue(-1, "controller", "dsp0.block1.Gain.@controller", value));
    EXPECT_EQ(value.toUInt32(), 1u);
    EXPECT_TRUE(preset.getParamValue(-1, "global", "@guitarinputZ", value));
    EXPECT_EQ(value.toInt32(), 3);

    // Saved and loaded again, the upgraded preset stays as it is.
    KxBuffer saved;
    ASSERT_EQ(preset.saveToBuffer(saved), KxERRSUCCESS);
    KxOrvexPreset again(KxEdLibPresetV5::kNoDevice, 0);
    ASSERT_EQ(load(again, saved), 0);
    // The upgrade must settle after one pass. If it changed its own output, a preset would drift
    // each time it was saved and opened.
    EXPECT_EQ(contentOf(again), contentOf(preset));
}

// Each case loads a tone with just the content one rule needs and then looks up single keys. Other
// keys that the load adds, such as default snapshots, are not reported unless a case asks for
// them.
TEST_F(KxOrvexPresetFile, LegacyContentIsUpgraded) {
    // One lookup after the load. Absence is expected as explicitly as presence, since most rules
    // also say what must not be left behind.
    struct Expect {
        std::int32_t dsp;
        const char* group;
        const char* key;   // null: the group must be absent
        const char* value; // null: the key must be absent
    };
    // In the old footswitch lists "@type" decides where an entry goes: 1 is a block and goes to
    // "footswitch", 2 is a parameter and goes to "controller", 3 is a command and goes to the slot
    // of that switch. Entries of type 4 or without a type vanish. "@fs3" gives index 3 for a
    // block, while a parameter on "@fs2" gets controller 2 + 5 = 7. "@fsExp" is index 13 for a
    // block, but a parameter on it is dropped, and its command goes to "commandExpSwitch".
    struct Case {
        const char* name;
        const char* tone;
        // Switch properties gain the prefix "@fs_" on the way, so "@label" becomes "@fs_label",
        // while "@min" and "@max" keep their names. A property the old entry did not have is not
        // invented, and one that has no place in the new layout, like "@spare", is not carried
        // over.
        std::vector<Expect> expected;
    };
    // A type 2 command takes "@value" from "@min", so 20 replaces 90. Converted from a list it
    // loses "@min"; already in its slot, as "commandInst2", it keeps both. Types 1 and 10 on a
    // footswitch or the expression switch get a missing "@current": "@toggle" if "@fs_enabled" is
    // true, which gives 127 for "commandFS4", otherwise "@initial", which gives 5 for
    // "commandFS2". A stored "@current" stays, and Inst and pedal slots get none.
    const Case cases[] = {
        {"block on a footswitch",
         R"({"footswitches": {"@fs3": [{"@type": 1, "@dsp": 1, "@group": "block2", "@label": "DRIVE",
             "@ledcolor": 4, "@momentary": false, "@customcolor": 9}]}})",
         {{-1, "footswitch", "dsp1.block2.@fs_index", "3"},
          {-1, "footswitch", "dsp1.block2.@fs_label", "DRIVE"},
          {-1, "footswitch", "dsp1.block2.@fs_ledcolor", "4"},
          {-1, "footswitch", "dsp1.block2.@fs_momentary", "false"},
          {-1, "footswitch", "dsp1.block2.@fs_customcolor", "9"},
          {-1, "footswitch", "dsp1.block2.@fs_enabled", nullptr},
          {-1, "footswitches", nullptr, nullptr}}},
        {"parameter on a footswitch",
         R"({"footswitches": {"@fs2": [{"@type": 2, "@dsp": 0, "@group": "block1", "@param": "Gain",
             "@min": 1.5, "@max": 9.0, "@enabled": true}]}})",
         {{-1, "controller", "dsp0.block1.Gain.@controller", "7"},
          {-1, "controller", "dsp0.block1.Gain.@min", "1.500000"},
          {-1, "controller", "dsp0.block1.Gain.@max", "9.000000"},
          {-1, "controller", "dsp0.block1.Gain.@fs_enabled", "true"},
          {-1, "controller", "dsp0.block1.Gain.@cc", nullptr}}},
        {"parameter on the expression-pedal switch is dropped",
         R"({"footswitches": {"@fsExp": [{"@type": 2, "@dsp": 0, "@group": "block1", "@param": "Gain",
             "@min": 0.0, "@max": 1.0, "@label": "EXP"}]}})",
         {{-1, "controller", nullptr, nullptr}, {-1, "footswitches", nullptr, nullptr}}},
        {"block on the expression-pedal switch",
         R"({"footswitches": {"@fsExp": [{"@type": 1, "@dsp": 0, "@group": "block4"}]}})",
         {{-1, "footswitch", "dsp0.block4.@fs_index", "13"}}},
        {"type-2 command on a footswitch takes its value from the minimum",
         R"({"footswitches": {"@fs1": [{"@type": 3, "@command": 2, "@channel": 1, "@cc": 7, "@min": 20,
             "@value": 90, "@customlabel": "AMP"}]}})",
         {{-1, "commandFS1", "@command", "2"},
          {-1, "commandFS1", "@channel", "1"},
          {-1, "commandFS1", "@cc", "7"},
          {-1, "commandFS1", "@value", "20"},
          {-1, "commandFS1", "@min", nullptr},
          {-1, "commandFS1", "@fs_customlabel", "AMP"}}},
        {"toggle command on the expression-pedal switch",
         R"({"footswitches": {"@fsExp": [{"@type": 3, "@command": 1, "@channel": 2, "@cc": 64, "@initial": 0,
             "@toggle": 127, "@enabled": true, "@spare": 5}]}})",
         {{-1, "commandExpSwitch", "@command", "1"},
          {-1, "commandExpSwitch", "@channel", "2"},
          {-1, "commandExpSwitch", "@toggle", "127"},
          {-1, "commandExpSwitch", "@fs_enabled", "true"},
          {-1, "commandExpSwitch", "@current", "127"},
          {-1, "commandExpSwitch", "@spare", nullptr}}},
        {"two kinds on one footswitch",
         R"({"footswitches": {"@fs6": [{"@type": 1, "@dsp": 0, "@group": "block1"},
             {"@type": 2, "@dsp": 0, "@group": "block1", "@param": "Level", "@max": 80}]}})",
         {{-1, "footswitch", "dsp0.block1.@fs_index", "6"},
          {-1, "controller", "dsp0.block1.Level.@controller", "11"},
          {-1, "controller", "dsp0.block1.Level.@max", "80"},
          {-1, "controller", "dsp0.block1.Level.@min", nullptr}}},
        {"unknown entry types leave no trace",
         R"({"footswitches": {"@fs5": [{"@type": 4, "@dsp": 0, "@group": "block1", "@label": "X"},
             {"@dsp": 0, "@group": "block2"}]}})",
         {{-1, "footswitch", nullptr, nullptr},
          {-1, "controller", nullptr, nullptr},
          {-1, "commandFS5", nullptr, nullptr},
          {-1, "footswitches", nullptr, nullptr}}},
        {"entries for a DSP that does not exist are dropped",
         R"({"footswitches": {"@fs1": [{"@type": 1, "@dsp": 5, "@group": "block1"},
             {"@type": 2, "@dsp": -1, "@group": "block1", "@param": "Gain"}]},
             "controllers": {"@midi": [{"@dsp": 2, "@group": "block1", "@param": "Gain", "@cc": 3}]}})",
         {{-1, "footswitch", nullptr, nullptr}, {-1, "controller", nullptr, nullptr}}},
        {"a list that is no list converts nothing",
         R"({"footswitches": {"@fs1": 5, "@fs99": [{"@type": 1}]}})",
         {{-1, "footswitch", nullptr, nullptr}, {-1, "footswitches", nullptr, nullptr}}},
        {"MIDI controller keeps its CC",
         R"({"controllers": {"@midi": [{"@dsp": 0, "@group": "block0", "@param": "Level", "@min": 0,
             "@max": 100, "@cc": 12}]}})",
         {{-1, "controller", "dsp0.block0.Level.@controller", "18"},
          {-1, "controller", "dsp0.block0.Level.@cc", "12"},
          {-1, "controller", "dsp0.block0.Level.@min", "0"},
          {-1, "controller", "dsp0.block0.Level.@max", "100"},
          {-1, "controllers", nullptr, nullptr}}},
        {"pedal controllers by their names",
         R"({"controllers": {"@expPedal2": [{"@dsp": 1, "@group": "block3", "@param": "Gain"}],
             "@pellaneTone": [{"@dsp": 0, "@group": "split", "@param": "BalanceA", "@min": -1.0}],
             "@none": [{"@dsp": 0, "@group": "block9", "@param": "Gain"}]}})",
         {{-1, "controller", "dsp1.block3.Gain.@controller", "2"},
          {-1, "controller", "dsp1.block3.Gain.@cc", nullptr},
          {-1, "controller", "dsp0.split.BalanceA.@controller", "5"},
          {-1, "controller", "dsp0.split.BalanceA.@min", "-1.000000"},
          {-1, "controller", "dsp0.block9", nullptr}}},
        {"type-2 command slots take their value from the minimum",
         R"({"commandInst2": {"@command": 2, "@min": 20, "@value": 90},
             "commandInst3": {"@command": 4, "@min": 20, "@value": 90},
             "commandInst4": {"@command": 2, "@value": 90}})",
         {{-1, "commandInst2", "@value", "20"},
          {-1, "commandInst2", "@min", "20"},
          {-1, "commandInst3", "@value", "90"},
          {-1, "commandInst4", "@value", "90"}}},
        {"switch commands get their current state",
         R"({"commandFS2": {"@command": 10, "@initial": 5, "@toggle": 6},
             "commandFS3": {"@command": 1, "@current": 3, "@toggle": 127, "@fs_enabled": true},
             "commandFS4": {"@command": 1, "@toggle": 127, "@fs_enabled": true},
             "commandFS5": {"@command": 2, "@toggle": 127, "@fs_enabled": true},
             "commandInst1": {"@command": 1, "@toggle": 127, "@fs_enabled": true},
             "commandExpPedal1": {"@command": 10, "@initial": 1}})",
         {{-1, "commandFS2", "@current", "5"},
          {-1, "commandFS3", "@current", "3"},
          {-1, "commandFS4", "@current", "127"},
          {-1, "commandFS5", "@current", nullptr},
          {-1, "commandInst1", "@current", nullptr},
          {-1, "commandExpPedal1", "@current", nullptr}}},
        {"a file without snapshots gets the default ones",
         R"({"dsp0": {"block1": {"@model": "QS2_Fuzzlet", "@enabled": true, "Gain": 4.5}},
             "controller": {"dsp0": {"block1": {"Gain": {"@controller": 1, "@fs_enabled": true}}}}})",
         {{-1, "global", "@current_snapshot", "0"},
          {-1, "snapshot0", "@name", "SNAPSHOT 1"},
          {-1, "snapshot0", "@tempo", "120.000000"},
          {-1, "snapshot0", "blocks.dsp0.block1", "true"},
          {-1, "snapshot0", "controllers.dsp0.block1.Gain.@value", "4.500000"},
          {-1, "snapshot0", "controllers.dsp0.block1.Gain.@fs_enabled", "true"},
          {-1, "snapshot7", "@name", "SNAPSHOT 8"},
          {-1, "snapshot7", "blocks", nullptr}}},
        {"an empty first snapshot is replaced by the default ones",
         R"({"snapshot0": {}, "snapshot3": {"@name": "Old"}})",
         {{-1, "snapshot0", "@name", "SNAPSHOT 1"}, {-1, "snapshot3", "@name", "SNAPSHOT 4"}}},
        {"a file's own snapshots stay",
         R"({"snapshot0": {"@name": "Mine"}})",
         {{-1, "snapshot0", "@name", "Mine"},
          {-1, "snapshot0", "@tempo", nullptr},
          {-1, "snapshot1", nullptr, nullptr},
          {-1, "global", "@current_snapshot", nullptr}}},
        {"guitar input impedance from the model default",
         R"({"global": {"@tempo": 100.0}})",
         {{-1, "global", "@guitarinputZ", "3"}, {-1, "global", "@tempo", "100.000000"}}},
        {"guitar input impedance of the file kept",
         R"({"global": {"@guitarinputZ": 1}})",
         {{-1, "global", "@guitarinputZ", "1"}}},
    };
    // The snapshot cases turn on snapshot0. If it is absent or empty, the defaults are written
    // over whatever is there, so the name "Old" in snapshot3 becomes "SNAPSHOT 4"; with content in
    // it nothing is added, not even a missing tempo. The new snapshot0 records the preset's state,
    // here block1 as on and its Gain as 4.5, while snapshot7 gets no block states.
    for (const Case& c : cases) {
        KxOrvexPreset preset(kDevice, 1);
        ASSERT_EQ(load(preset, presetFile(withTone(c.tone))), 0) << c.name;
        // Upgrading is part of loading and does not count as an edit, even though the content now
        // differs from the file.
        EXPECT_FALSE(preset.isDirty()) << c.name;
        for (const Expect& e : c.expected) {
            if (e.key == nullptr) {
                EXPECT_EQ(preset.group(e.dsp, e.group), nullptr) << c.name << ": " << e.group;
                continue;
            }
            KxVariant value;
            const bool found = preset.getParamValue(e.dsp, e.group, e.key, value);
            EXPECT_EQ(found, e.value != nullptr) << c.name << ": " << e.group << " " << e.key;
            // Both conditions are needed: a key that is present against expectation has no text to
            // compare with, and the failure has been reported above.
            if (found && e.value != nullptr) {
                // Comparing text also shows the kind of number: a minimum of 1.5 reads "1.500000",
                // while a maximum of 80 stays "80" and so has not become a float.
                EXPECT_STREQ(value.toString().c_str(), e.value) << c.name << ": " << e.group << " " << e.key;
            }
        }
    }
}

TEST_F(KxOrvexPresetFile, MetaOnlyLoadRunsNoUpgrade) {
    KxOrvexPreset preset(kDevice, 1);
    const KxBuffer file = presetFile(withTone(
        R"({"footswitches": {"@fs1": [{"@type": 1, "@dsp": 0, "@group": "block1"}]}, "global": {"@tempo": 90.0}})"));
    // The same kind of tone would gain a footswitch entry, default snapshots and an input
    // impedance in a full load, so their absence below shows that no upgrade ran.
    ASSERT_EQ(load(preset, file, true), 0);
    EXPECT_STREQ(preset.getMetaValue(2, "name").stringValue().c_str(), "Legacy");
    EXPECT_EQ(preset.group(-1, "footswitch"), nullptr);
    EXPECT_EQ(preset.group(-1, "snapshot0"), nullptr);
    KxVariant value;
    EXPECT_FALSE(preset.getParamValue(-1, "global", "@guitarinputZ", value));
    // The tempo is in the file but not in the preset, so the tone itself is not taken over either.
    EXPECT_FALSE(preset.getParamValue(-1, "global", "@tempo", value));
}

TEST_F(KxOrvexPresetFile, ValidationCoercesValuesButNotStructure) {
    KxOrvexPreset preset(kDevice, 1);
    // The tone mixes values out of range, values of the wrong type, structural keys, a key that is
    // left alone and a group without a model, so that one load shows where validation stops.
    const KxBuffer file = presetFile(withTone(R"({
        "global": {"@tempo": 500.0, "@cursor_group": "block1"},
        "dsp0": {"block1": {"@model": "QS2_Fuzzlet", "@type": 7, "@path": 1, "@position": 6, "@cab": "cab0",
                            "Gain": 12.5, "Level": "loud", "Bright": 1, "Voice": 42, "Extra": 3}},
        "dsp1": {"outputA": {"@model": "QS2_OutputMain", "@output": 1, "Level": -80.0},
                 "notes": {"text": "no model, not validated", "Level": 1000}}})"));
    ASSERT_EQ(load(preset, file), 0);
    struct Expect {
        std::int32_t dsp;
        const char* group;
        const char* key;
        const char* value;
        KxVariant::Type type;
    };
    // Numbers move to the nearest limit: tempo 500 to 240, Gain 12.5 to 10, output Level -80 to
    // -60. The text "loud" becomes 50 where an integer is wanted, 1 becomes true for "Bright" and
    // 42 becomes text for "Voice". Structural keys such as "@type" and "@position" pass unchanged,
    // as does "Extra". "notes" names no model, so its Level of 1000 stays, while "global" is
    // checked although it has no model either.
    const Expect expected[] = {
        {-1, "global", "@tempo", "240.000000", KxVariant::TypeFloat},
        {-1, "global", "@cursor_group", "block1", KxVariant::TypeString},
        {0, "block1", "@model", "QS2_Fuzzlet", KxVariant::TypeString},
        {0, "block1", "@type", "7", KxVariant::TypeInt32},
        {0, "block1", "@path", "1", KxVariant::TypeInt32},
        {0, "block1", "@position", "6", KxVariant::TypeInt32},
        {0, "block1", "@cab", "cab0", KxVariant::TypeString},
        {0, "block1", "Gain", "10.000000", KxVariant::TypeFloat},
        {0, "block1", "Level", "50", KxVariant::TypeInt32},
        {0, "block1", "Bright", "true", KxVariant::TypeBool},
        {0, "block1", "Voice", "42", KxVariant::TypeString},
        {0, "block1", "Extra", "3", KxVariant::TypeInt32},
        {1, "outputA", "Level", "-60.000000", KxVariant::TypeFloat},
        {1, "outputA", "@output", "1", KxVariant::TypeInt32},
        {1, "notes", "Level", "1000", KxVariant::TypeInt32},
    };
    for (const Expect& e : expected) {
        KxVariant value;
        EXPECT_TRUE(preset.getParamValue(e.dsp, e.group, e.key, value)) << e.group << " " << e.key;
        EXPECT_STREQ(value.toString().c_str(), e.value) << e.group << " " << e.key;
        // The type needs its own check because the number 42 and the text "42" read the same.
        EXPECT_EQ(value.type(), e.type) << e.group << " " << e.key;
    }
}

TEST_F(KxOrvexPresetFile, UnknownModelIsRefusedAndChangesNothing) {
    KxOrvexPreset preset = builtPreset();
    preset.setParamValue(1, "block0", "Gain", 55.0f, false); // out of range, left for validation
    // Both values could be corrected. They are here to show that a refusal comes before any
    // correction is stored: with an unknown model in one group, the other groups must stay as they
    // are too.
    preset.setParamValue(-1, "global", "@tempo", 999.0f, false);
    preset.setParamValue(0, "block5", "@model", "QS2_NotDefined", true);
    // The stores above may have set the mark, so it is cleared to make the check after validate
    // mean something.
    preset.setDirty(false);
    const std::string before = contentOf(preset);
    EXPECT_EQ(preset.validate(), KxERR_PRESET_INVALID);
    EXPECT_EQ(contentOf(preset), before);
    EXPECT_FALSE(preset.isDirty());

    KxOrvexPreset group(kDevice, 1);
    KxEdLibParamGroup unknown(6);
    unknown.setValue("@model", "QS2_NotDefined", true);
    // The group is validated as a separate object and is not part of the preset; the DSP and name
    // just say where it would belong.
    EXPECT_EQ(group.validateGroup(0, "block5", unknown), KxERR_PRESET_INVALID);

    // A file naming that model does not load, and the preset it was loaded into stays as it was.
    KxBuffer file;
    // Saving does not check models, which is how a file with an unknown one can be made here.
    ASSERT_EQ(preset.saveToBuffer(file), KxERRSUCCESS);
    // The target holds content of its own, so a load that clears or partly fills the preset before
    // it refuses would be noticed.
    KxOrvexPreset target = builtPreset();
    target.setDirty(false);
    const std::string kept = contentOf(target);
    EXPECT_EQ(load(target, file), KxERR_PRESET_INVALID);
    EXPECT_EQ(contentOf(target), kept);

    // Without definitions every model passes and nothing is coerced.
    m_models.reset();
    EXPECT_EQ(preset.validate(), KxERRSUCCESS);
    EXPECT_EQ(contentOf(preset), before);
}

TEST_F(KxOrvexPresetFile, FilesForOtherDevicesAndVersionsAreRefused) {
    struct Case {
        std::string data;
        // The version of the file wrapper, not the "device_version" in the data: 5 is refused and
        // 6 is accepted.
        std::uint32_t version;
        KxErr result;
    };
    // Device 2162690 is accepted although the preset was built for 2162689, so the ids need not be
    // equal, whereas 2162691 and a missing id are refused. The tone has to be an object; a number
    // in its place has its own error code.
    const Case cases[] = {
        {R"({"device": 2162691, "device_version": 1, "tone": {}})", 6, KxERR_PRESET_DEVICE},
        {R"({"device_version": 1, "tone": {}})", 6, KxERR_PRESET_DEVICE},
        {R"({"device": 2162690, "device_version": 1, "tone": {}})", 5, KxERR_PRESET_VERSION},
        {R"({"device": 2162690, "device_version": 1, "tone": 5})", 6, KxERR_PRESET_TONE},
        {R"({"device": 2162690, "device_version": 1, "tone": {}})", 6, KxERRSUCCESS},
    };
    for (const Case& c : cases) {
        KxOrvexPreset preset = builtPreset();
        preset.setDirty(false);
        const std::string before = contentOf(preset);
        EXPECT_EQ(load(preset, presetFile(c.data, c.version)), c.result) << c.data;
        // Error codes are negative. The last case loads and replaces the content, so it is left
        // out of the comparison.
        if (c.result < 0) {
            EXPECT_EQ(contentOf(preset), before) << c.data;
        }
    }
}

} // namespace

/*
 * Holds one invented device as model text and symbol table, and builds two presets on it. The
 * default builder makes the global group and the fixed groups of both DSPs; the full builder
 * starts from that result, overwrites some of it and adds blocks, assignments, commands and
 * snapshots. Model names passed to the builders are symbolicIDs from the text, while the table has
 * separate mono and stereo names for QS2_Hexamp. Groups that belong to no DSP are addressed with
 * DSP number -1.
 */
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

// External linkage comes from the extern declaration in the header. QS2_Hexamp carries separate
// stereo values for Drive: the default is 4.0 with minimum 0.0, but default_stereo is 5.0 and
// min_stereo 1.0. The cablink of QS2_Tweedle names another definition in this text, QS2_CabQuad,
// so the two names have to stay equal.
const char kKxOrvexDeviceModels[] = R"([
 {
  "symbolicID": "@global_params",
  "params": [
   {"symbolicID": "@tempo", "valueType": 1, "default": 120.0, "min": 30.0, "max": 240.0},
   {"symbolicID": "@pellane_model", "valueType": 0, "default": 0, "min": 0, "max": 12},
   {"symbolicID": "@pellane_volumeknob", "valueType": 1, "default": 1.0, "min": 0.0, "max": 1.0},
   {"symbolicID": "@pellane_toneknob", "valueType": 1, "default": 1.0, "min": 0.0, "max": 1.0},
   {"symbolicID": "@pellane_lockctrls", "valueType": 2, "default": false},
   {"symbolicID": "@pellane_customtuning", "valueType": 2, "default": false},
   {"symbolicID": "@pellane_str1tuning", "valueType": 0, "default": 0, "min": -12, "max": 12},
   {"symbolicID": "@pellane_str2tuning", "valueType": 0, "default": 0, "min": -12, "max": 12},
   {"symbolicID": "@pellane_str3tuning", "valueType": 0, "default": 0, "min": -12, "max": 12},
   {"symbolicID": "@pellane_str4tuning", "valueType": 0, "default": 0, "min": -12, "max": 12},
   {"symbolicID": "@pellane_str5tuning", "valueType": 0, "default": 0, "min": -12, "max": 12},
   {"symbolicID": "@pellane_str6tuning", "valueType": 0, "default": 0, "min": -12, "max": 12},
   {"symbolicID": "@pellane_magmode", "valueType": 0, "default": 0, "min": 0, "max": 2},
   {"symbolicID": "@guitarinputZ", "valueType": 0, "default": 3, "min": 0, "max": 7},
   {"symbolicID": "@pedalstate", "valueType": 0, "default": 0, "min": 0, "max": 3}
  ]
 },
 {
  "symbolicID": "QS2_AppDSPFlow1Input",
  "params": [
   {"symbolicID": "@input", "valueType": 0, "default": 1, "min": 0, "max": 9},
   {"symbolicID": "Gate", "valueType": 2, "default": false},
   {"symbolicID": "Threshold", "valueType": 1, "default": -48.0, "min": -96.0, "max": 0.0},
   {"symbolicID": "Decay", "valueType": 1, "default": 0.1, "min": 0.0, "max": 1.0}
  ]
 },
 {
  "symbolicID": "QS2_AppDSPFlow2Input",
  "params": [
   {"symbolicID": "@input", "valueType": 0, "default": 0, "min": 0, "max": 9},
   {"symbolicID": "Gate", "valueType": 2, "default": false},
   {"symbolicID": "Threshold", "valueType": 1, "default": -48.0, "min": -96.0, "max": 0.0},
   {"symbolicID": "Decay", "valueType": 1, "default": 0.1, "min": 0.0, "max": 1.0}
  ]
 },
 {
  "symbolicID": "QS2_AppDSPFlowOutput",
  "params": [
   {"symbolicID": "@output", "valueType": 0, "default": 1, "min": 0, "max": 9},
   {"symbolicID": "Level", "valueType": 1, "default": 0.0, "min": -60.0, "max": 12.0},
   {"symbolicID": "Pan", "valueType": 1, "default": 0.5, "min": 0.0, "max": 1.0},
   {"symbolicID": "Polarity", "valueType": 2, "default": false}
  ]
 },
 {
  "symbolicID": "QS2_AppDSPFlowSplitY",
  "params": [
   {"symbolicID": "BalanceA", "valueType": 1, "default": 0.0, "min": -1.0, "max": 1.0},
   {"symbolicID": "BalanceB", "valueType": 1, "default": 0.0, "min": -1.0, "max": 1.0}
  ]
 },
 {
  "symbolicID": "QS2_AppDSPFlowJoin",
  "params": [
   {"symbolicID": "ALevel", "valueType": 0, "default": 0, "min": -60, "max": 12},
   {"symbolicID": "BLevel", "valueType": 0, "default": 0, "min": -60, "max": 12},
   {"symbolicID": "APan", "valueType": 0, "default": 0, "min": 0, "max": 255},
   {"symbolicID": "BPan", "valueType": 0, "default": 255, "min": 0, "max": 255}
  ]
 },
 {
  "symbolicID": "QS2_Grindle",
  "category": 3,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Gain", "valueType": 1, "default": 5.0, "min": 0.0, "max": 10.0},
   {"symbolicID": "Level", "valueType": 0, "default": 50, "min": 0, "max": 100}
  ]
 },
 {
  "symbolicID": "QS2_Hexamp",
  "category": 1,
  "mono": true,
  "stereo": true,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "@stereo", "valueType": 2, "default": false},
   {"symbolicID": "Drive", "valueType": 1, "default": 4.0, "min": 0.0, "max": 10.0, "min_stereo": 1.0,
    "default_stereo": 5.0},
   {"symbolicID": "Bright", "valueType": 2, "default": false}
  ]
 },
 {
  "symbolicID": "QS2_CabQuad",
  "category": 2,
  "params": [
   {"symbolicID": "@mic", "valueType": 0, "default": 0, "min": 0, "max": 7},
   {"symbolicID": "Distance", "valueType": 1, "default": 1.0, "min": 1.0, "max": 12.0}
  ]
 },
 {
  "symbolicID": "QS2_Tapeline",
  "category": 5,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "@trails", "valueType": 2, "default": false},
   {"symbolicID": "Time", "valueType": 1, "default": 0.5, "min": 0.0, "max": 2.0},
   {"symbolicID": "Repeats", "valueType": 0, "default": 3, "min": 0, "max": 20}
  ]
 },
 {
  "symbolicID": "QS2_Phraser",
  "category": 15,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Level", "valueType": 1, "default": 0.0, "min": -60.0, "max": 12.0}
  ]
 },
 {
  "symbolicID": "QS2_Cab1x12Combo",
  "category": 2,
  "params": [
   {"symbolicID": "@mic", "valueType": 0, "default": 0, "min": 0, "max": 7},
   {"symbolicID": "Distance", "valueType": 1, "default": 2.0, "min": 1.0, "max": 12.0}
  ]
 },
 {
  "symbolicID": "QS2_Tweedle",
  "category": 1,
  "cablink": "QS2_CabQuad",
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Volume", "valueType": 1, "default": 5.0, "min": 0.0, "max": 10.0}
  ]
 },
 {
  "symbolicID": "QS2_ImpulseResponse1024",
  "category": 16,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Mix", "valueType": 1, "default": 1.0, "min": 0.0, "max": 1.0}
  ]
 },
 {
  "symbolicID": "QS2_ImpulseResponse2048",
  "category": 16,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Mix", "valueType": 1, "default": 1.0, "min": 0.0, "max": 1.0}
  ]
 },
 {
  "symbolicID": "QS2_AppDSPFlowSplitAB",
  "params": [
   {"symbolicID": "RouteTo", "valueType": 1, "default": 0.5, "min": 0.0, "max": 1.0}
  ]
 }
]
)";

// The place in the list is the number, counted from 0: QS2_Grindle is 5 and its Level is parameter
// 1. The built-in default blob relies on these numbers, so a new model belongs at the end and
// existing entries keep their order. QS2_Hexamp takes two entries with opposite parameter order:
// Drive is 0 in the mono one and 1 in the stereo one.
KxOrvexTestSymbolTable KxOrvexDeviceSymbols() {
    return KxOrvexTestSymbolTable({
        {"QS2_AppDSPFlow1Input", {"Gate", "Threshold", "Decay"}},
        {"QS2_AppDSPFlow2Input", {"Gate", "Threshold", "Decay"}},
        {"QS2_AppDSPFlowOutput", {"Level", "Pan", "Polarity"}},
        {"QS2_AppDSPFlowSplitY", {"BalanceA", "BalanceB"}},
        {"QS2_AppDSPFlowJoin", {"ALevel", "BLevel", "APan", "BPan"}},
        {"QS2_Grindle", {"Gain", "Level"}},
        {"QS2_HexampMono", {"Drive", "Bright"}},
        {"QS2_HexampStereo", {"Bright", "Drive"}},
        {"QS2_CabQuad", {"Distance"}},
        {"QS2_Tapeline", {"Time", "Repeats"}},
        {"QS2_Phraser", {"Level"}},
        {"QS2_Cab1x12Combo", {"Distance"}},
        {"QS2_Tweedle", {"Volume"}},
        {"QS2_ImpulseResponse1024", {"Mix"}},
        {"QS2_ImpulseResponse2048", {"Mix"}},
        {"QS2_AppDSPFlowSplitAB", {"RouteTo"}},
    });
}

// The three placement values are not parameters of the model definitions, so they are set here
// explicitly. Keys count per DSP: the full preset uses block0 on both.
void KxOrvexAddBlock(KxOrvexPreset& preset, std::int32_t dsp, const char* key, const char* model,
                     std::uint32_t type, std::uint32_t path, std::uint32_t position) {
    preset.initGroupWithModel(dsp, key, model);
    preset.setParamValue(dsp, key, "@type", type, true);
    preset.setParamValue(dsp, key, "@path", path, true);
    preset.setParamValue(dsp, key, "@position", position, true);
}

// Both DSPs get the same groups, including the second input, the second output, the split and the
// join, although their topology is the plain "A". The full preset can therefore switch the split
// and join on without making them first.
void KxOrvexBuildDefaultPreset(KxOrvexPreset& preset) {
    preset.initGroupWithModel(-1, "global", "@global_params");
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        // The topology of each DSP is kept in the global group, under a key of its own, and not
        // with the DSP's groups.
        preset.setParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", "A", true);
        preset.initGroupWithModel(dsp, "inputA", "QS2_AppDSPFlow1Input");
        // The model's own default for @input is 1, so the second DSP needs its 0 written out.
        preset.setParamValue(dsp, "inputA", "@input", std::int32_t(dsp == 0 ? 1 : 0), true);
        preset.initGroupWithModel(dsp, "inputB", "QS2_AppDSPFlow2Input");
        preset.initGroupWithModel(dsp, "outputA", "QS2_AppDSPFlowOutput");
        preset.initGroupWithModel(dsp, "outputB", "QS2_AppDSPFlowOutput");
        preset.initGroupWithModel(dsp, "split", "QS2_AppDSPFlowSplitY");
        // The split and join models define no @enabled parameter, so the state is written
        // explicitly, here and for the join.
        preset.setParamValue(dsp, "split", "@enabled", false, true);
        preset.initGroupWithModel(dsp, "join", "QS2_AppDSPFlowJoin");
        preset.setParamValue(dsp, "join", "@enabled", false, true);
    }
    // The cursor starts on DSP 0, path 0, position 0. The full preset later replaces only its
    // group and position.
    preset.setParamValue(-1, "global", "@cursor_dsp", std::int32_t(0), true);
    preset.setParamValue(-1, "global", "@cursor_group", "", true);
    preset.setParamValue(-1, "global", "@cursor_path", std::int32_t(0), true);
    preset.setParamValue(-1, "global", "@cursor_position", std::int32_t(0), true);
    // This goes through the meta data call, under the file meta group, and not into a parameter
    // group.
    preset.setMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "build_sha", "1f2e3d4");
}

// Expects to fill the preset from the start, since it runs the default builder first; later lines
// depend on the groups made there. Most values differ from the model defaults, so a value that is
// lost and replaced by its default can be noticed.
void KxOrvexBuildFullPreset(KxOrvexPreset& preset) {
    KxOrvexBuildDefaultPreset(preset);
    preset.setParamValue(-1, "global", "@topology0", "SABJ", true);
    // With the split at 2 and the join at 6, path 0 has three zones: block0 at 0 lies before the
    // split, block1 at 3 between the two, and block3 at 7 after the join. Path 1, with block2, is
    // the fourth zone.
    preset.setParamValue(0, "split", "@position", std::uint32_t(2), true);
    preset.setParamValue(0, "join", "@position", std::uint32_t(6), true);
    preset.setParamValue(0, "split", "@enabled", true, true);
    preset.setParamValue(0, "join", "@enabled", true, true);
    // The second DSP gets two paths, but its split and join stay disabled as the default builder
    // left them.
    preset.setParamValue(-1, "global", "@topology1", "AB", true);
    KxOrvexAddBlock(preset, 0, "block0", "QS2_Grindle", 0, 0, 0);
    KxOrvexAddBlock(preset, 0, "block1", "QS2_Hexamp", 3, 0, 3);
    // The value is the key of the cab group on the same DSP. That group is made just below, so
    // both names have to change together.
    preset.setParamValue(0, "block1", "@cab", "cab0", true);
    preset.setParamValue(0, "block1", "Drive", 7.5f, true);
    // The cab is made without KxOrvexAddBlock and so has no type, path or position of its own;
    // block1 refers to it by key.
    preset.initGroupWithModel(0, "cab0", "QS2_CabQuad");
    preset.setParamValue(0, "cab0", "@mic", std::int32_t(2), true);
    KxOrvexAddBlock(preset, 0, "block2", "QS2_Tapeline", 7, 1, 1);
    // Both flags are the opposite of the model's defaults, which are trails off and enabled on.
    preset.setParamValue(0, "block2", "@trails", true, true);
    preset.setParamValue(0, "block2", "@enabled", false, true);
    KxOrvexAddBlock(preset, 0, "block3", "QS2_Phraser", 6, 0, 7);
    // This second block0 is a group apart from the one on DSP 0. It sits on path 1, so the second
    // path of this DSP is not empty.
    KxOrvexAddBlock(preset, 1, "block0", "QS2_Grindle", 0, 1, 0);
    preset.setParamValue(1, "block0", "Gain", 2.5f, true);

    // Writes one assignment as three entries of the controller group. The path "dsp0.block0.Gain"
    // gives "dsp0.block0.Gain.@controller", and likewise @min and @max. The limits are passed as
    // KxVariant so that each call can choose floating-point or whole numbers.
    const auto assign = [&](const char* path, std::uint32_t controller, const KxVariant& min,
                            const KxVariant& max) {
        // The KxString has to come first: two plain character pointers cannot be added.
        const KxString prefix = KxString(path) + ".";
        preset.setParamValue(-1, "controller", prefix + "@controller", controller, true);
        preset.setParamValue(-1, "controller", prefix + "@min", min, true);
        preset.setParamValue(-1, "controller", prefix + "@max", max, true);
    };
    assign("dsp0.block0.Gain", 1, 0.0f, 10.0f);
    // The limits may be narrower than the parameter's range: Drive runs from 0 to 10, but this
    // assignment covers 1 to 9.
    assign("dsp0.block1.Drive", 8, 1.0f, 9.0f);
    // Extra properties use the same prefix that assign built, so they join the Drive assignment
    // above.
    preset.setParamValue(-1, "controller", "dsp0.block1.Drive.@fs_label", "Drive", true);
    preset.setParamValue(-1, "controller", "dsp0.block1.Drive.@fs_ledcolor", std::uint32_t(5), true);
    assign("dsp0.cab0.Distance", 2, 1.0f, 12.0f);
    // Level has valueType 0 in QS2_Grindle, so its limits are whole numbers, unlike those of the
    // other assignments.
    assign("dsp1.block0.Level", 6, std::int32_t(10), std::int32_t(90));
    // A global parameter has the prefix "global" in place of a DSP and block. This is also the one
    // assignment here with a @cc number.
    assign("global.@tempo", 18, 60.0f, 180.0f);
    preset.setParamValue(-1, "controller", "global.@tempo.@cc", std::uint32_t(20), true);

    // Footswitch keys stop at the block, where controller keys go on to a parameter. The two
    // blocks carry different sets of properties: this one has labels, a colour and an enabled
    // flag, the one on DSP 1 just an index and the momentary flag.
    preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_index", std::uint32_t(4), true);
    preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_label", "Echo", true);
    preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_ledcolor", std::uint32_t(3), true);
    preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_enabled", true, true);
    preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_customlabel", "Tails", true);
    preset.setParamValue(-1, "footswitch", "dsp1.block0.@fs_index", std::uint32_t(1), true);
    preset.setParamValue(-1, "footswitch", "dsp1.block0.@fs_momentary", true, true);

    // Each command is a group of its own, and the three hold different keys: this one has a
    // channel, a controller number and a value, the next a message, the last a maximum.
    preset.setParamValue(-1, "commandFS1", "@command", std::int32_t(2), true);
    preset.setParamValue(-1, "commandFS1", "@channel", std::int32_t(1), true);
    preset.setParamValue(-1, "commandFS1", "@cc", std::int32_t(11), true);
    preset.setParamValue(-1, "commandFS1", "@value", std::int32_t(64), true);
    preset.setParamValue(-1, "commandFS1", "@fs_enabled", true, true);
    preset.setParamValue(-1, "commandInst1", "@command", std::int32_t(6), true);
    preset.setParamValue(-1, "commandInst1", "@message", std::int32_t(5), true);
    preset.setParamValue(-1, "commandExpPedal1", "@command", std::int32_t(3), true);
    preset.setParamValue(-1, "commandExpPedal1", "@max", std::int32_t(127), true);

    // The current snapshot is 1, while the detailed values below belong to snapshot 0. They
    // therefore differ from the live ones: the tempo is 98 here and 110 in snapshot 0.
    preset.setParamValue(-1, "global", "@current_snapshot", std::uint32_t(1), true);
    preset.setParamValue(-1, "global", "@pedalstate", std::int32_t(1), true);
    preset.setParamValue(-1, "global", "@tempo", 98.0f, true);
    preset.setParamValue(-1, "snapshot0", "@name", "Verse", true);
    preset.setParamValue(-1, "snapshot0", "@tempo", 110.0f, true);
    // Inside a snapshot the first part of the key tells the kind of target: blocks, controllers or
    // commands. For a block the on or off state is the value of the key itself, with no property
    // name behind it.
    preset.setParamValue(-1, "snapshot0", "blocks.dsp0.block0", false, true);
    // Refers to the Gain assignment made above, and 3.0 lies within its limits of 0 to 10.
    preset.setParamValue(-1, "snapshot0", "controllers.dsp0.block0.Gain.@value", 3.0f, true);
    preset.setParamValue(-1, "snapshot0", "controllers.dsp0.block0.Gain.@fs_enabled", true, true);
    // Snapshot 0 holds its own state for commandFS1: value 30 instead of 64, and disabled instead
    // of enabled.
    preset.setParamValue(-1, "snapshot0", "commands.commandFS1.@value", std::int32_t(30), true);
    preset.setParamValue(-1, "snapshot0", "commands.commandFS1.@fs_enabled", false, true);
    preset.setParamValue(-1, "snapshot1", "@name", "Chorus", true);

    // Together with DSP 0 and path 0 from the default preset, this points at block1, which was
    // added at position 3. If that block moves, the cursor has to move with it.
    preset.setParamValue(-1, "global", "@cursor_group", "block1", true);
    preset.setParamValue(-1, "global", "@cursor_position", std::int32_t(3), true);
}

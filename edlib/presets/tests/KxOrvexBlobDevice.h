#pragma once
// The device of the blob frame tests: its model definitions (tests/data/orvex-device.models),
// installed for each test, and its symbol table, whose numbers the built-in default blob uses.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/tests/KxOrvexTestSymbolTable.h"
#include "foundation/KxBuffer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

constexpr std::uint32_t kKxOrvexBlobDevice = 0x210001;
constexpr std::uint32_t kKxOrvexBlobDeviceVersion = 0x03010000;

inline KxOrvexTestSymbolTable KxOrvexDeviceSymbols() {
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
    });
}

class KxOrvexBlobDeviceTest : public ::testing::Test {
protected:
    KxOrvexBlobDeviceTest() : symbols(KxOrvexDeviceSymbols()) {
        context.device = kKxOrvexBlobDevice;
        context.deviceVersion = kKxOrvexBlobDeviceVersion;
        context.symbols = &symbols;
    }

    void SetUp() override {
        std::ifstream file(std::string(KX_TEST_DATA) + "/orvex-device.models", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        const KxBuffer buffer(text.data(), static_cast<std::uint32_t>(text.size()));
        definitions = std::make_unique<KxEdLibModelDefs>();
        ASSERT_TRUE(definitions->loadFromBuffer(buffer));
        KxOrvexSetModelDefinitions(definitions.get());
    }

    void TearDown() override { KxOrvexSetModelDefinitions(nullptr); }

    // The content of a new preset, as the built-in default blob describes it.
    static void buildDefault(KxOrvexPreset& preset) {
        preset.initGroupWithModel(-1, "global", "@global_params");
        for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
            preset.setParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", "A", true);
            preset.initGroupWithModel(dsp, "inputA", "QS2_AppDSPFlow1Input");
            preset.setParamValue(dsp, "inputA", "@input", std::int32_t(dsp == 0 ? 1 : 0), true);
            preset.initGroupWithModel(dsp, "inputB", "QS2_AppDSPFlow2Input");
            preset.initGroupWithModel(dsp, "outputA", "QS2_AppDSPFlowOutput");
            preset.initGroupWithModel(dsp, "outputB", "QS2_AppDSPFlowOutput");
            preset.initGroupWithModel(dsp, "split", "QS2_AppDSPFlowSplitY");
            preset.setParamValue(dsp, "split", "@enabled", false, true);
            preset.initGroupWithModel(dsp, "join", "QS2_AppDSPFlowJoin");
            preset.setParamValue(dsp, "join", "@enabled", false, true);
        }
        preset.setParamValue(-1, "global", "@cursor_dsp", std::int32_t(0), true);
        preset.setParamValue(-1, "global", "@cursor_group", "", true);
        preset.setParamValue(-1, "global", "@cursor_path", std::int32_t(0), true);
        preset.setParamValue(-1, "global", "@cursor_position", std::int32_t(0), true);
        preset.setMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "build_sha", "1f2e3d4");
    }

    // A preset that fills every section: blocks in all four zones of a split and joined DSP 0
    // (a cab, trails, a type-6 block), a second DSP with two paths, block, parameter, cab, global
    // and MIDI controller assignments, footswitch blocks and properties, commands, snapshots and
    // a cursor on a block.
    static void buildFull(KxOrvexPreset& preset) {
        buildDefault(preset);
        preset.setParamValue(-1, "global", "@topology0", "SABJ", true);
        preset.setParamValue(0, "split", "@position", std::uint32_t(2), true);
        preset.setParamValue(0, "join", "@position", std::uint32_t(6), true);
        preset.setParamValue(0, "split", "@enabled", true, true);
        preset.setParamValue(0, "join", "@enabled", true, true);
        preset.setParamValue(-1, "global", "@topology1", "AB", true);
        addBlock(preset, 0, "block0", "QS2_Grindle", 0, 0, 0);
        addBlock(preset, 0, "block1", "QS2_Hexamp", 3, 0, 3);
        preset.setParamValue(0, "block1", "@cab", "cab0", true);
        preset.setParamValue(0, "block1", "Drive", 7.5f, true);
        preset.initGroupWithModel(0, "cab0", "QS2_CabQuad");
        preset.setParamValue(0, "cab0", "@mic", std::int32_t(2), true);
        addBlock(preset, 0, "block2", "QS2_Tapeline", 7, 1, 1);
        preset.setParamValue(0, "block2", "@trails", true, true);
        preset.setParamValue(0, "block2", "@enabled", false, true);
        addBlock(preset, 0, "block3", "QS2_Phraser", 6, 0, 7);
        addBlock(preset, 1, "block0", "QS2_Grindle", 0, 1, 0);
        preset.setParamValue(1, "block0", "Gain", 2.5f, true);

        const auto assign = [&](const char* path, std::uint32_t controller, const KxVariant& min,
                                const KxVariant& max) {
            const KxString prefix = KxString(path) + ".";
            preset.setParamValue(-1, "controller", prefix + "@controller", controller, true);
            preset.setParamValue(-1, "controller", prefix + "@min", min, true);
            preset.setParamValue(-1, "controller", prefix + "@max", max, true);
        };
        assign("dsp0.block0.Gain", 1, 0.0f, 10.0f);
        assign("dsp0.block1.Drive", 8, 1.0f, 9.0f);
        preset.setParamValue(-1, "controller", "dsp0.block1.Drive.@fs_label", "Drive", true);
        preset.setParamValue(-1, "controller", "dsp0.block1.Drive.@fs_ledcolor", std::uint32_t(5), true);
        assign("dsp0.cab0.Distance", 2, 1.0f, 12.0f);
        assign("dsp1.block0.Level", 6, std::int32_t(10), std::int32_t(90));
        assign("global.@tempo", 18, 60.0f, 180.0f);
        preset.setParamValue(-1, "controller", "global.@tempo.@cc", std::uint32_t(20), true);

        preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_index", std::uint32_t(4), true);
        preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_label", "Echo", true);
        preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_ledcolor", std::uint32_t(3), true);
        preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_enabled", true, true);
        preset.setParamValue(-1, "footswitch", "dsp0.block2.@fs_customlabel", "Tails", true);
        preset.setParamValue(-1, "footswitch", "dsp1.block0.@fs_index", std::uint32_t(1), true);
        preset.setParamValue(-1, "footswitch", "dsp1.block0.@fs_momentary", true, true);

        preset.setParamValue(-1, "commandFS1", "@command", std::int32_t(2), true);
        preset.setParamValue(-1, "commandFS1", "@channel", std::int32_t(1), true);
        preset.setParamValue(-1, "commandFS1", "@cc", std::int32_t(11), true);
        preset.setParamValue(-1, "commandFS1", "@value", std::int32_t(64), true);
        preset.setParamValue(-1, "commandFS1", "@fs_enabled", true, true);
        preset.setParamValue(-1, "commandInst1", "@command", std::int32_t(6), true);
        preset.setParamValue(-1, "commandInst1", "@message", std::int32_t(5), true);
        preset.setParamValue(-1, "commandExpPedal1", "@command", std::int32_t(3), true);
        preset.setParamValue(-1, "commandExpPedal1", "@max", std::int32_t(127), true);

        preset.setParamValue(-1, "global", "@current_snapshot", std::uint32_t(1), true);
        preset.setParamValue(-1, "global", "@pedalstate", std::int32_t(1), true);
        preset.setParamValue(-1, "global", "@tempo", 98.0f, true);
        preset.setParamValue(-1, "snapshot0", "@name", "Verse", true);
        preset.setParamValue(-1, "snapshot0", "@tempo", 110.0f, true);
        preset.setParamValue(-1, "snapshot0", "blocks.dsp0.block0", false, true);
        preset.setParamValue(-1, "snapshot0", "controllers.dsp0.block0.Gain.@value", 3.0f, true);
        preset.setParamValue(-1, "snapshot0", "controllers.dsp0.block0.Gain.@fs_enabled", true, true);
        preset.setParamValue(-1, "snapshot0", "commands.commandFS1.@value", std::int32_t(30), true);
        preset.setParamValue(-1, "snapshot0", "commands.commandFS1.@fs_enabled", false, true);
        preset.setParamValue(-1, "snapshot1", "@name", "Chorus", true);

        preset.setParamValue(-1, "global", "@cursor_group", "block1", true);
        preset.setParamValue(-1, "global", "@cursor_position", std::int32_t(3), true);
    }

    static void addBlock(KxOrvexPreset& preset, std::int32_t dsp, const char* key, const char* model,
                         std::uint32_t type, std::uint32_t path, std::uint32_t position) {
        preset.initGroupWithModel(dsp, key, model);
        preset.setParamValue(dsp, key, "@type", type, true);
        preset.setParamValue(dsp, key, "@path", path, true);
        preset.setParamValue(dsp, key, "@position", position, true);
    }

    std::vector<std::uint8_t> exportOf(KxOrvexPreset& preset) {
        KxBuffer buffer;
        EXPECT_EQ(preset.exportDevicePreset(&context, buffer), 0);
        return bytesOf(buffer);
    }

    static std::vector<std::uint8_t> bytesOf(const KxBuffer& buffer) {
        return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
    }

    KxOrvexTestSymbolTable symbols;
    KxOrvexPresetContext context;
    std::unique_ptr<KxEdLibModelDefs> definitions;
};

/*
 * Holds a preset under test together with the context, symbols and models it depends on. Tests lay
 * out the structural groups with one helper, add blocks with another, then push a written section
 * through the packer and unpacker to compare values or bytes. The models must be installed before
 * groups are created from them, which SetUp does ahead of each test body.
 */
#pragma once
// Test fixture for the device preset blob's sections: the blob model definitions installed for
// each test, a device symbol table that numbers those models, and helpers that build signal
// flows and send a section through real msgpack bytes.

#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "foundation/KxBuffer.h"
#include "testsupport/presets/KxOrvexBlobModels.h"
#include "testsupport/presets/KxOrvexModelScope.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class KxOrvexBlobTest : public ::testing::Test {
protected:
    // The preset and the context get the same device and version numbers, since preset and context
    // are meant to describe one device.
    KxOrvexBlobTest() : m_symbols(KxOrvexBlobSymbols()), m_preset(0x100, 0x1000000) {
        m_context.device = 0x100;
        m_context.deviceVersion = 0x1000000;
        m_context.symbols = &m_symbols;
    }

    void SetUp() override {
        m_models = std::make_unique<KxOrvexModelScope>(kKxOrvexBlobModels);
        ASSERT_TRUE(m_models->installed());
        // Borrowed from the model scope, so the pointer is good only until TearDown resets that
        // scope.
        m_definitions = &m_models->definitions();
        m_preset.resetWorkTables();
    }

    void TearDown() override { m_models.reset(); }

    // The structural groups of one DSP with their usual models, and the topology.
    static void addFlow(KxOrvexPreset& target, std::int32_t dsp, const char* topology, std::uint32_t split,
                        std::uint32_t join) {
        // The topology is a global parameter with one name per DSP, and it lives outside the DSP's
        // own groups; any nonzero dsp selects the second name.
        target.setParamValue(-1, "global", dsp != 0 ? "@topology1" : "@topology0", topology, true);
        target.initGroupWithModel(dsp, "inputA", "QS2_AppDSPFlow1Input");
        target.initGroupWithModel(dsp, "inputB", "QS2_AppDSPFlow2Input");
        target.initGroupWithModel(dsp, "outputA", "QS2_AppDSPFlowOutput");
        target.initGroupWithModel(dsp, "outputB", "QS2_AppDSPFlowOutput");
        target.initGroupWithModel(dsp, "split", "QS2_AppDSPFlowSplitY");
        target.initGroupWithModel(dsp, "join", "QS2_AppDSPFlowJoin");
        target.setParamValue(dsp, "split", "@position", split, true);
        target.setParamValue(dsp, "join", "@position", join, true);
        target.setParamValue(dsp, "split", "@enabled", true, true);
        target.setParamValue(dsp, "join", "@enabled", true, true);
    }

    static void addBlock(KxOrvexPreset& target, std::int32_t dsp, int number, const char* model,
                         std::uint32_t type, std::uint32_t path, std::uint32_t position) {
        // The group key is the word and the number joined, so number 3 gives "block3"; path and
        // position are stored separately and need not follow from it.
        const KxString key = KxString("block") + KxString(std::to_string(number).c_str());
        target.initGroupWithModel(dsp, key, model);
        target.setParamValue(dsp, key, "@type", type, true);
        target.setParamValue(dsp, key, "@path", path, true);
        target.setParamValue(dsp, key, "@position", position, true);
    }

    // The section as the device sees it and back: packed, then unpacked.
    static KxVariant throughWire(const KxVariant& section, std::vector<std::uint8_t>* bytes = nullptr) {
        KxBuffer buffer;
        EXPECT_TRUE(KxVariantToMsgPack(section, &buffer, 0));
        if (bytes != nullptr) {
            bytes->assign(buffer.data(), buffer.data() + buffer.length());
        }
        KxVariant read;
        // The reader must consume exactly as many bytes as were packed; a smaller count would mean
        // trailing bytes it did not understand.
        EXPECT_EQ(KxVariantFromMsgPack(buffer.data(), buffer.length(), read), buffer.length());
        return read;
    }

    static std::vector<std::uint8_t> bytesOf(const KxVariant& section) {
        std::vector<std::uint8_t> bytes;
        // Goes through the full round trip for its side result, so the bytes returned have also
        // been checked to unpack.
        throughWire(section, &bytes);
        return bytes;
    }

    static KxVariant value(const KxOrvexPreset& source, std::int32_t dsp, const char* group,
                           const char* param) {
        // The result of the lookup is dropped, so a caller that must tell a missing parameter from
        // a stored value has to ask the preset directly.
        KxVariant out;
        source.getParamValue(dsp, group, param, out);
        return out;
    }

    KxOrvexTestSymbolTable m_symbols;
    KxOrvexPresetContext m_context;
    KxOrvexPreset m_preset;
    std::unique_ptr<KxOrvexModelScope> m_models;
    const KxEdLibModelDefs* m_definitions = nullptr;
};

// The signal-flow, global and cursor sections of the built-in default preset, byte for byte.
#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/tests/KxOrvexBlobDevice.h"

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes packed(const KxVariant& section) {
    KxBuffer buffer;
    EXPECT_TRUE(KxVariantToMsgPack(section, &buffer, 0));
    return Bytes(buffer.data(), buffer.data() + buffer.length());
}

KxVariant unpack(const Bytes& bytes) {
    KxVariant out;
    EXPECT_EQ(KxVariantFromMsgPack(bytes.data(), bytes.size(), out), bytes.size());
    return out;
}

} // namespace

TEST_F(KxOrvexBlobDeviceTest, DefaultPresetSectionsHaveTheDeviceForm) {
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    preset.resetToDefault(&m_context);
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        SCOPED_TRACE(dsp);
        KxVariant section;
        ASSERT_EQ(KxOrvexBlobCodec(preset, &m_context).writeDspSection(dsp, section), KxERRSUCCESS);
        const Bytes bytes = packed(section);
        // No loop block, topology "A", only zone 1 in use and empty, then the inputs.
        const Bytes head = {0x8A, 0x22, 0xCD, 0xFF, 0xFF, 0x0F, 0x00, 0x10, 0x84, 0x0B, 0xC0,
                            0x0C, 0x90, 0x0D, 0xC0, 0x0E, 0xC0, 0x11, 0x92, 0x84, 0x17, std::uint8_t(dsp)};
        ASSERT_GE(bytes.size(), head.size());
        EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
        // The join neither used nor enabled; zone sizes 0, 0 and 8 under keys 31, 33 and 32.
        const Bytes tail = {0x1E, 0xC2, 0x26, 0xC3, 0x1F, 0x00, 0x21, 0x00, 0x20, 0x08};
        EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), bytes.rbegin()));

        // Read into a new preset and written again: the same bytes.
        KxOrvexPreset read(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        read.resetWorkTables();
        read.initGroupWithModel(-1, "global", "@global_params");
        ASSERT_EQ(KxOrvexBlobCodec(read, &m_context).readDspSection(dsp, unpack(bytes)), KxERRSUCCESS);
        KxVariant again;
        ASSERT_EQ(KxOrvexBlobCodec(read, &m_context).writeDspSection(dsp, again), KxERRSUCCESS);
        EXPECT_EQ(packed(again), bytes);
    }

    // The cursor on DSP 0, path A, position 0: a block place in zone 1.
    KxVariant cursor;
    ASSERT_EQ(KxOrvexBlobCodec(preset, nullptr).writeCursorSection(cursor), KxERRSUCCESS);
    EXPECT_EQ(packed(cursor), (Bytes{0x82, 0x04, 0x01, 0x15, 0x83, 0x17, 0x00, 0x18, 0x01, 0x19, 0x00}));

    // Fourteen global entries in table order, the tempo first at 120.0.
    KxVariant globals;
    ASSERT_EQ(KxOrvexBlobCodec(preset, &m_context).writeGlobalSection(globals), KxERRSUCCESS);
    const Bytes global = packed(globals);
    EXPECT_TRUE(
        (Bytes(global.begin(), global.begin() + 7) == Bytes{0x8E, 0x10, 0xCA, 0x42, 0xF0, 0x00, 0x00}));
    EXPECT_EQ(unpack(global).count(), 14);
}

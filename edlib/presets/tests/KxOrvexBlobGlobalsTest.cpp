/*
 * Checks how the codec moves preset-wide settings and the edit cursor between a preset and msgpack
 * sections. A section is written by the codec or built by hand, then compared as bytes, as keys,
 * or through the values of a preset that has read it. The cursor tests write a DSP section first,
 * because the cursor travels as DSP, zone and index, and the block slots of the preset turn that
 * place back into a block name. Unusable values in these sections are skipped or adjusted while
 * the call still reports success.
 */
#include "edlib/presets/KxOrvexSettingTables.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/tests/KxOrvexBlobFixture.h"

#include <msgpack.h>

#include <vector>

namespace {

// The keys of a packed map in wire order, read by msgpack-c itself.
std::vector<std::uint64_t> wireKeys(const std::vector<std::uint8_t>& bytes) {
    // Stays empty when unpacking fails or the root is no map, so the comparison with the expected
    // keys fails.
    std::vector<std::uint64_t> keys;
    msgpack_zone zone;
    msgpack_zone_init(&zone, 4096);
    msgpack_object object;
    std::size_t offset = 0;
    if (msgpack_unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &offset, &zone, &object) ==
            MSGPACK_UNPACK_SUCCESS &&
        object.type == MSGPACK_OBJECT_MAP) {
        for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
            // Keys have to be non-negative integers, since via.u64 is read without a look at the
            // key type.
            keys.push_back(object.via.map.ptr[i].key.via.u64);
        }
    }
    // The map entries live in the zone, so the keys are copied out before it is destroyed.
    msgpack_zone_destroy(&zone);
    return keys;
}

// Builds a cursor section by hand: key 4 is the kind, key 21 a map of DSP (23), zone (24) and
// index (25). The signed 64-bit arguments let a test pass negative numbers and numbers beyond 32
// bits.
KxVariant cursorRecord(std::uint32_t kind, std::int64_t dsp, std::int64_t zone, std::int64_t index) {
    KxVariant record;
    record.setToDictionary();
    record.valueForKey(KxVariantMakeKey(0, 4)) = kind;
    KxVariant& sub = record.valueForKey(KxVariantMakeKey(1, 21));
    sub.setToDictionary();
    sub.valueForKey(KxVariantMakeKey(0, 23)) = dsp;
    sub.valueForKey(KxVariantMakeKey(1, 24)) = zone;
    sub.valueForKey(KxVariantMakeKey(2, 25)) = index;
    return record;
}

} // namespace

TEST_F(KxOrvexBlobTest, GlobalSectionHasEveryRowInTableOrder) {
    KxVariant section;
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeGlobalSection(section), KxERRSUCCESS);
    const std::vector<std::uint8_t> bytes = bytesOf(section);
    // Fourteen rows, hence the map header 0x8E further down. Key 30 stands after 56, so the rows
    // are not sorted by number.
    EXPECT_EQ(wireKeys(bytes),
              (std::vector<std::uint64_t>{16, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 30}));
    // Defaults of the definitions; nil where there is none.
    const KxVariant read = throughWire(section);
    EXPECT_EQ(read.valueForKey(16u).toFloat(), 120.0f);
    EXPECT_EQ(read.valueForKey(30u).toInt32(), 3);
    EXPECT_EQ(read.valueForKey(49u).type(), KxVariant::TypeBool);
    EXPECT_EQ(read.valueForKey(46u).type(), KxVariant::TypeNull);
    // Key 16 is followed by a 32-bit float: 0x42F00000 is 120.0.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 7),
              (std::vector<std::uint8_t>{0x8E, 0x10, 0xCA, 0x42, 0xF0, 0x00, 0x00}));

    m_preset.setParamValue(-1, "global", "@tempo", 97.5f, true);
    m_preset.setParamValue(-1, "global", "@guitarinputZ", 6, true);
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeGlobalSection(section), KxERRSUCCESS);
    KxOrvexPreset imported(0x100, 0x1000000);
    // The 4 has to give way to the 0 carried by the section: reading replaces what the target
    // preset held.
    imported.setParamValue(-1, "global", "@pellane_model", 4, true);
    ASSERT_EQ(KxOrvexBlobCodec(imported, &m_context).readGlobalSection(throughWire(section)), KxERRSUCCESS);
    EXPECT_EQ(value(imported, -1, "global", "@tempo").toFloat(), 97.5f);
    EXPECT_EQ(value(imported, -1, "global", "@guitarinputZ").toInt32(), 6);
    EXPECT_EQ(value(imported, -1, "global", "@pellane_model").toInt32(), 0);
}

TEST_F(KxOrvexBlobTest, GlobalSectionReaderSkipsNilAndCoercesValues) {
    m_preset.setParamValue(-1, "global", "@tempo", 100.0f, true);
    m_preset.setParamValue(-1, "global", "@guitarinputZ", 2, true);
    KxVariant section;
    section.setToDictionary();
    // Places 0 and 13 are those of the first and the last of the fourteen rows. The rows between
    // them are absent, which the reader accepts.
    section.valueForKey(KxVariantMakeKey(0, 16)) = KxVariant();
    section.valueForKey(KxVariantMakeKey(13, 30)) = 99;
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readGlobalSection(throughWire(section)), KxERRSUCCESS);
    EXPECT_EQ(value(m_preset, -1, "global", "@tempo").toFloat(), 100.0f);
    // The 99 is stored as 7: a number out of range is adjusted, not dropped.
    EXPECT_EQ(value(m_preset, -1, "global", "@guitarinputZ").toInt32(), 7);
    // A section that is no map is not an error and changes nothing.
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readGlobalSection(KxVariant(5)), KxERRSUCCESS);
    EXPECT_EQ(value(m_preset, -1, "global", "@tempo").toFloat(), 100.0f);
}

TEST_F(KxOrvexBlobTest, CursorStandsOnAGroupOrOnABlockPosition) {
    addFlow(m_preset, 1, "SABJ", 2, 6);
    addFlow(m_preset, 0, "A", 0, 0);
    addBlock(m_preset, 1, 3, "QS2_Fuzzlet", 0, 1, 2);
    KxVariant dspSection;
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeDspSection(1, dspSection), KxERRSUCCESS);
    // Path B is zone 2, so block 3 at path 1, position 2 sits in slot (DSP 1, zone 2, index 2).
    // The cursor reader needs this entry to name the block.
    ASSERT_EQ(m_preset.blockSlot(1, 2, 2), 3);

    m_preset.setParamValue(-1, "global", "@cursor_dsp", 1, true);
    m_preset.setParamValue(-1, "global", "@cursor_group", "block3", true);
    KxVariant section;
    // Writing the cursor works without a context.
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, nullptr).writeCursorSection(section), KxERRSUCCESS);
    // Kind 1, then the map under key 21 (0x15): DSP 1, zone 2, index 2.
    EXPECT_EQ(bytesOf(section),
              (std::vector<std::uint8_t>{0x82, 0x04, 0x01, 0x15, 0x83, 0x17, 0x01, 0x18, 0x02, 0x19, 0x02}));
    KxOrvexPreset read(m_preset);
    // Cleared so that "block3" can only come back through the section and the slots copied with
    // the preset.
    read.setParamValue(-1, "global", "@cursor_group", "", true);
    ASSERT_EQ(KxOrvexBlobCodec(read, &m_context).readCursorSection(throughWire(section)), KxERRSUCCESS);
    EXPECT_EQ(value(read, -1, "global", "@cursor_group").stringValue(), KxString("block3"));
    EXPECT_EQ(value(read, -1, "global", "@cursor_dsp").toInt32(), 1);
    EXPECT_EQ(value(read, -1, "global", "@cursor_path").toUInt32(), 1u);
    EXPECT_EQ(value(read, -1, "global", "@cursor_position").toUInt32(), 2u);

    // The split of DSP 1.
    m_preset.setParamValue(-1, "global", "@cursor_group", "split", true);
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, nullptr).writeCursorSection(section), KxERRSUCCESS);
    ASSERT_EQ(KxOrvexBlobCodec(read, &m_context).readCursorSection(throughWire(section)), KxERRSUCCESS);
    EXPECT_EQ(value(read, -1, "global", "@cursor_group").stringValue(), KxString("split"));

    // No group: path B of topology "A" and position 9 fall back to path A position 0.
    m_preset.setParamValue(-1, "global", "@cursor_dsp", 0, true);
    m_preset.setParamValue(-1, "global", "@cursor_group", "", true);
    m_preset.setParamValue(-1, "global", "@cursor_path", 1, true);
    m_preset.setParamValue(-1, "global", "@cursor_position", 9, true);
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, nullptr).writeCursorSection(section), KxERRSUCCESS);
    // Topology "A" has an empty zone 0, so position 0 of path A is zone 1, index 0.
    EXPECT_EQ(bytesOf(section),
              (std::vector<std::uint8_t>{0x82, 0x04, 0x01, 0x15, 0x83, 0x17, 0x00, 0x18, 0x01, 0x19, 0x00}));
    // A DSP the preset does not have stands on DSP 0.
    m_preset.setParamValue(-1, "global", "@cursor_dsp", 7, true);
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, nullptr).writeCursorSection(section), KxERRSUCCESS);
    EXPECT_EQ(throughWire(section).valueForKey(21u).valueForKey(23u).toUInt32(), 0u);
}

TEST_F(KxOrvexBlobTest, CursorOnAnEmptyPlaceKeepsItsPositionAndOutsidePlacesAreIgnored) {
    addFlow(m_preset, 1, "SABJ", 2, 6);
    KxVariant dspSection;
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeDspSection(1, dspSection), KxERRSUCCESS);
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readCursorSection(throughWire(cursorRecord(1, 1, 3, 1))),
              KxERRSUCCESS);
    // No block stands there, so the group is empty and only the place is kept. Zone 3 starts after
    // the 2 places of zone 0 and the 4 of zone 1, so index 1 is position 2 + 4 + 1 = 7 on path A.
    EXPECT_EQ(value(m_preset, -1, "global", "@cursor_group").stringValue(), KxString(""));
    EXPECT_EQ(value(m_preset, -1, "global", "@cursor_dsp").toInt32(), 1);
    EXPECT_EQ(value(m_preset, -1, "global", "@cursor_path").toUInt32(), 0u);
    EXPECT_EQ(value(m_preset, -1, "global", "@cursor_position").toUInt32(), 7u);

    // DSP, zone and index just past their ends or below zero, then numbers that would look valid
    // if cut to 32 bits: zone 2^32 + 1 would become 1, DSP 2^32 would become 0. The last item is
    // no map at all.
    const KxVariant outside[] = {cursorRecord(1, 2, 0, 0),
                                 cursorRecord(1, -1, 0, 0),
                                 cursorRecord(1, 0, 4, 0),
                                 cursorRecord(1, 0, 0, 8),
                                 cursorRecord(1, 0, (1LL << 32) + 1, 0),
                                 cursorRecord(1, 1LL << 32, 1, 0),
                                 cursorRecord(9, 1LL << 40, 0, 0),
                                 KxVariant("x")};
    for (const KxVariant& record : outside) {
        ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readCursorSection(throughWire(record)),
                  KxERRSUCCESS);
        // The cursor was left on DSP 1, position 7, so a record wrongly accepted for DSP 0 would
        // show here.
        EXPECT_EQ(value(m_preset, -1, "global", "@cursor_dsp").toInt32(), 1);
        EXPECT_EQ(value(m_preset, -1, "global", "@cursor_position").toUInt32(), 7u);
    }
}

/*
 * Checks how one DSP of a preset becomes a msgpack section and comes back: topology, zone sizes,
 * split, join, inputs, outputs and blocks. The path and position of a block turn into a zone and
 * an index in it: zone 0 lies before the split, zone 1 is path A, zone 2 is path B and zone 3
 * follows the join. Writing tests compare bytes or unpacked keys, reading tests use sections built
 * by the helpers. The reader numbers blocks anew as it meets them, so after a round trip they are
 * identified by place.
 */
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexErr.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/tests/KxOrvexBlobFixture.h"

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The first number is the place of the entry when the map is written, the second the key that goes
// on the wire. Places may have gaps.
KxVariant key(int order, int id) {
    return KxVariantMakeKey(order, id);
}

// A block record as the device writes it: address, model reference and nothing else.
KxVariant blockRecord(std::int64_t index, std::uint32_t code, std::uint32_t model,
                      std::uint32_t cab = 0xFFFFFFFF) {
    KxVariant record;
    record.setToDictionary();
    record.valueForKey(key(0, 30)) = true;
    KxVariant& address = record.valueForKey(key(1, 21));
    address.setToDictionary();
    // The address holds the index alone. The zone follows from the array the record is put in, the
    // DSP from the argument of readDspSection().
    address.valueForKey(key(2, 25)) = index;
    KxVariant& ref = record.valueForKey(key(2, 22));
    ref.setToDictionary();
    ref.valueForKey(key(0, 5)) = code;
    ref.valueForKey(key(1, 26)) = model;
    // 0xFFFFFFFF, the default, means that the block has no cab model.
    ref.valueForKey(key(2, 27)) = cab;
    return record;
}

// A DSP section of the given topology and zone sizes whose zones hold the given arrays.
KxVariant dspSection(std::uint32_t code, std::uint32_t zone0, std::uint32_t zone1, std::uint32_t zone3,
                     const KxVariant (&zones)[4], std::int64_t extraZone3 = 0) {
    KxVariant section;
    section.setToDictionary();
    // Place 0 belongs to the loop block entry (34) in a written section. It is absent here, as are
    // the inputs, outputs, split and join, and the reader still accepts the section.
    section.valueForKey(key(1, 15)) = code;
    KxVariant& map = section.valueForKey(key(2, 16));
    map.setToDictionary();
    for (int zone = 0; zone < 4; ++zone) {
        // Zones 0 to 3 use the keys 11 to 14. An entry may be nil or an array.
        map.valueForKey(key(zone, 11 + zone)) = zones[zone];
    }
    section.valueForKey(key(7, 31)) = zone0;
    // Added in 64 bits, so that extraZone3 can push the size past the 32-bit range.
    section.valueForKey(key(8, 33)) = std::int64_t(zone3) + extraZone3;
    // The sizes stand in the order zone 0, zone 3, zone 1, as the writer puts them. Zone 2 has no
    // size entry here.
    section.valueForKey(key(9, 32)) = zone1;
    return section;
}

KxVariant arrayOf(std::initializer_list<KxVariant> items) {
    KxVariant array;
    // Needed for the empty list too, which would otherwise stay nil.
    array.setToArray();
    for (const KxVariant& item : items) {
        array.arrayValue()->append(item);
    }
    return array;
}

// The length is compared first, because std::equal reads as many bytes from the second range as
// the first one has.
bool startsWith(const Bytes& bytes, const Bytes& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Compares backwards from the last byte, after the same length check as startsWith().
bool endsWith(const Bytes& bytes, const Bytes& suffix) {
    return bytes.size() >= suffix.size() && std::equal(suffix.rbegin(), suffix.rend(), bytes.rbegin());
}

// Matches at any offset, so the searched part has to be long enough to be unmistakable.
bool contains(const Bytes& bytes, const Bytes& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

} // namespace

TEST_F(KxOrvexBlobTest, DefaultDspSectionHasTheDeviceForm) {
    addFlow(m_preset, 0, "A", 0, 0);
    m_preset.setParamValue(0, "split", "@enabled", false, true);
    m_preset.setParamValue(0, "join", "@enabled", false, true);
    KxVariant section;
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeDspSection(0, section), KxERRSUCCESS);
    const Bytes bytes = bytesOf(section);
    // Ten entries; no loop block (34 = 0xFFFF); topology 0; zone 1 empty, the others nil.
    EXPECT_TRUE(startsWith(bytes, {0x8A, 0x22, 0xCD, 0xFF, 0xFF, 0x0F, 0x00, 0x10, 0x84, 0x0B, 0xC0, 0x0C,
                                   0x90, 0x0D, 0xC0, 0x0E, 0xC0, 0x11, 0x92}));
    // Split and join: model index, no parameters, not used by the topology, bypassed; then the
    // sizes of zones 0, 3 and 1.
    EXPECT_TRUE(endsWith(bytes, {0x13, 0x84, 0x00, kSymSplitY, 0x06, 0x81,     0x00, 0xC0, 0x1E, 0xC2,
                                 0x26, 0xC3, 0x14, 0x84,       0x00, kSymJoin, 0x06, 0x81, 0x00, 0xC0,
                                 0x1E, 0xC2, 0x26, 0xC3,       0x1F, 0x00,     0x21, 0x00, 0x20, 0x08}));
    // inputA: DSP 0, A, source 1, its parameters by symbol index; inputB: source 0.
    EXPECT_TRUE(contains(bytes, {0x84, 0x17, 0x00, 0x03, 0x00, 0x09, 0x01, 0x06, 0x81, 0x00,
                                 0x92, 0x83, 0x1C, 0x00, 0x1D, 0x00, 0x02, 0xC2, 0x83, 0x1C,
                                 0x00, 0x1D, 0x01, 0x02, 0xCA, 0xC2, 0x40, 0x00, 0x00}));
    // The comparison ends at the list header 0x91: inputB has one parameter where inputA has two,
    // and its value is not looked at.
    EXPECT_TRUE(contains(bytes, {0x84, 0x17, 0x00, 0x03, 0x01, 0x09, 0x00, 0x06, 0x81, 0x00, 0x91}));
    // Outputs: output 1, Pan (symbol 0) before Level (symbol 1).
    EXPECT_TRUE(contains(bytes, {0x84, 0x17, 0x00, 0x03, 0x00, 0x0A, 0x01, 0x06, 0x81, 0x00, 0x92,
                                 0x83, 0x1C, 0x00, 0x1D, 0x00, 0x02, 0xCA, 0x3F, 0x00, 0x00, 0x00}));

    KxOrvexPreset read(0x100, 0x1000000);
    // A preset built by hand gets its work tables reset before a DSP section is read into it. The
    // reader then fills in the zone sizes and block slots.
    read.resetWorkTables();
    ASSERT_EQ(KxOrvexBlobCodec(read, &m_context).readDspSection(0, throughWire(section)), KxERRSUCCESS);
    EXPECT_EQ(value(read, -1, "global", "@topology0").stringValue(), KxString("A"));
    EXPECT_EQ(value(read, 0, "split", "@enabled").toBool(), false);
    EXPECT_EQ(value(read, 0, "inputA", "@input").toInt32(), 1);
    EXPECT_EQ(value(read, 0, "outputB", "@output").toInt32(), 1);
    EXPECT_EQ(read.zoneSize(0, 1), 8u);
    // The section carried an empty zone 1, so no block group may appear.
    EXPECT_FALSE(read.isGroupPopulated(0, "block0"));
}

TEST_F(KxOrvexBlobTest, EveryTopologyComesBackWithItsBlocks) {
    // split and join are the positions handed to addFlow(), 0 where the topology has no such
    // point. sizes holds the expected size of zones 0 to 3.
    struct Case {
        const char* topology;
        std::uint32_t split, join;
        std::uint32_t sizes[4];
    };
    // Zones 0, 1 and 3 share the 8 places of path A, while zone 2 has 8 of its own. "SABJ" with
    // split 2 and join 6 gives 2, 6 - 2 = 4 and 8 - 6 = 2; "SAB" with split 3 gives 3 and 8 - 3 =
    // 5.
    const Case cases[] = {
        {"A", 0, 0, {0, 8, 8, 0}},   {"SABJ", 2, 6, {2, 4, 8, 2}}, {"SAB", 3, 0, {3, 5, 8, 0}},
        {"ABJ", 0, 5, {0, 5, 8, 3}}, {"AB", 0, 0, {0, 8, 8, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topology);
        // Both DSPs are run, since each has its own topology setting, "@topology0" or
        // "@topology1".
        for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
            KxOrvexPreset source(0x100, 0x1000000);
            source.resetWorkTables();
            addFlow(source, dsp, c.topology, c.split, c.join);
            source.setParamValue(dsp, "inputB", "@input", 4, true);
            source.setParamValue(dsp, "outputA", "@output", 2, true);
            source.setParamValue(dsp, "outputA", "Level", -6.0f, true);
            const bool splitAB = std::strcmp(c.topology, "SAB") == 0;
            if (splitAB) {
                source.initGroupWithModel(dsp, "split", "QS2_AppDSPFlowSplitAB");
                source.setParamValue(dsp, "split", "Route", 2, true);
                // Set after the change of model, so that the group ends up with the split position
                // of the case whatever the model setup stored.
                source.setParamValue(dsp, "split", "@position", c.split, true);
            }
            source.setParamValue(dsp, "split", "@enabled", false, true);
            // Positions 0, 4 and 7 of path A reach different zones. With "SABJ" they become zone 0
            // index 0, zone 1 index 4 - 2 = 2 and zone 3 index 7 - 6 = 1; with "A" all three lie
            // in zone 1.
            addBlock(source, dsp, 0, "QS2_Fuzzlet", 0, 0, 0);
            source.setParamValue(dsp, "block0", "Gain", 7.5f, true);
            source.setParamValue(dsp, "block0", "@enabled", false, true);
            addBlock(source, dsp, 1, "QS2_Plexar", 3, 0, 4);
            source.setParamValue(dsp, "block1", "@stereo", true, true);
            source.setParamValue(dsp, "block1", "Drive", 9.0f, true);
            // The block refers to its cab by group name. The cab group has its own model,
            // parameters and extra property, and these have to come back with the block.
            source.setParamValue(dsp, "block1", "@cab", "cab0", true);
            source.initGroupWithModel(dsp, "cab0", "QS2_CabBoxy12");
            source.setParamValue(dsp, "cab0", "@mic", 5, true);
            source.setParamValue(dsp, "cab0", "Distance", 3.0f, true);
            addBlock(source, dsp, 2, "QS2_FXLoopMono1", 6, 0, 7);
            // Topology "A" has no path B, so the fourth block is added for the other four only.
            const bool pathB = std::strcmp(c.topology, "A") != 0;
            if (pathB) {
                addBlock(source, dsp, 3, "QS2_EchoTail", 7, 1, 2);
                source.setParamValue(dsp, "block3", "@trails", true, true);
            }

            KxVariant section;
            ASSERT_EQ(KxOrvexBlobCodec(source, &m_context).writeDspSection(dsp, section), KxERRSUCCESS);
            KxOrvexPreset read(0x100, 0x1000000);
            read.resetWorkTables();
            ASSERT_EQ(KxOrvexBlobCodec(read, &m_context).readDspSection(dsp, throughWire(section)),
                      KxERRSUCCESS);

            EXPECT_EQ(value(read, -1, "global", dsp != 0 ? "@topology1" : "@topology0").stringValue(),
                      KxString(c.topology));
            for (std::uint32_t zone = 0; zone < 4; ++zone) {
                EXPECT_EQ(read.zoneSize(dsp, zone), c.sizes[zone]) << zone;
            }
            // inputB keeps its source even under topology "A".
            EXPECT_EQ(value(read, dsp, "inputB", "@input").toInt32(), 4);
            EXPECT_EQ(value(read, dsp, "outputA", "@output").toInt32(), 2);
            EXPECT_EQ(value(read, dsp, "outputA", "Level").toFloat(), -6.0f);
            EXPECT_FALSE(value(read, dsp, "split", "@enabled").toBool());
            EXPECT_EQ(value(read, dsp, "split", "@model").stringValue(),
                      KxString(splitAB ? "QS2_AppDSPFlowSplitAB" : "QS2_AppDSPFlowSplitY"));
            // The splits have different models, so Route is checked only where the A/B model was
            // set.
            if (splitAB) {
                EXPECT_EQ(value(read, dsp, "split", "Route").toInt32(), 2);
            }
            EXPECT_TRUE(value(read, dsp, "join", "@enabled").toBool());
            // Positions are compared with the zone sizes, not with c.split and c.join. Topology
            // "A" was given join 0 and comes back with 0 + 8 = 8.
            EXPECT_EQ(value(read, dsp, "split", "@position").toUInt32(), c.sizes[0]);
            EXPECT_EQ(value(read, dsp, "join", "@position").toUInt32(), c.sizes[0] + c.sizes[1]);

            // Blocks come back by place; their numbers follow the reading order.
            int found = 0;
            // Under topology "A" the loop block is written first in zone 1, so the source's block2
            // comes back as block0. Each of the sixteen possible groups is therefore tried and
            // recognised by path and position.
            for (int number = 0; number < 16; ++number) {
                const KxString block = KxString("block") + KxString(std::to_string(number).c_str());
                if (!read.isGroupPopulated(dsp, block)) {
                    continue;
                }
                ++found;
                const std::uint32_t path = value(read, dsp, block.c_str(), "@path").toUInt32();
                const std::uint32_t position = value(read, dsp, block.c_str(), "@position").toUInt32();
                const KxString model = value(read, dsp, block.c_str(), "@model").stringValue();
                if (path == 0 && position == 0) {
                    EXPECT_EQ(model, KxString("QS2_Fuzzlet"));
                    EXPECT_FALSE(value(read, dsp, block.c_str(), "@enabled").toBool());
                    EXPECT_EQ(value(read, dsp, block.c_str(), "Gain").toFloat(), 7.5f);
                } else if (path == 0 && position == 4) {
                    EXPECT_EQ(model, KxString("QS2_Plexar"));
                    EXPECT_TRUE(value(read, dsp, block.c_str(), "@stereo").toBool());
                    EXPECT_EQ(value(read, dsp, block.c_str(), "Drive").toFloat(), 9.0f);
                    EXPECT_EQ(value(read, dsp, block.c_str(), "@type").toUInt32(), 3u);
                    const KxString cab = value(read, dsp, block.c_str(), "@cab").stringValue();
                    EXPECT_EQ(cab, KxString("cab0"));
                    EXPECT_EQ(value(read, dsp, "cab0", "@model").stringValue(), KxString("QS2_CabBoxy12"));
                    EXPECT_EQ(value(read, dsp, "cab0", "@mic").toInt32(), 5);
                    EXPECT_EQ(value(read, dsp, "cab0", "Distance").toFloat(), 3.0f);
                } else if (path == 0 && position == 7) {
                    EXPECT_EQ(model, KxString("QS2_FXLoopMono1"));
                    EXPECT_EQ(value(read, dsp, block.c_str(), "@type").toUInt32(), 6u);
                } else {
                    // Whatever is not at one of the three places on path A must be the echo block
                    // on path B. A block at an unexpected place fails here.
                    EXPECT_TRUE(pathB);
                    EXPECT_EQ(path, 1u);
                    EXPECT_EQ(position, 2u);
                    EXPECT_EQ(model, KxString("QS2_EchoTail"));
                    EXPECT_TRUE(value(read, dsp, block.c_str(), "@trails").toBool());
                }
            }
            // The checks above run only for blocks that exist, so the count is what reveals a lost
            // one.
            EXPECT_EQ(found, pathB ? 4 : 3);
        }
    }
}

TEST_F(KxOrvexBlobTest, ReaderTakesTheZonesOfTheTopologyOnly) {
    // Topology "A": one block in zone 1, numbered 0, at its zone index.
    const KxVariant aZones[4] = {KxVariant(), arrayOf({blockRecord(3, 1, kSymFuzzlet)}), KxVariant(),
                                 KxVariant()};
    ASSERT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).readDspSection(0, throughWire(dspSection(0, 0, 8, 0, aZones))),
        KxERRSUCCESS);
    EXPECT_EQ(value(m_preset, -1, "global", "@topology0").stringValue(), KxString("A"));
    EXPECT_EQ(value(m_preset, 0, "block0", "@model").stringValue(), KxString("QS2_Fuzzlet"));
    EXPECT_EQ(value(m_preset, 0, "block0", "@path").toUInt32(), 0u);
    EXPECT_EQ(value(m_preset, 0, "block0", "@position").toUInt32(), 3u);
    // The section has neither split nor join, and both come back switched off.
    EXPECT_FALSE(value(m_preset, 0, "split", "@enabled").toBool());
    EXPECT_FALSE(value(m_preset, 0, "join", "@enabled").toBool());
    // Slots are addressed by DSP, zone and index and hold the block number, here 0.
    EXPECT_EQ(m_preset.blockSlot(0, 1, 3), 0);

    // "AB" on DSP 1 ignores zones 0 and 3; an index of 8 is skipped without using a number;
    // codes 0 and 23 still take a place.
    KxOrvexPreset ab(0x100, 0x1000000);
    ab.resetWorkTables();
    const KxVariant abZones[4] = {
        arrayOf({blockRecord(0, 1, kSymFuzzlet)}),
        arrayOf({blockRecord(8, 1, kSymFuzzlet), blockRecord(1, 1, kSymFuzzlet), KxVariant(),
                 blockRecord(2, 0, 0)}),
        arrayOf({blockRecord(4, 23, kSymFuzzlet)}),
        arrayOf({blockRecord(0, 1, kSymFuzzlet)}),
    };
    ASSERT_EQ(
        KxOrvexBlobCodec(ab, &m_context).readDspSection(1, throughWire(dspSection(4, 0, 8, 0, abZones))),
        KxERRSUCCESS);
    // In zone 1, index 8 and the nil entry take no number, so index 1 becomes block0 and index 2
    // becomes block1. Zone 2 continues the count with block2.
    EXPECT_EQ(value(ab, 1, "block0", "@position").toUInt32(), 1u);
    EXPECT_EQ(value(ab, 1, "block1", "@position").toUInt32(), 2u);
    // Code 0 reserves the place but gives the block no model.
    EXPECT_TRUE(value(ab, 1, "block1", "@model").isNull());
    EXPECT_EQ(value(ab, 1, "block2", "@path").toUInt32(), 1u);
    EXPECT_EQ(value(ab, 1, "block2", "@position").toUInt32(), 4u);
    EXPECT_FALSE(ab.isGroupPopulated(1, "block3"));
    // -1 marks a free place: the record in zone 0 was not taken, because "AB" has no part before a
    // split.
    EXPECT_EQ(ab.blockSlot(1, 0, 0), -1);
}

TEST_F(KxOrvexBlobTest, CabBlocksShareTwoCabGroupsAndAMissingCabSkipsTheBlock) {
    // Indexes 0 to 2 have a model and a cab. Index 3 lacks the cab, and indexes 4 and 5 refer to
    // models that yield no name.
    const KxVariant zones[4] = {
        KxVariant(),
        arrayOf({blockRecord(0, 18, kSymPlexarMono, kSymCab), blockRecord(1, 16, kSymPlexarStereo, kSymCab),
                 blockRecord(2, 18, kSymPlexarMono, kSymCab), blockRecord(3, 16, kSymPlexarMono, 0xFFFFFFFF),
                 blockRecord(4, 17, kSymNoName), blockRecord(5, 17, 0xFFFFFFF0)}),
        KxVariant(), KxVariant()};
    KxVariant section = dspSection(0, 0, 8, 0, zones);
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readDspSection(0, throughWire(section)), KxERRSUCCESS);
    EXPECT_EQ(value(m_preset, 0, "block0", "@cab").stringValue(), KxString("cab0"));
    EXPECT_EQ(value(m_preset, 0, "block1", "@cab").stringValue(), KxString("cab1"));
    // Two cab groups exist, so the first block gets cab0, the second cab1, and the third shares
    // cab1 with the second.
    EXPECT_EQ(value(m_preset, 0, "block2", "@cab").stringValue(), KxString("cab1"));
    EXPECT_TRUE(value(m_preset, 0, "block1", "@stereo").toBool());
    EXPECT_FALSE(value(m_preset, 0, "block0", "@stereo").toBool());
    // The block without cab model and the blocks without model symbol take no number.
    EXPECT_FALSE(m_preset.isGroupPopulated(0, "block3"));
    // Skipped blocks leave their slots free as well, so nothing such as the cursor can resolve to
    // them.
    EXPECT_EQ(m_preset.blockSlot(0, 1, 3), -1);
    EXPECT_EQ(m_preset.blockSlot(0, 1, 4), -1);
    EXPECT_EQ(m_preset.blockSlot(0, 1, 5), -1);
}

TEST_F(KxOrvexBlobTest, ReaderRefusesBadSectionsAndCountsAtMostSixteenBlocks) {
    const KxVariant empty[4] = {KxVariant(), KxVariant(), KxVariant(), KxVariant()};
    // The sizes of zones 0, 1 and 3 have to add up to 8. Here 3 + 4 + 0 gives 7.
    EXPECT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).readDspSection(0, throughWire(dspSection(0, 3, 4, 0, empty))),
        KxERR_MSGPACK_BAD_ZONE_COUNTS);
    // 9 + 0 + 0 is one place too many.
    EXPECT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).readDspSection(0, throughWire(dspSection(0, 9, 0, 0, empty))),
        KxERR_MSGPACK_BAD_ZONE_COUNTS);
    // In 32 bits 0xFFFFFFFF + 9 would wrap to 8 and look right, so the sum must not be taken in
    // that width.
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context)
                  .readDspSection(0, throughWire(dspSection(0, 0xFFFFFFFF, 9, 0, empty))),
              KxERR_MSGPACK_BAD_ZONE_COUNTS);
    // Sizes beyond 32 bits do not wrap into range.
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context)
                  .readDspSection(0, throughWire(dspSection(0, 0, 8, 0, empty, 1LL << 32))),
              KxERR_MSGPACK_BAD_ZONE_COUNTS);
    // Neither does a zone index: the block is skipped, and so is a topology code of 2^32.
    const KxVariant wide[4] = {KxVariant(), arrayOf({blockRecord((1LL << 32) + 2, 1, kSymFuzzlet)}),
                               KxVariant(), KxVariant()};
    KxVariant wideCode = dspSection(0, 0, 8, 0, wide);
    // Cut to 32 bits this code would be 0, which is topology "A".
    wideCode.valueForKey(key(1, 15)) = std::int64_t(1LL << 32);
    KxOrvexPreset fresh(0x100, 0x1000000);
    fresh.resetWorkTables();
    // An unknown topology code is no error. The reader reports success and stores no topology.
    ASSERT_EQ(KxOrvexBlobCodec(fresh, &m_context).readDspSection(0, throughWire(wideCode)), KxERRSUCCESS);
    EXPECT_FALSE(fresh.isGroupPopulated(0, "block0"));
    EXPECT_TRUE(value(fresh, -1, "global", "@topology0").isNull());
    // A DSP section that is no map is refused, whereas the global and cursor readers let one pass.
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readDspSection(0, arrayOf({KxVariant(1)})),
              KxERR_MSGPACK_BAD_TYPE);
    // DSP numbers the preset does not have touch nothing.
    EXPECT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).readDspSection(2, throughWire(dspSection(0, 0, 8, 0, empty))),
        KxERR_MSGPACK_BAD_TYPE);
    EXPECT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).readDspSection(-1, throughWire(dspSection(0, 0, 8, 0, empty))),
        KxERR_MSGPACK_BAD_TYPE);
    // A context without a symbol table is refused even for a section without blocks, so this is
    // checked before any model index needs a name.
    const KxOrvexPresetContext noSymbols;
    EXPECT_EQ(
        KxOrvexBlobCodec(m_preset, &noSymbols).readDspSection(0, throughWire(dspSection(0, 0, 8, 0, empty))),
        KxERR_MSGPACK_NO_SYMBOL_TABLE);

    // Forty blocks on twenty-four places: only sixteen block groups exist.
    KxVariant many;
    many.setToArray();
    for (std::uint32_t i = 0; i < 40; ++i) {
        // i % 8 keeps the index between 0 and 7, so record 39 asks for index 7 again instead of
        // being dropped as out of range.
        many.arrayValue()->append(blockRecord(i % 8, 1, kSymFuzzlet));
    }
    const KxVariant zones[4] = {many, many, many, many};
    ASSERT_EQ(
        KxOrvexBlobCodec(m_preset, &m_context).readDspSection(1, throughWire(dspSection(1, 2, 4, 2, zones))),
        KxERRSUCCESS);
    // The four zones offer 160 records, yet the numbers end at 15 and the call still succeeds.
    EXPECT_TRUE(m_preset.isGroupPopulated(1, "block15"));
    EXPECT_FALSE(m_preset.isGroupPopulated(1, "block16"));
}

TEST_F(KxOrvexBlobTest, WriterChecksTopologyAndZoneSizesAndOrdersLoopBlocksFirst) {
    addFlow(m_preset, 0, "SABJ", 2, 6);
    addBlock(m_preset, 0, 0, "QS2_Fuzzlet", 0, 0, 3);
    addBlock(m_preset, 0, 1, "QS2_FXLoopMono1", 6, 0, 5);
    KxVariant section;
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeDspSection(0, section), KxERRSUCCESS);
    const KxVariant read = throughWire(section);
    // Split 2 and join 6 give the sizes 2, 6 - 2 = 4 and 8 - 6 = 2.
    EXPECT_EQ(read.valueForKey(31u).toUInt32(), 2u);
    EXPECT_EQ(read.valueForKey(32u).toUInt32(), 4u);
    EXPECT_EQ(read.valueForKey(33u).toUInt32(), 2u);
    // With a loop block present, key 34 holds its symbol index instead of the 0xFFFF seen in the
    // default section.
    EXPECT_EQ(read.valueForKey(34u).toUInt32(), std::uint32_t(kSymLoop));
    const KxVariant& zones = read.valueForKey(16u);
    // "SABJ" uses all four zones, so even those without blocks are written as empty arrays. Under
    // "A" the unused ones are nil.
    for (std::uint32_t zone = 11; zone <= 14; ++zone) {
        EXPECT_EQ(zones.valueForKey(zone).type(), KxVariant::TypeArray) << zone;
    }
    const KxVariant& zone1 = zones.valueForKey(12u);
    ASSERT_EQ(zone1.count(), 2);
    // Index 3 is the loop block (position 5 - 2), index 1 the fuzz block (position 3 - 2). The
    // loop block comes first although its position and its number are higher.
    EXPECT_EQ(zone1.itemAt(0).valueForKey(21u).valueForKey(25u).toUInt32(), 3u);
    EXPECT_EQ(zone1.itemAt(1).valueForKey(21u).valueForKey(25u).toUInt32(), 1u);
    // No cab: cab index 0xFFFFFFFF, no cab parameter list, nil cab extra list.
    const Bytes fuzzlet = bytesOf(zone1.itemAt(1));
    EXPECT_TRUE(contains(fuzzlet, {0x1B, 0xCE, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Key 6 holds the parameter lists and has an entry for the block model only. Key 7 holds the
    // extra lists and keeps two entries, with nil for the missing cab.
    EXPECT_EQ(zone1.itemAt(1).valueForKey(6u).count(), 1);
    EXPECT_EQ(zone1.itemAt(1).valueForKey(7u).count(), 2);
    EXPECT_TRUE(zone1.itemAt(1).valueForKey(7u).valueForKey(1u).isNull());

    // Works on a copy, so m_preset stays valid for the last check.
    KxOrvexPreset swapped(m_preset);
    swapped.setParamValue(0, "split", "@position", 6u, true);
    swapped.setParamValue(0, "join", "@position", 2u, true);
    // With the split at 6 and the join at 2, zone 1 would have 2 - 6 places, which is refused.
    EXPECT_EQ(KxOrvexBlobCodec(swapped, &m_context).writeDspSection(0, section),
              KxERR_MSGPACK_BAD_ZONE_COUNTS);
    swapped.setParamValue(-1, "global", "@topology0", "XY", true);
    // The positions are still swapped, so this result shows that the topology name is checked
    // before the zone sizes.
    EXPECT_EQ(KxOrvexBlobCodec(swapped, &m_context).writeDspSection(0, section), KxERR_MSGPACK_BAD_TOPOLOGY);
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeDspSection(2, section), KxERR_MSGPACK_BAD_TYPE);
}

TEST_F(KxOrvexBlobTest, WriterLeavesOutBlocksItCannotName) {
    addFlow(m_preset, 0, "A", 0, 0);
    // The unknown model stands before the known one. This order matters, because writing of the
    // blocks stops at the first one that fails.
    addBlock(m_preset, 0, 0, "QS2_Unknown", 0, 0, 0);
    addBlock(m_preset, 0, 1, "QS2_Fuzzlet", 0, 0, 1);
    // A structural group without model definition is written as an empty record.
    m_preset.initGroupWithModel(0, "outputB", "QS2_NoSuchOutput");
    KxVariant section;
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeDspSection(0, section), KxERRSUCCESS);
    const KxVariant read = throughWire(section);
    // The unknown block fails the second pass: it and what follows are left out.
    EXPECT_EQ(read.valueForKey(16u).valueForKey(12u).count(), 0);
    // outputB is an empty map but keeps its place as the second item, so the reader can still tell
    // the outputs apart by order.
    EXPECT_EQ(read.valueForKey(18u).itemAt(1).count(), 0);
    // outputA is complete with its four entries: DSP, path, output number and parameters.
    EXPECT_EQ(read.valueForKey(18u).itemAt(0).count(), 4);
}

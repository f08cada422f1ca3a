/*
 * Turns locations and parameter references of a preset into numbered records and back, and checks
 * both the encoded bytes and the names that return. Structural groups such as the split depend on
 * the topology text of their DSP, while blocks depend on slot tables that writeDspSection fills,
 * so tests with blocks write that section first. Nearly every call makes a new codec, so what one
 * call leaves for the next lives in the preset. A parameter reference adds a cab flag, an index
 * and a kind to a location, and a global reference adds a single id.
 */
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/tests/KxOrvexBlobFixture.h"

#include <vector>

namespace {

// Builds a record by hand so that the decoder can be given values the encoder would not write.
// Entry 4 holds the kind and entry 21 the numbered parts of the place. The first argument of each
// key is its rank, which keeps the parts in the listed order, such as 23 before 17. Values are 64
// bits wide so that a test can go past 32 bits.
KxVariant locationRecord(std::uint32_t kind, std::initializer_list<std::pair<int, std::int64_t>> entries) {
    KxVariant record;
    record.setToDictionary();
    record.valueForKey(KxVariantMakeKey(0, 4)) = kind;
    KxVariant& sub = record.valueForKey(KxVariantMakeKey(1, 21));
    sub.setToDictionary();
    int order = 0;
    for (const auto& entry : entries) {
        sub.valueForKey(KxVariantMakeKey(order++, entry.first)) = entry.second;
    }
    return record;
}

} // namespace

TEST_F(KxOrvexBlobTest, LocationsOfTheStructuralGroupsFollowTheTopology) {
    // The result tells whether the topology has the group at that DSP. Kind and sub are expected
    // in both cases, because the encoder fills them even when it returns false. For example,
    // "split" with "AB" returns false but still gives kind 2 and the bytes for key 19.
    struct Case {
        const char* topology;
        const char* group;
        std::int32_t dsp;
        bool result;
        std::uint32_t kind;
        std::vector<std::uint8_t> sub;
    };
    const Case cases[] = {
        {"AB", "split", 0, false, 2, {0x81, 0x13, 0x00}},
        {"SAB", "split", 1, true, 2, {0x81, 0x13, 0x01}},
        {"SAB", "join", 0, false, 3, {0x81, 0x14, 0x00}},
        {"ABJ", "join", 0, true, 3, {0x81, 0x14, 0x00}},
        {"SABJ", "inputA", 1, true, 4, {0x82, 0x17, 0x01, 0x11, 0x00}},
        {"SABJ", "inputB", 0, false, 4, {0x82, 0x17, 0x00, 0x11, 0x01}},
        {"ABJ", "inputB", 0, true, 4, {0x82, 0x17, 0x00, 0x11, 0x01}},
        {"ABJ", "outputB", 0, false, 5, {0x82, 0x17, 0x00, 0x11, 0x01}},
        {"AB", "outputB", 1, true, 5, {0x82, 0x17, 0x01, 0x11, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.topology) + " " + c.group);
        // Each DSP has its own topology parameter, and the preset is kept between cases, so a case
        // must set the one for its own DSP before it encodes.
        m_preset.setParamValue(-1, "global", c.dsp != 0 ? "@topology1" : "@topology0", c.topology, true);
        std::uint32_t kind = 0;
        KxVariant sub;
        EXPECT_EQ(KxOrvexBlobCodec(m_preset, nullptr).encodeLocation(c.group, c.dsp, kind, sub), c.result);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(bytesOf(sub), c.sub);

        KxVariant record = locationRecord(kind, {});
        // Puts the encoder's own parts in place of the empty dictionary, so the decoder reads
        // exactly what was encoded.
        record.valueForKey(KxVariantMakeKey(1, 21)) = sub;
        std::int32_t dsp = -1;
        KxString group;
        // Decoding must succeed even for the cases where encoding returned false, since it names
        // the group from kind and parts without asking the topology.
        ASSERT_TRUE(KxOrvexBlobCodec(m_preset, nullptr).decodeLocation(throughWire(record), dsp, group));
        EXPECT_EQ(dsp, c.dsp);
        EXPECT_EQ(group, KxString(c.group));
    }
}

TEST_F(KxOrvexBlobTest, BlockLocationsResolveThroughTheBlockSlots) {
    addFlow(m_preset, 1, "SABJ", 2, 6);
    addBlock(m_preset, 1, 5, "QS2_Fuzzlet", 0, 0, 3);
    // "block6" gets a model but is not added to the flow, so the DSP section gives it no slot. It
    // exists in the preset and still has no location, which the later check relies on.
    m_preset.initGroupWithModel(1, "block6", "QS2_Fuzzlet");
    KxVariant section;
    // Must come before any block is located, as it fills the slots that both directions search. It
    // leaves "block5" in zone 1, index 1 of DSP 1.
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeDspSection(1, section), KxERRSUCCESS);

    std::uint32_t kind = 0;
    KxVariant sub;
    ASSERT_TRUE(KxOrvexBlobCodec(m_preset, nullptr).encodeLocation("block5", 1, kind, sub));
    EXPECT_EQ(kind, 1u);
    // DSP, zone and index, in this order.
    EXPECT_EQ(bytesOf(sub), (std::vector<std::uint8_t>{0x83, 0x17, 0x01, 0x18, 0x01, 0x19, 0x01}));
    EXPECT_FALSE(KxOrvexBlobCodec(m_preset, nullptr).encodeLocation("block6", 1, kind, sub));

    // Starts both outputs with values that are wrong on purpose, so a call that leaves them
    // untouched cannot pass.
    std::int32_t dsp = 7;
    KxString group = "x";
    EXPECT_TRUE(KxOrvexBlobCodec(m_preset, nullptr)
                    .decodeLocation(throughWire(locationRecord(1, {{23, 1}, {24, 1}, {25, 1}})), dsp, group));
    EXPECT_EQ(group, KxString("block5"));

    // Empty slots and places outside the DSPs name nothing and are never looked up.
    const KxVariant refused[] = {
        locationRecord(1, {{23, 1}, {24, 1}, {25, 2}}),
        locationRecord(1, {{23, 2}, {24, 1}, {25, 1}}),
        locationRecord(1, {{23, -1}, {24, 1}, {25, 1}}),
        locationRecord(1, {{23, 1}, {24, 4}, {25, 1}}),
        locationRecord(1, {{23, 1}, {24, 1}, {25, 8}}),
        locationRecord(1, {{23, 1}, {24, 1}, {25, 1LL << 33}}),
        locationRecord(1, {{23, 1LL << 32}, {24, 1}, {25, 1}}),
        locationRecord(1, {{23, 1}, {24, (1LL << 32) + 1}, {25, 1}}),
        locationRecord(0, {}),
        locationRecord(6, {}),
        KxVariant(5),
    };
    // Ranges must be checked before a value is narrowed to 32 bits. A zone of 2^32 + 1 would
    // become 1 and find "block5", and a DSP of 2^32 would become 0. Kinds outside 1 to 5 and a
    // record that is no dictionary are refused too, and each refusal resets the DSP to -1 and
    // empties the group.
    for (const KxVariant& record : refused) {
        dsp = 7;
        group = "x";
        EXPECT_FALSE(KxOrvexBlobCodec(m_preset, nullptr).decodeLocation(throughWire(record), dsp, group));
        EXPECT_EQ(dsp, -1);
        EXPECT_TRUE(group.isEmpty());
    }
    // Structural groups of a DSP number out of range stand on DSP 0.
    EXPECT_TRUE(KxOrvexBlobCodec(m_preset, nullptr)
                    .decodeLocation(throughWire(locationRecord(4, {{23, 5}, {17, 1}})), dsp, group));
    // Unlike a block, a structural group needs no slot, so DSP 5 falls back to 0 and the call
    // succeeds. Part 17 is 1 for the B side, which gives "inputB".
    EXPECT_EQ(dsp, 0);
    EXPECT_EQ(group, KxString("inputB"));
    EXPECT_TRUE(KxOrvexBlobCodec(m_preset, nullptr)
                    .decodeLocation(throughWire(locationRecord(3, {{20, 9}})), dsp, group));
    EXPECT_EQ(dsp, 0);
    EXPECT_EQ(group, KxString("join"));
}

TEST_F(KxOrvexBlobTest, ParameterReferencesGoBothWays) {
    addFlow(m_preset, 0, "SABJ", 2, 6);
    addBlock(m_preset, 0, 7, "QS2_Plexar", 3, 0, 3);
    m_preset.setParamValue(0, "block7", "@stereo", true, true);
    m_preset.setParamValue(0, "block7", "@cab", "cab1", true);
    m_preset.initGroupWithModel(0, "cab1", "QS2_CabBoxy12");
    addBlock(m_preset, 0, 2, "QS2_EchoTail", 7, 1, 4);
    KxVariant section;
    // Places "block7" and "block2" in their slots; without this, none of the block or cab
    // references below could be located.
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeDspSection(0, section), KxERRSUCCESS);

    // An index means something only together with its kind and cab flag. Index 0 is "Distance" for
    // kind 0 on the cab, "@mic" for kind 1 on the cab, and "@trails" for kind 1 on "block2".
    struct Case {
        const char* group;
        const char* param;
        std::uint32_t cab;
        std::int32_t index;
        std::uint32_t kind;
        const char* located;
    };
    const Case cases[] = {
        {"block7", "Drive", 0, 1, 0, "block7"},  // the stereo model's own order
        {"cab1", "Distance", 1, 0, 0, "block7"}, // the cab's model, located at its block
        {"cab1", "@mic", 1, 0, 1, "block7"},       {"block2", "@trails", 0, 0, 1, "block2"},
        {"block2", "Feedback", 0, 1, 0, "block2"}, {"split", "@enabled", 0, 0, 0, "split"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "." + c.param);
        KxVariant record;
        // The outputs start at 9, which no case expects, so an expected 0 proves that the encoder
        // wrote it.
        std::uint32_t cab = 9;
        std::int32_t index = 9;
        std::uint32_t kind = 9;
        ASSERT_TRUE(KxOrvexBlobCodec(m_preset, &m_context)
                        .encodeParamRef(0, c.group, c.param, record, cab, index, kind));
        EXPECT_EQ(cab, c.cab);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(kind, c.kind);
        std::int32_t dsp = -1;
        KxString located;
        // A cab has no place of its own, so "cab1" is located at "block7". Only the cab flag
        // passed to decodeParamRef leads back from the block to its cab.
        EXPECT_TRUE(KxOrvexBlobCodec(m_preset, nullptr).decodeLocation(throughWire(record), dsp, located));
        EXPECT_EQ(located, KxString(c.located));
        if (std::string(c.param) == "@enabled") {
            continue;
        }
        KxString group;
        KxString param;
        ASSERT_TRUE(KxOrvexBlobCodec(m_preset, &m_context)
                        .decodeParamRef(throughWire(record), cab, index, kind, dsp, group, param));
        EXPECT_EQ(dsp, 0);
        EXPECT_EQ(group, KxString(c.group));
        EXPECT_EQ(param, KxString(c.param));
    }

    // Entry 4 goes before entry 21.
    KxVariant record;
    std::uint32_t cab = 0;
    std::int32_t index = 0;
    std::uint32_t kind = 0;
    ASSERT_TRUE(
        KxOrvexBlobCodec(m_preset, &m_context).encodeParamRef(0, "block2", "Time", record, cab, index, kind));
    // Entry 4 is kind 1, a block. Entry 21 (0x15) then has three parts: DSP 0, zone 2 and index 4,
    // the slot of "block2".
    EXPECT_EQ(bytesOf(record),
              (std::vector<std::uint8_t>{0x82, 0x04, 0x01, 0x15, 0x83, 0x17, 0x00, 0x18, 0x02, 0x19, 0x04}));

    // Names the device or the definitions do not have.
    EXPECT_FALSE(
        KxOrvexBlobCodec(m_preset, &m_context).encodeParamRef(0, "block7", "Bass", record, cab, index, kind));
    // The record still held the location of "block2" from the call before, so a null here shows
    // that a failed call clears it.
    EXPECT_TRUE(record.isNull());
    EXPECT_FALSE(KxOrvexBlobCodec(m_preset, &m_context)
                     .encodeParamRef(0, "block9", "Drive", record, cab, index, kind));
    std::int32_t dsp = 0;
    KxString group;
    KxString param;
    // Encoded again because the failed calls above left no usable record.
    ASSERT_TRUE(KxOrvexBlobCodec(m_preset, &m_context)
                    .encodeParamRef(0, "block7", "Drive", record, cab, index, kind));
    const KxVariant wire = throughWire(record);
    // An index of -1 means no parameter: the call succeeds with the group and an empty name.
    EXPECT_TRUE(KxOrvexBlobCodec(m_preset, &m_context).decodeParamRef(wire, 0, -1, 0, dsp, group, param));
    EXPECT_EQ(group, KxString("block7"));
    EXPECT_TRUE(param.isEmpty());
    // Index and kind pairs that match nothing: 2 and 99 lie past the model's parameters, 5 is not
    // in the list for kind 1, and kind 2 does not exist. The location in the record is good, yet
    // DSP and group are reset as well, so a caller never sees half a result.
    for (const auto& bad : {std::pair<std::int32_t, std::uint32_t>{2, 0}, {99, 0}, {5, 1}, {0, 2}}) {
        EXPECT_FALSE(KxOrvexBlobCodec(m_preset, &m_context)
                         .decodeParamRef(wire, 0, bad.first, bad.second, dsp, group, param));
        EXPECT_EQ(dsp, -1);
        EXPECT_TRUE(group.isEmpty());
    }
    // A cab flag on a block without cab.
    ASSERT_TRUE(
        KxOrvexBlobCodec(m_preset, &m_context).encodeParamRef(0, "block2", "Time", record, cab, index, kind));
    EXPECT_FALSE(KxOrvexBlobCodec(m_preset, &m_context)
                     .decodeParamRef(throughWire(record), 1, 0, 0, dsp, group, param));
}

TEST_F(KxOrvexBlobTest, GlobalParameterReferencesNameTheirTable) {
    // Topology "A" has an "inputA" but no "inputB", which is why the reference at "inputB" further
    // down fails although "@tempo" is known.
    addFlow(m_preset, 0, "A", 0, 0);
    KxVariant record;
    std::uint16_t id = 0;
    ASSERT_TRUE(KxOrvexBlobCodec(m_preset, &m_context)
                    .encodeGlobalParamRef(0, "inputA", "global", "@tempo", record, id));
    // The id alone tells the table on the way back: 16 leads to "global" and 14 to
    // "global_device". The decoder therefore needs no table name, and it works without a context.
    EXPECT_EQ(id, 16);
    KxString globalGroup;
    KxString param;
    std::int32_t dsp = -1;
    KxString location;
    ASSERT_TRUE(KxOrvexBlobCodec(m_preset, nullptr)
                    .decodeGlobalParamRef(throughWire(record), id, globalGroup, param, dsp, location));
    EXPECT_EQ(globalGroup, KxString("global"));
    EXPECT_EQ(param, KxString("@tempo"));
    EXPECT_EQ(location, KxString("inputA"));

    ASSERT_TRUE(KxOrvexBlobCodec(m_preset, &m_context)
                    .encodeGlobalParamRef(0, "inputA", "global_device", "GlobalTempo", record, id));
    EXPECT_EQ(id, 14);
    ASSERT_TRUE(KxOrvexBlobCodec(m_preset, nullptr)
                    .decodeGlobalParamRef(throughWire(record), id, globalGroup, param, dsp, location));
    EXPECT_EQ(globalGroup, KxString("global_device"));
    EXPECT_EQ(param, KxString("GlobalTempo"));

    EXPECT_FALSE(KxOrvexBlobCodec(m_preset, &m_context)
                     .encodeGlobalParamRef(0, "inputA", "global", "Nothing", record, id));
    // An unknown name also sets the id, to 85, so the 14 from the call before does not survive.
    EXPECT_EQ(id, 85);
    EXPECT_FALSE(KxOrvexBlobCodec(m_preset, &m_context)
                     .encodeGlobalParamRef(0, "inputB", "global", "@tempo", record, id));
    // An id neither table knows still decodes its location.
    ASSERT_TRUE(KxOrvexBlobCodec(m_preset, &m_context)
                    .encodeGlobalParamRef(0, "inputA", "global", "@tempo", record, id));
    // The names still hold "global_device" and "GlobalTempo" from before, so the empty strings
    // show that an unknown id clears them while the call still returns true.
    EXPECT_TRUE(KxOrvexBlobCodec(m_preset, nullptr)
                    .decodeGlobalParamRef(throughWire(record), 200, globalGroup, param, dsp, location));
    EXPECT_TRUE(globalGroup.isEmpty());
    EXPECT_TRUE(param.isEmpty());
}

/*
 * Checks how a preset works out the zone and slot its blocks belong to. Topology, split, join and
 * block positions are stored as parameters first; rebuildZoneLayout then turns them into tables
 * per DSP, which hold a topology code, four zone sizes and slots with block numbers. Storing a
 * parameter does not update the tables, so a rebuild has to follow, and a failed rebuild resets
 * them. Further cases cover the topology functions underneath, device support, a reserved
 * operation and the independence of copies.
 */
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexErr.h"
#include "edlib/presets/KxOrvexTopology.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kDevice = 0x210001;

// The reset state differs from a rebuilt topology "A", although both have code 0: zone 1 has size
// 0 after a reset and 8 after a rebuild. An empty slot is -1, since 0 is a valid block number.
void expectFreshTables(const KxOrvexPreset& preset) {
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        EXPECT_EQ(preset.topology(dsp), 0u);
        const std::uint32_t sizes[] = {0, 0, 8, 0};
        for (std::uint32_t zone = 0; zone < 4; ++zone) {
            EXPECT_EQ(preset.zoneSize(dsp, zone), sizes[zone]);
            for (std::uint32_t index = 0; index < 8; ++index) {
                EXPECT_EQ(preset.blockSlot(dsp, zone, index), -1);
            }
        }
    }
    EXPECT_EQ(preset.assignmentNameCount(), 0);
}

// A DSP of that topology with a split and a join at those positions (negative: none).
void layOut(KxOrvexPreset& preset, std::int32_t dsp, const char* topology, std::int32_t split,
            std::int32_t join) {
    // The topology of either DSP is kept in the global group on DSP -1, while split and join are
    // groups of the DSP itself. A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(preset.setParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", topology, true));
    if (split >= 0) {
        ASSERT_TRUE(preset.setParamValue(dsp, "split", "@position", split, true));
    }
    if (join >= 0) {
        ASSERT_TRUE(preset.setParamValue(dsp, "join", "@position", join, true));
    }
}

void placeBlock(KxOrvexPreset& preset, std::int32_t dsp, int block, std::uint32_t path,
                std::uint32_t position) {
    // This only stores the two parameters. The block gets its slot at the next rebuildZoneLayout.
    KxString key;
    key.format("block%d", block);
    ASSERT_TRUE(preset.setParamValue(dsp, key, "@path", path, true));
    ASSERT_TRUE(preset.setParamValue(dsp, key, "@position", position, true));
}

TEST(KxOrvexPreset, NewPresetIsBoundCleanAndHasResetTables) {
    const KxOrvexPreset preset(kDevice, 0x03010000);
    EXPECT_EQ(preset.formatVersion(), 6);
    EXPECT_EQ(preset.device(), kDevice);
    EXPECT_EQ(preset.deviceVersion(), 0x03010000u);
    EXPECT_FALSE(preset.isDirty());
    expectFreshTables(preset);

    struct Case {
        std::uint32_t device;
        bool supported;
    };
    const Case cases[] = {
        {0x210001, true}, {0x210002, true}, {0x210003, false}, {0, false}, {0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(preset.isDeviceSupported(c.device), c.supported) << std::hex << c.device;
    }
    EXPECT_TRUE(preset.isDeviceVersionSupported(0));
    EXPECT_TRUE(preset.isDeviceVersionSupported(0xFFFFFFFF));
}

TEST(KxOrvexPreset, ReservedOperationIsNotImplementedAndChangesNothing) {
    KxOrvexPreset preset(kDevice, 1);
    ASSERT_TRUE(preset.setParamValue(0, "block0", "@path", std::uint32_t(1), true));
    // Cleared so that the last check can tell whether the refused calls marked the preset as
    // changed.
    preset.setDirty(false);
    KxEdLibPresetV5& base = preset;
    KxBuffer before;
    ASSERT_EQ(preset.saveToBuffer(before), KxERRSUCCESS);
    // The answer must not depend on the key: block0 exists, missing does not.
    for (const char* key : {"block0", "global", "missing"}) {
        EXPECT_EQ(base.reservedOperation(0, key, 1), KxERR_ORVEX_NOT_IMPLEMENTED) << key;
        EXPECT_EQ(base.reservedOperation(-1, key, 0), KxERR_ORVEX_NOT_IMPLEMENTED) << key;
    }
    KxBuffer after;
    ASSERT_EQ(preset.saveToBuffer(after), KxERRSUCCESS);
    // The lengths must match before memcmp reads before.length() bytes from both buffers.
    ASSERT_EQ(after.length(), before.length());
    EXPECT_EQ(std::memcmp(after.data(), before.data(), before.length()), 0);
    EXPECT_FALSE(preset.isDirty());
}

TEST(KxOrvexTopologies, NamesCodesAndTheirParts) {
    struct Case {
        const char* name;
        std::uint32_t code;
        std::uint32_t zones;
        bool split, join, inputB, outputB;
    };
    // Bit n of zones stands for zone n: 0x7 for SAB means zones 0, 1 and 2, and 0xE for ABJ means
    // 1, 2 and 3. Apart from "A", a layout without a split has an input B, and one without a join
    // has an output B.
    const Case cases[] = {
        {"A", 0, 0x2, false, false, false, false}, {"SABJ", 1, 0xF, true, true, false, false},
        {"SAB", 2, 0x7, true, false, false, true}, {"ABJ", 3, 0xE, false, true, true, false},
        {"AB", 4, 0x6, false, false, true, true},
    };
    for (const Case& c : cases) {
        const KxOrvexTopology* byName = KxOrvexTopologyByName(c.name);
        ASSERT_NE(byName, nullptr) << c.name;
        // Both lookups must return the very same entry, not an equal copy.
        EXPECT_EQ(byName, KxOrvexTopologyByCode(c.code));
        EXPECT_EQ(byName->code, c.code);
        EXPECT_EQ(byName->zones, c.zones);
        EXPECT_EQ(byName->hasSplit, c.split);
        EXPECT_EQ(byName->hasJoin, c.join);
        EXPECT_EQ(byName->hasInputB, c.inputB);
        EXPECT_EQ(byName->hasOutputB, c.outputB);
    }
    // Names are matched with case, and an unknown name or code gives null, which a caller has to
    // check for.
    EXPECT_EQ(KxOrvexTopologyByName("sab"), nullptr);
    EXPECT_EQ(KxOrvexTopologyByName(""), nullptr);
    EXPECT_EQ(KxOrvexTopologyByCode(5), nullptr);
}

TEST(KxOrvexTopologies, ZoneSizesFromSplitAndJoin) {
    struct Case {
        std::uint32_t code;
        // Positions are 64 bits wide and must be checked at that width: 0x100000000 and
        // 0x100000002 would pass as 0 and 2 if they were cut to 32 bits first.
        std::int64_t split, join;
        KxErr result;
        std::uint32_t sizes[4];
    };
    // Zone 0 has the size split, zone 1 join minus split, zone 3 eight minus join, and zone 2 is
    // 8. SABJ with 2 and 5 gives 2, 3, 8, 3. A topology without a split counts it as 0, one
    // without a join counts that as 8, and the unused argument is ignored: SAB with 3 and 99 gives
    // 3, 5, 8, 0. Used positions must lie in 0 to 8, the join not before the split; equal ones
    // leave zone 1 empty.
    const Case cases[] = {
        {0, 3, 5, KxERRSUCCESS, {0, 8, 8, 0}},
        {4, -1, -1, KxERRSUCCESS, {0, 8, 8, 0}},
        {2, 3, 99, KxERRSUCCESS, {3, 5, 8, 0}},
        {2, 0, 0, KxERRSUCCESS, {0, 8, 8, 0}},
        {2, 8, 0, KxERRSUCCESS, {8, 0, 8, 0}},
        {2, 9, 0, KxERR_MSGPACK_BAD_ZONE_COUNTS, {}},
        {2, -1, 0, KxERR_MSGPACK_BAD_ZONE_COUNTS, {}},
        {3, 99, 4, KxERRSUCCESS, {0, 4, 8, 4}},
        {3, 0, 9, KxERR_MSGPACK_BAD_ZONE_COUNTS, {}},
        {1, 2, 5, KxERRSUCCESS, {2, 3, 8, 3}},
        {1, 5, 5, KxERRSUCCESS, {5, 0, 8, 3}},
        {1, 5, 3, KxERR_MSGPACK_BAD_ZONE_COUNTS, {}},
        {1, 0, 8, KxERRSUCCESS, {0, 8, 8, 0}},
        {1, 0x100000000LL, 0x100000002LL, KxERR_MSGPACK_BAD_ZONE_COUNTS, {}},
        {5, 0, 0, KxERR_MSGPACK_BAD_TOPOLOGY, {}},
    };
    for (const Case& c : cases) {
        // None of the expected sizes is 77, so it shows that a failing call leaves the array
        // untouched.
        std::uint32_t sizes[4] = {77, 77, 77, 77};
        EXPECT_EQ(KxOrvexZoneSizes(c.code, c.split, c.join, sizes), c.result) << c.code << " " << c.split;
        for (int zone = 0; zone < 4; ++zone) {
            EXPECT_EQ(sizes[zone], c.result == 0 ? c.sizes[zone] : 77u) << c.code << " zone " << zone;
        }
    }
}

TEST(KxOrvexPreset, ZoneForPositionFollowsTopologyAndZoneSizes) {
    struct Case {
        const char* topology;
        std::int32_t split, join;
        std::uint32_t path, position;
        std::uint32_t zone, index;
    };
    // Path 1 is zone 2, with the position as index. On path 0, positions before the split are in
    // zone 0, those from the join on in zone 3 and the rest in zone 1, and the index counts from
    // the start of the zone. For SABJ with 2 and 5, position 6 gives zone 3, index 6 - 5 = 1. A
    // position equal to split or join belongs to the later zone. The last case shows path 2
    // handled like path 0.
    const Case cases[] = {
        {"SABJ", 2, 5, 0, 6, 3, 1}, {"SABJ", 2, 5, 0, 1, 0, 1}, {"SABJ", 2, 5, 0, 4, 1, 2},
        {"SABJ", 2, 5, 1, 5, 2, 5}, {"SABJ", 2, 5, 0, 5, 3, 0}, {"SABJ", 2, 5, 0, 2, 1, 0},
        {"ABJ", -1, 4, 0, 2, 1, 2}, {"ABJ", -1, 4, 0, 3, 1, 3}, {"ABJ", -1, 4, 0, 5, 3, 1},
        {"SAB", 3, -1, 0, 1, 0, 1}, {"SAB", 3, -1, 0, 3, 1, 0}, {"SAB", 3, -1, 0, 7, 1, 4},
        {"A", -1, -1, 0, 7, 1, 7},  {"AB", -1, -1, 1, 3, 2, 3}, {"AB", -1, -1, 0, 3, 1, 3},
        {"A", -1, -1, 2, 4, 1, 4},
    };
    for (const Case& c : cases) {
        // Both DSPs get the same layout in fresh presets, so a mix-up of their keys or tables
        // would show.
        for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
            KxOrvexPreset preset(kDevice, 1);
            layOut(preset, dsp, c.topology, c.split, c.join);
            ASSERT_EQ(preset.rebuildZoneLayout(dsp, true), KxERRSUCCESS) << c.topology;
            std::uint32_t zone = 99, index = 99;
            EXPECT_TRUE(preset.zoneForPosition(dsp, c.path, c.position, zone, index));
            EXPECT_EQ(zone, c.zone) << c.topology << " path " << c.path << " position " << c.position;
            EXPECT_EQ(index, c.index) << c.topology << " path " << c.path << " position " << c.position;
        }
    }
}

TEST(KxOrvexPreset, ZoneForPositionRefusesDspsOutsideTheTables) {
    KxOrvexPreset preset(kDevice, 1);
    // The neighbours of the valid numbers 0 and 1, and the extremes. On refusal the two outputs
    // keep their 99.
    for (std::int32_t dsp : {-1, 2, 7, INT32_MIN, INT32_MAX}) {
        std::uint32_t zone = 99, index = 99;
        EXPECT_FALSE(preset.zoneForPosition(dsp, 0, 3, zone, index)) << dsp;
        EXPECT_EQ(zone, 99u);
        EXPECT_EQ(index, 99u);
        EXPECT_EQ(preset.rebuildZoneLayout(dsp, false), KxERR_MSGPACK_BAD_TOPOLOGY) << dsp;
        EXPECT_EQ(preset.topology(dsp), 0u);
        // Zone 2 of a valid DSP has size 8 even after a reset, so 0 shows that no real table was
        // read.
        EXPECT_EQ(preset.zoneSize(dsp, 2), 0u);
        EXPECT_EQ(preset.blockSlot(dsp, 1, 0), -1);
    }
}

TEST(KxOrvexPreset, RebuildFillsBlockSlotsOfOneDsp) {
    KxOrvexPreset preset(kDevice, 1);
    // Split 2 and join 5 give the zone sizes 2, 3, 8 and 3. Block 3 at position 6 thus lands in
    // zone 3 at index 1, and that slot holds its number, 3.
    layOut(preset, 1, "SABJ", 2, 5);
    placeBlock(preset, 1, 3, 0, 6); // zone 3 index 1
    placeBlock(preset, 1, 0, 0, 0); // zone 0 index 0
    placeBlock(preset, 1, 7, 1, 7); // zone 2 index 7
    placeBlock(preset, 1, 9, 0, 3); // zone 1 index 1, then replaced by block 12
    placeBlock(preset, 1, 12, 0, 3);
    placeBlock(preset, 1, 15, 0, 14);                                  // index 9 of zone 3: not entered
    placeBlock(preset, 1, 16, 0, 4);                                   // not a block group number
    placeBlock(preset, 0, 5, 0, 1);                                    // the other DSP
    ASSERT_TRUE(preset.setParamValue(1, "block4", "@path", 0u, true)); // no position

    ASSERT_EQ(preset.rebuildZoneLayout(1, true), KxERRSUCCESS);
    EXPECT_EQ(preset.topology(1), 1u);
    EXPECT_EQ(preset.zoneSize(1, 0), 2u);
    EXPECT_EQ(preset.zoneSize(1, 1), 3u);
    EXPECT_EQ(preset.zoneSize(1, 2), 8u);
    EXPECT_EQ(preset.zoneSize(1, 3), 3u);
    // The count catches blocks entered in a wrong place: eight block groups are stored on this
    // DSP, but only 3, 0, 7 and 12 may have a slot.
    int filled = 0;
    for (std::uint32_t zone = 0; zone < 4; ++zone) {
        for (std::uint32_t index = 0; index < 8; ++index) {
            filled += preset.blockSlot(1, zone, index) != -1 ? 1 : 0;
        }
    }
    EXPECT_EQ(filled, 4);
    EXPECT_EQ(preset.blockSlot(1, 3, 1), 3);
    EXPECT_EQ(preset.blockSlot(1, 0, 0), 0);
    EXPECT_EQ(preset.blockSlot(1, 2, 7), 7);
    EXPECT_EQ(preset.blockSlot(1, 1, 1), 12);
    // Zone 4 and index 8 are one past the table and read as empty.
    EXPECT_EQ(preset.blockSlot(1, 4, 0), -1);
    EXPECT_EQ(preset.blockSlot(1, 0, 8), -1);
    // DSP 0 was not rebuilt.
    EXPECT_EQ(preset.topology(0), 0u);
    EXPECT_EQ(preset.blockSlot(0, 1, 1), -1);
}

TEST(KxOrvexPreset, RebuildRefusesUnknownTopologiesAndImpossibleZones) {
    struct Case {
        const char* topology; // null: none stored
        std::int32_t split, join;
        bool requirePositions;
        KxErr result;
    };
    // The flag matters where a position is missing: SAB without a split fails with it and passes
    // without it. Positions that are stored get checked even without the flag, so SABJ with 5 and
    // 3 fails.
    const Case cases[] = {
        {nullptr, -1, -1, false, KxERR_MSGPACK_BAD_TOPOLOGY},
        {"ABC", -1, -1, false, KxERR_MSGPACK_BAD_TOPOLOGY},
        {"sabj", 2, 5, false, KxERR_MSGPACK_BAD_TOPOLOGY},
        {"SAB", -1, -1, true, KxERR_MSGPACK_BAD_ZONE_COUNTS},
        {"SAB", -1, -1, false, KxERRSUCCESS},
        {"ABJ", -1, -1, true, KxERR_MSGPACK_BAD_ZONE_COUNTS},
        {"SABJ", 5, 3, false, KxERR_MSGPACK_BAD_ZONE_COUNTS},
        {"SABJ", 2, 9, false, KxERR_MSGPACK_BAD_ZONE_COUNTS},
        {"SAB", 9, -1, false, KxERR_MSGPACK_BAD_ZONE_COUNTS},
        {"A", -1, -1, true, KxERRSUCCESS},
    };
    for (const Case& c : cases) {
        KxOrvexPreset preset(kDevice, 1);
        // A layout from an earlier rebuild that a failure must not leave behind.
        layOut(preset, 0, "SABJ", 1, 6);
        placeBlock(preset, 0, 2, 0, 0);
        ASSERT_EQ(preset.rebuildZoneLayout(0, true), KxERRSUCCESS);
        // The SABJ parameters have to go, or the next rebuild would still find the old split, join
        // and topology.
        preset.removeGroup(0, "split", false);
        preset.removeGroup(0, "join", false);
        preset.removeParam(-1, "global", "@topology0");
        if (c.topology != nullptr) {
            layOut(preset, 0, c.topology, c.split, c.join);
        }
        EXPECT_EQ(preset.rebuildZoneLayout(0, c.requirePositions), c.result)
            << (c.topology ? c.topology : "none");
        // The first rebuild gave the sizes 1, 5, 8 and 2 with block 2 in the first slot. A failure
        // must bring back the reset state, not keep these.
        if (c.result < 0) {
            EXPECT_EQ(preset.topology(0), 0u);
            EXPECT_EQ(preset.zoneSize(0, 0), 0u);
            EXPECT_EQ(preset.zoneSize(0, 1), 0u);
            EXPECT_EQ(preset.zoneSize(0, 2), 8u);
            EXPECT_EQ(preset.blockSlot(0, 0, 0), -1);
        }
    }
}

TEST(KxOrvexPreset, CopiesCarryGroupsAndWorkTables) {
    KxOrvexPreset preset(kDevice, 5);
    layOut(preset, 0, "SAB", 4, -1);
    placeBlock(preset, 0, 1, 0, 2);
    ASSERT_TRUE(preset.setParamValue(0, "block1", "@model", "QS2_Fuzzlet", true));
    ASSERT_TRUE(preset.setMetaValue(2, "name", "Copy Me"));
    ASSERT_EQ(preset.rebuildZoneLayout(0, true), KxERRSUCCESS);
    ASSERT_TRUE(preset.isDirty());

    // SAB has code 2, and with split 4 position 2 falls into zone 0 at index 2. The copies are
    // checked without a rebuild of their own, so the tables must have been copied too. They start
    // out clean although the source is marked as changed.
    auto check = [](const KxOrvexPreset& copy) {
        EXPECT_FALSE(copy.isDirty());
        EXPECT_EQ(copy.device(), kDevice);
        EXPECT_EQ(copy.deviceVersion(), 5u);
        EXPECT_EQ(copy.topology(0), 2u);
        EXPECT_EQ(copy.zoneSize(0, 0), 4u);
        EXPECT_EQ(copy.blockSlot(0, 0, 2), 1);
        KxVariant model;
        EXPECT_TRUE(copy.getParamValue(0, "block1", "@model", model));
        EXPECT_STREQ(model.stringValue().c_str(), "QS2_Fuzzlet");
        EXPECT_STREQ(copy.getMetaValue(2, "name").stringValue().c_str(), "Copy Me");
    };
    const KxOrvexPreset copied(preset);
    check(copied);
    // Starts with another device and version, so check proves that assignment replaces both.
    KxOrvexPreset assigned(0x210002, 9);
    assigned = preset;
    check(assigned);
    // clone returns a new object through the base class type, and the caller owns it.
    std::unique_ptr<KxEdLibPresetV5> cloned(preset.clone());
    check(*static_cast<KxOrvexPreset*>(cloned.get()));

    // The copy is independent of its source.
    preset.resetWorkTables();
    ASSERT_TRUE(preset.setParamValue(0, "block1", "@model", "QS2_Other", false));
    check(copied);
}

} // namespace

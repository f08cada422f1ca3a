/*
 * Checks the mapping between a block's path and position and the unit's segment and index, for
 * flows with and without a split or join. The first test compares it with the preset model's zones
 * and maps each address back; the others cover refused addresses, block ids and edits of the flow.
 * Most are tables of cases run through one loop, with a trace or message naming the case that
 * failed.
 */
#include "sim/floorunit/SimBlockAddress.h"

#include "edlib/presets/KxOrvexPreset.h"

#include <gtest/gtest.h>

namespace {

using Flow = SimBlockAddress::Flow;

// Pairs the preset's topology name with the flow it should equal; the flow's fields are topology
// number, split and join.
struct FlowCase {
    const char* topology;
    Flow flow;
};

// Includes the borders: a split or join at 0 and at 8, and both at 4, where the segments between
// them are empty.
const FlowCase kFlows[] = {
    {"A", {0, 0, 0}},   {"SABJ", {1, 2, 5}}, {"SABJ", {1, 0, 8}}, {"SABJ", {1, 4, 4}}, {"SAB", {2, 3, 0}},
    {"SAB", {2, 8, 0}}, {"ABJ", {3, 0, 6}},  {"ABJ", {3, 0, 0}},  {"AB", {4, 0, 0}},
};

// The blob's zones are the unit's segments: the preset model's own placement of every slot must
// be the unit's address of it, and the unit's way back must give the slot again.
TEST(SimBlockAddressTest, AgreesWithThePresetModelsZones) {
    for (const FlowCase& c : kFlows) {
        SCOPED_TRACE(std::string(c.topology) + " split " + std::to_string(c.flow.split) + " join " +
                     std::to_string(c.flow.join));
        KxOrvexPreset preset(0, 0);
        preset.setParamValue(-1, "global", "@topology0", c.topology, true);
        preset.setParamValue(0, "split", "@position", std::int32_t(c.flow.split), true);
        preset.setParamValue(0, "join", "@position", std::int32_t(c.flow.join), true);
        // Comes after the three parameters, since the layout has to reflect them before zones are
        // asked for.
        ASSERT_GE(preset.rebuildZoneLayout(0, false), 0);
        for (std::uint32_t path = 0; path < 2; ++path) {
            for (std::uint32_t position = 0; position < 8; ++position) {
                // The way-back values start at 9, which is no valid path or position, so a call
                // that left them unset would fail the comparison.
                std::uint32_t zone = 0, zoneIndex = 0, segment = 0, index = 0, backPath = 9, backPosition = 9;
                ASSERT_TRUE(preset.zoneForPosition(0, path, position, zone, zoneIndex));
                ASSERT_TRUE(SimBlockAddress::toAddress(c.flow, path, position, segment, index));
                EXPECT_EQ(segment, zone) << path << "/" << position;
                EXPECT_EQ(index, zoneIndex) << path << "/" << position;
                ASSERT_TRUE(SimBlockAddress::toPosition(c.flow, segment, index, backPath, backPosition));
                EXPECT_EQ(backPath, path);
                EXPECT_EQ(backPosition, position);
            }
        }
    }
}

TEST(SimBlockAddressTest, AddressesOutsideTheFlowNameNoSlot) {
    struct Case {
        Flow flow;
        std::uint32_t segment;
        std::uint32_t index;
    };
    // Indexes count from the start of their segment. With a split at 3, segment 0 has indexes 0 to
    // 2 and segment 1 has 8 - 3 = 5, so index 5 is the first outside. With split 2 and join 5,
    // segments 1 and 3 have three each.
    const Case cases[] = {
        {{0, 0, 0}, 0, 0}, // no split: no segment 0
        {{0, 0, 0}, 3, 0}, // no join: no segment 3
        {{0, 0, 0}, 1, 8}, {{0, 0, 0}, 2, 8}, {{0, 0, 0}, 4, 0},
        {{2, 3, 0}, 0, 3}, // segment 0 ends at the split
        {{2, 3, 0}, 1, 5}, {{1, 2, 5}, 1, 3}, {{1, 2, 5}, 3, 3},
        {{3, 0, 6}, 1, 6}, {{1, 4, 4}, 1, 0}, // split and join together: nothing between them
    };
    for (const Case& c : cases) {
        std::uint32_t path = 9, position = 9;
        EXPECT_FALSE(SimBlockAddress::toPosition(c.flow, c.segment, c.index, path, position))
            << c.flow.topology << " " << c.segment << "/" << c.index;
        // A refused address must leave the output as it was.
        EXPECT_EQ(path, 9u);
    }
    // In turn: a join before the split, a split beyond 8, a join beyond 8, and an unknown
    // topology.
    for (const Flow& flow : {Flow{1, 5, 3}, Flow{2, 9, 0}, Flow{3, 0, 9}, Flow{5, 0, 0}}) {
        EXPECT_FALSE(SimBlockAddress::fits(flow)) << flow.topology;
    }
    EXPECT_TRUE(SimBlockAddress::fits(Flow{3, 7, 2})) << "the split's position counts only with a split";
    std::uint32_t segment = 0, index = 0;
    // Path 2 and position 8 are each one past the last valid value.
    EXPECT_FALSE(SimBlockAddress::toAddress(Flow(), 2, 0, segment, index));
    EXPECT_FALSE(SimBlockAddress::toAddress(Flow(), 0, 8, segment, index));
}

TEST(SimBlockAddressTest, IdsAreThePositionWordPlusTwelve) {
    EXPECT_EQ(SimBlockAddress::blockId(0, 0, 0), 12);
    // The word is dsp * 16 + path * 8 + position, here 16 + 8 + 7 = 31, and 31 + 12 = 43 is the
    // highest id. A slot out of range gives -1.
    EXPECT_EQ(SimBlockAddress::blockId(1, 1, 7), 43);
    EXPECT_EQ(SimBlockAddress::blockId(2, 0, 0), -1);
    EXPECT_EQ(SimBlockAddress::blockId(0, 0, 8), -1);
    std::uint32_t dsp = 0, path = 0, position = 0;
    ASSERT_TRUE(SimBlockAddress::slotOf(37, dsp, path, position));
    // 37 - 12 = 25, which is dsp 1, path 1, position 1.
    EXPECT_EQ(dsp * 16 + path * 8 + position, 25u);
    EXPECT_FALSE(SimBlockAddress::slotOf(11, dsp, path, position));
    EXPECT_FALSE(SimBlockAddress::slotOf(44, dsp, path, position));
}

// Ops 46 and 47: move, add (position 0-8) or remove (9) the split or the join.
TEST(SimBlockAddressTest, SplitAndJoinPlacement) {
    struct Case {
        bool split;
        Flow before;
        std::uint32_t position;
        bool placed;
        Flow after;
    };
    // Adding a split turns topology 4 into 2 and 3 into 1; removing it goes back. Refused are a
    // split past the join, a join before the split, removing what is not there, position 10, and
    // any placement in topology 0. A refusal leaves the flow unchanged.
    const Case cases[] = {
        {true, {4, 0, 0}, 3, true, {2, 3, 0}},   {true, {3, 0, 6}, 2, true, {1, 2, 6}},
        {true, {2, 3, 0}, 5, true, {2, 5, 0}},   {true, {1, 2, 6}, 9, true, {3, 2, 6}},
        {true, {2, 3, 0}, 9, true, {4, 3, 0}},   {true, {1, 2, 6}, 7, false, {1, 2, 6}},
        {true, {0, 0, 0}, 3, false, {0, 0, 0}},  {true, {4, 0, 0}, 9, false, {4, 0, 0}},
        {true, {4, 0, 0}, 10, false, {4, 0, 0}}, {false, {2, 3, 0}, 6, true, {1, 3, 6}},
        {false, {4, 0, 0}, 8, true, {3, 0, 8}},  {false, {1, 3, 6}, 2, false, {1, 3, 6}},
        {false, {1, 3, 6}, 9, true, {2, 3, 6}},  {false, {3, 0, 6}, 9, true, {4, 0, 6}},
        {false, {0, 0, 0}, 9, false, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Flow flow = c.before;
        const bool placed = c.split ? SimBlockAddress::placeSplit(flow, c.position)
                                    : SimBlockAddress::placeJoin(flow, c.position);
        SCOPED_TRACE(std::string(c.split ? "split" : "join") + " of " + std::to_string(c.before.topology) +
                     " to " + std::to_string(c.position));
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(flow.topology, c.after.topology);
        // Positions are compared through these accessors rather than the raw fields, as a removed
        // split or join may leave its old number behind.
        EXPECT_EQ(flow.afterSplit(), c.after.afterSplit());
        EXPECT_EQ(flow.afterJoin(), c.after.afterJoin());
    }
    Flow flow;
    // Topology 0 accepts no split, so path B has to come first. Dropping path B later takes the
    // split with it: 0, 4, 2, then 0 again.
    SimBlockAddress::followPathB(flow, true);
    EXPECT_EQ(flow.topology, 4u);
    ASSERT_TRUE(SimBlockAddress::placeSplit(flow, 2));
    SimBlockAddress::followPathB(flow, false);
    EXPECT_EQ(flow.topology, 0u);
}

} // namespace

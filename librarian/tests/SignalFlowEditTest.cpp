// Block inserts, moves and removals, the split and the join, through the librarian's slots to
// the simulated unit: the unit's slots, the edit buffer, the block ids and what the application
// hears; offline, refused and dry-run edits change nothing.

#include "librarian/tests/FlowTestRig.h"

#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Packs a cell into the single value the librarian's slots take: the path in the upper 16 bits,
// the position in the lower 16. Path 1, position 3 becomes 0x10003. A position above 0xFFFF would
// spill into the path.
KxVariant word(std::uint32_t path, std::uint32_t position) {
    return KxVariant(path << 16 | position);
}

// Blocks on a grid as two strings of 8 cells, one per path: a letter is block group
// "block<letter - 'A'>" of the Grindle model, '.' an empty cell.
void placeGrid(KxOrvexPreset& preset, int dsp, const std::string& pathA, const std::string& pathB) {
    const std::string paths[2] = {pathA, pathB};
    for (std::uint32_t path = 0; path < 2; ++path) {
        for (std::uint32_t position = 0; position < paths[path].size(); ++position) {
            const char cell = paths[path][position];
            if (cell != '.') {
                // The letter alone picks the group, wherever it stands: 'A' is block0, 'M'
                // block12, 'P' block15. A letter used twice would name the same group twice, so
                // each may appear once per grid, and letters past 'P' fall outside what gridOf
                // reads.
                const std::string key = "block" + std::to_string(cell - 'A');
                KxOrvexAddBlock(preset, dsp, key.c_str(), "QS2_Grindle", 0, path, position);
            }
        }
    }
}

// The inverse of placeGrid for one path. It walks the 16 block groups rather than the cells, so a
// cell no group claims stays '.', and if two groups claimed the same cell the higher index would
// show.
std::string gridOf(const KxOrvexPreset& preset, int dsp, std::uint32_t path) {
    std::string cells(8, '.');
    for (int index = 0; index < 16; ++index) {
        const KxString key = KxString("block") + KxString(std::to_string(index).c_str());
        KxVariant model, p, position;
        // Each value is read only after its getParamValue succeeded, and a group with a null model
        // counts as absent. The last test keeps the write below inside the 8 cells.
        if (preset.getParamValue(dsp, KxVariant(key), "@model", model) && !model.isNull() &&
            preset.getParamValue(dsp, KxVariant(key), "@path", p) && p.toUInt32() == path &&
            preset.getParamValue(dsp, KxVariant(key), "@position", position) && position.toUInt32() < 8) {
            cells[position.toUInt32()] = char('A' + index);
        }
    }
    return cells;
}

// Stores a topology together with split and join groups that agree with it. The letters decide
// which are enabled: "SAB" with split 3 enables the split and leaves the join disabled. Both
// positions are written either way, so for "A" or "AB" they are only filler.
void setTopology(KxOrvexPreset& preset, int dsp, const char* topology, std::int32_t split,
                 std::int32_t join) {
    // The topologies of both DSPs live in the one "global" group, addressed as DSP -1, hence a
    // separate key for each DSP.
    preset.setParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", topology, true);
    const std::string code = topology;
    preset.setParamValue(dsp, "split", "@position", split, true);
    preset.setParamValue(dsp, "join", "@position", join, true);
    preset.setParamValue(dsp, "split", "@enabled", code.find('S') != std::string::npos, true);
    preset.setParamValue(dsp, "join", "@enabled", code.find('J') != std::string::npos, true);
}

class SignalFlowTest : public FlowFixture {};

TEST(SignalFlowTopology, CodesOfTheFiveTopologies) {
    // The match is exact: a lower-case "a", the reversed "BA" and the empty string all give -1.
    // The same codes come back from the unit as its flow topology, where the tests below expect 0
    // for "A" and 4 for "AB".
    const std::pair<const char*, std::int32_t> cases[] = {{"A", 0},  {"SABJ", 1}, {"SAB", 2}, {"ABJ", 3},
                                                          {"AB", 4}, {"BA", -1},  {"", -1},   {"a", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(OrvexEditBufferContext::topologyCode(KxString(c.first)), c.second) << c.first;
    }
}

// Path A is cut at the split and at the join, and the index restarts at each cut. With the split
// at 2 and the join at 5, "SABJ" puts position 1 in segment 0, position 4 in segment 1 with index
// 4 - 2 = 2, and position 7 in segment 3 with index 7 - 5 = 2. Without a split, path A starts in
// segment 1 with index equal to position.
TEST_F(SignalFlowTest, AddressesFollowTheTopologyBothWaysAndOnTheUnit) {
    struct Address {
        std::uint32_t segment, index;
    };
    struct Case {
        const char* topology;
        // Path A positions 1, 2, 4, 5 and 7 with the split at 2 and the join at 5.
        Address pathA[5];
    };
    // Picked around the cuts: one before the split, one on it, one between, one on the join and
    // one after it. A cell on a cut belongs to the segment that starts there, with index 0.
    const std::uint32_t positions[5] = {1, 2, 4, 5, 7};
    const Case cases[] = {
        {"A", {{1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 7}}},   {"SABJ", {{0, 1}, {1, 0}, {1, 2}, {3, 0}, {3, 2}}},
        {"SAB", {{0, 1}, {1, 0}, {1, 2}, {1, 3}, {1, 5}}}, {"ABJ", {{1, 1}, {1, 2}, {1, 4}, {3, 0}, {3, 2}}},
        {"AB", {{1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 7}}},  {"BA", {{1, 1}, {1, 2}, {1, 4}, {1, 5}, {1, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topology);
        const bool twoPaths = std::string(c.topology) != "A" && std::string(c.topology) != "BA";
        // "BA" has no topology code, so it is never loaded. It is only written into the edit
        // buffer below, over the flow of the preceding case, to show that an unknown topology is
        // addressed like one without split and join.
        if (std::string(c.topology) != "BA") {
            load([&](KxOrvexPreset& preset) {
                setTopology(preset, 0, c.topology, 2, 5);
                // Path A is left empty so that the inserts at 1, 4 and 7 find free cells; a
                // two-path topology gets one block on path B, at position 6.
                placeGrid(preset, 0, "........", twoPaths ? "......P." : "........");
            });
        }
        KxOrvexPreset& preset = m_context->lockEditBuffer();
        preset.setParamValue(-1, "global", "@topology0", c.topology, true);
        for (int i = 0; i < 5; ++i) {
            // 99 is no valid result here, so an output the call leaves untouched fails the
            // comparison instead of passing by chance.
            std::uint32_t segment = 99, index = 99, path = 99, position = 99;
            ASSERT_TRUE(m_context->deviceAddressForPosition(0, 0, positions[i], segment, index));
            EXPECT_EQ(segment, c.pathA[i].segment) << positions[i];
            EXPECT_EQ(index, c.pathA[i].index) << positions[i];
            m_context->positionForDeviceAddress(0, segment, index, path, position);
            EXPECT_EQ(path, 0u);
            EXPECT_EQ(position, positions[i]);
            // Path B is segment 2 in each topology, and its index is the position itself: split
            // and join cut path A only.
            ASSERT_TRUE(m_context->deviceAddressForPosition(0, 1, positions[i], segment, index));
            EXPECT_EQ(segment, 2u);
            EXPECT_EQ(index, positions[i]);
            m_context->positionForDeviceAddress(0, segment, index, path, position);
            EXPECT_EQ(path, 1u);
            EXPECT_EQ(position, positions[i]);
        }
        std::uint32_t segment = 0, index = 0;
        // There are only paths 0 and 1; path 2 has to be refused by the return value.
        EXPECT_FALSE(m_context->deviceAddressForPosition(0, 2, 0, segment, index));
        m_context->unlockEditBuffer();
        if (std::string(c.topology) == "BA") {
            continue;
        }
        // The unit places each insert by the address it is sent.
        for (const std::uint32_t position : {1u, 4u, 7u}) {
            // Set anew for each insert, because addBlock replaces the model name with the name of
            // the group it filled. Under "SABJ" the three positions fall into segments 0, 1 and 3,
            // so each insert takes a different address form.
            KxVariant inOut("QS2_Grindle");
            ASSERT_EQ(m_librarian->addBlock(0, inOut, word(0, position), 0), 0) << position;
            EXPECT_TRUE(unit().services().blockPresent(slotId(0, 0, int(position)))) << position;
            EXPECT_EQ(unit().services().blockModel(slotId(0, 0, int(position))), modelIndex("QS2_Grindle"));
        }
    }
}

// Works on a preset alone, without librarian or unit, so what is checked is purely the
// rearranging. The blocks between the target and the free cell shift by one, and the rest of the
// path stays where it is.
TEST(SignalFlowReorder, ABlockDroppedOnAnOccupiedCellPushesTheOthersTowardAFreeOne) {
    struct Case {
        const char* name;
        const char* pathA;
        const char* pathB;
        std::uint32_t fromPath, fromPosition, toPath, toPosition;
        // Tells on which side of the block in the target cell the moved one lands, and so on which
        // side a free cell is looked for first. If that side has none, the other side is used.
        bool insertBefore;
        // The return value, which the grids alone can't show: a drop on the block's own cell
        // succeeds and a drop on a full path fails, yet both leave the grid as it was.
        bool moved;
        const char* afterA;
        const char* afterB;
    };
    // With insertBefore, "A.BCDEFG" and target 4 (D) has no free cell after D, so B and C shift
    // left into cell 1 and M lands at 3, still just before D: "ABCMDEFG". With it clear,
    // "ABC....." and target 1 (B) has free cells only after, so C shifts right and M lands at 2,
    // just after B: "ABMC....". In the full-path cases the block comes from path B, so leaving its
    // cell frees nothing on path A.
    const Case cases[] = {
        {"a free target", "AB.C....", "........", 0, 0, 0, 6, true, true, ".B.C..A.", "........"},
        {"insertBefore, a free cell after", "ABC.....", "M.......", 1, 0, 0, 1, true, true, "AMBC....",
         "........"},
        {"insertBefore, free cells only before", "A.BCDEFG", "M.......", 1, 0, 0, 4, true, true, "ABCMDEFG",
         "........"},
        {"insertBefore clear, a free cell before", "A.BC....", "M.......", 1, 0, 0, 3, false, true,
         "ABCM....", "........"},
        {"insertBefore clear, free cells only after", "ABC.....", "M.......", 1, 0, 0, 1, false, true,
         "ABMC....", "........"},
        {"a full path, insertBefore", "ABCDEFGH", "M.......", 1, 0, 0, 3, true, false, "ABCDEFGH",
         "M......."},
        {"a full path, insertBefore clear", "ABCDEFGH", "M.......", 1, 0, 0, 3, false, false, "ABCDEFGH",
         "M......."},
        {"its own cell", "AB......", "........", 0, 1, 0, 1, true, true, "AB......", "........"},
        {"a cell outside the path", "AB......", "........", 0, 1, 0, 8, true, false, "AB......", "........"},
        {"an empty source", "AB......", "........", 0, 4, 0, 1, true, false, "AB......", "........"},
    };
    KxOrvexModelScope models(kKxOrvexDeviceModels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        KxOrvexBuildDefaultPreset(preset);
        placeGrid(preset, 1, c.pathA, c.pathB);
        EXPECT_EQ(OrvexEditBufferContext::reorderPath(preset, 1, c.fromPath, c.fromPosition, c.toPath,
                                                      c.toPosition, c.insertBefore),
                  c.moved);
        EXPECT_EQ(gridOf(preset, 1, 0), c.afterA);
        EXPECT_EQ(gridOf(preset, 1, 1), c.afterB);
    }
}

TEST_F(SignalFlowTest, MovesToAFreeOrATakenCellReachTheUnit) {
    load([](KxOrvexPreset& preset) {
        setTopology(preset, 0, "AB", 0, 0);
        placeGrid(preset, 0, "ABC.....", "M.......");
    });
    // The group names are looked up by cell once the preset is loaded, not assumed from the
    // letters. They are kept for the whole test because a block keeps its name while it moves;
    // only its position and id change.
    const std::string a = groupAt(0, 0, 0), b = groupAt(0, 0, 1), c = groupAt(0, 0, 2), m = groupAt(0, 1, 0);
    ASSERT_TRUE(!a.empty() && !b.empty() && !c.empty() && !m.empty());
    // A free cell: the unit moves the block, its new id follows.
    std::size_t before = requestCount();
    ASSERT_EQ(m_librarian->moveBlock(0, KxVariant(a.c_str()), word(0, 5), 0), 0);
    // One request is enough for a free target: it names the cell left, 0, and the cell reached, 5.
    // No block other than this one is touched.
    EXPECT_EQ(requestsSince(before), std::vector<std::string>{"op 43 {75: 0, 76: 5}"});
    EXPECT_TRUE(unit().services().blockPresent(slotId(0, 0, 5)));
    EXPECT_FALSE(unit().services().blockPresent(slotId(0, 0, 0)));
    EXPECT_EQ(param(0, a.c_str(), "@position").toInt32(), 5);
    // The ids are keyed by group name, so the entry must be updated along with "@position"; a
    // stale id would make the next edit of this block address the cell it has left.
    EXPECT_EQ(m_context->blockIds(0).at(a), slotId(0, 0, 5));
    std::vector<AppNote> notes = settledNotes();
    EXPECT_EQ(names(notes), (std::vector<std::string>{"EditBuffer_OrvexSignalFlowWillChange",
                                                      "EditBuffer_OrvexSignalFlowDidChange"}));
    EXPECT_EQ(notes.back().payload.valueForKey("result").toInt32(), 0);
    // The edit started in the application, so none of the notes may be marked as coming from the
    // device.
    EXPECT_FALSE(anyOnDevice(notes));

    // A taken cell (insertBefore clear): reordered here, then the whole edit buffer is written.
    // The only path-B block leaving turns the flow into "A".
    before = requestCount();
    // Path A now reads ".BC..A..". With insertBefore clear the free cell 0 before the target is
    // used: B shifts from 1 to 0 and M takes 1, while C at 2 and A at 5 stay. That gives the four
    // occupied cells checked below.
    ASSERT_EQ(m_librarian->moveBlock(0, KxVariant(m.c_str()), word(0, 1), 0x4), 0);
    const std::vector<std::string> sent = requestsSince(before);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().rfind("op 21 ", 0), 0u) << sent.front();
    EXPECT_EQ(param(-1, "global", "@topology0").stringValue(), KxString("A"));
    for (const int position : {0, 1, 2, 5}) {
        EXPECT_TRUE(unit().services().blockPresent(slotId(0, 0, position))) << position;
    }
    EXPECT_FALSE(unit().services().blockPresent(slotId(0, 1, 0)));
    // 0 is the code of "A": the unit has to agree with the topology the edit buffer shows.
    EXPECT_EQ(unit().services().flow(0).topology, 0u);
    EXPECT_EQ(groupAt(0, 0, 0), b);
    EXPECT_EQ(groupAt(0, 0, 1), m);
    EXPECT_EQ(m_context->blockIds(0).at(m), slotId(0, 0, 1));
    notes = settledNotes();
    EXPECT_EQ(names(notes), (std::vector<std::string>{"EditBuffer_OrvexSignalFlowWillChange",
                                                      "EditBuffer_OrvexSignalFlowDidChange"}));
    EXPECT_FALSE(anyOnDevice(notes));

    // A move onto its own cell counts as taken: the unit gets the whole edit buffer again.
    before = requestCount();
    ASSERT_EQ(m_librarian->moveBlock(0, KxVariant(c.c_str()), word(0, 2), 0x4), 0);
    EXPECT_EQ(requestsSince(before).front().rfind("op 21 ", 0), 0u);
    EXPECT_TRUE(unit().services().blockPresent(slotId(0, 0, 2)));
    EXPECT_EQ(groupAt(0, 0, 2), c);

    // A block moved to path B of a single-path flow: the unit makes it "AB", the edit buffer is
    // read back.
    ASSERT_EQ(m_librarian->moveBlock(0, KxVariant(c.c_str()), word(1, 3), 0), 0);
    EXPECT_EQ(param(-1, "global", "@topology0").stringValue(), KxString("AB"));
    // The edit buffer has been read back, so the cell is checked for a block but the group name is
    // not compared with the old one.
    EXPECT_FALSE(groupAt(0, 1, 3).empty());
    EXPECT_TRUE(unit().services().blockPresent(slotId(0, 1, 3)));
    EXPECT_FALSE(anyOnDevice(settledNotes()));
}

// Refused moves are decided before anything is sent. The dry run gives the same result silently,
// while the real move still announces the signal-flow pair, so that a listener that heard
// WillChange also gets its DidChange, with the error in it.
TEST_F(SignalFlowTest, AFullPathAndAnUnknownBlockChangeNothing) {
    load([](KxOrvexPreset& preset) {
        setTopology(preset, 0, "AB", 0, 0);
        placeGrid(preset, 0, "ABCDEFGH", "M.......");
    });
    // Taken once, ahead of the loop, and compared after it, so a change by any of the cases would
    // show.
    const std::string before = editBufferBytes();
    const std::size_t requests = requestCount();
    struct Case {
        const char* name;
        KxVariant group;
        std::uint32_t flags;
        std::int32_t result;
    };
    const KxVariant m(groupAt(0, 1, 0).c_str());
    // Cell 3 is taken and path A has no free cell on either side, so both insertBefore settings
    // end in -1. The grid fills block0 to block7 and block12; block9 is not among them and ends in
    // -4.
    const Case cases[] = {{"a full path, insertBefore", m, 0x0, -1},
                          {"a full path, insertBefore clear", m, 0x4, -1},
                          {"a group without a block id", KxVariant("block9"), 0, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_librarian->canMoveBlock(0, c.group, word(0, 3), c.flags), c.result);
        EXPECT_TRUE(settledNotes().empty());
        EXPECT_EQ(m_librarian->moveBlock(0, c.group, word(0, 3), c.flags), c.result);
        EXPECT_EQ(m_context->lastResult(), c.result);
        const std::vector<AppNote> notes = settledNotes();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes.back().name, "EditBuffer_OrvexSignalFlowDidChange");
        EXPECT_EQ(notes.back().payload.valueForKey("result").toInt32(), c.result);
    }
    EXPECT_EQ(requestCount(), requests);
    EXPECT_EQ(editBufferBytes(), before);
}

TEST_F(SignalFlowTest, InsertsOfEveryKindOfBlock) {
    struct Case {
        const char* model;
        // In these cases 0 inserts the model alone, while 1 and 2 give the amp a cab as well.
        std::int32_t flags;
        const char* group;
        std::uint32_t type;
        // The cab the unit is given, empty for none.
        const char* cab;
    };
    const Case cases[] = {
        {"QS2_Grindle", 0, "block0", 0, ""},
        {"QS2_Tapeline", 0, "block1", 7, ""},
        // No "cablink": the default cab, in the first free cab group.
        {"QS2_Hexamp", 1, "block2", 3, "QS2_Cab1x12Combo"},
        {"QS2_Tweedle", 2, "block3", 3, "QS2_CabQuad"},
        {"QS2_ImpulseResponse1024", 0, "block4", 5, ""},
    };
    // Moves on by one per case, so each insert goes to a fresh cell while the earlier blocks stay.
    // The expected group names and cab names depend on that order: each insert takes the next free
    // group.
    std::uint32_t position = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::size_t before = requestCount();
        KxVariant inOut(c.model);
        ASSERT_EQ(m_librarian->addBlock(1, inOut, word(0, position), c.flags), 0);
        // The argument goes in as a model name and comes out as the group the block was given.
        EXPECT_EQ(inOut.stringValue(), KxString(c.group));
        // An amp and its cab travel in the same request, so the count is 1 for those cases too.
        EXPECT_EQ(requestsSince(before).size(), 1u);
        const int id = slotId(1, 0, int(position));
        const SimUnitServices::Block block = unit().services().block(id);
        EXPECT_TRUE(block.present);
        // 0xFFFFFFFF is what the simulated unit holds for a block without a cab.
        EXPECT_EQ(block.cabModel, *c.cab != '\0' ? modelIndex(c.cab) : 0xFFFFFFFFu);
        EXPECT_EQ(param(1, c.group, "@model").stringValue(), KxString(c.model));
        EXPECT_EQ(param(1, c.group, "@type").toUInt32(), c.type);
        EXPECT_EQ(param(1, c.group, "@position").toInt32(), std::int32_t(position));
        EXPECT_EQ(m_context->blockIds(1).at(c.group), id);
        if (*c.cab != '\0') {
            const KxString cab = param(1, c.group, "@cab").stringValue();
            // block2 is the first amp with a cab and gets cab0; block3 follows and finds cab0
            // taken, so it gets cab1.
            EXPECT_EQ(cab, KxString(std::string(c.group) == "block2" ? "cab0" : "cab1"));
            EXPECT_EQ(param(1, cab.c_str(), "@model").stringValue(), KxString(c.cab));
            // The cab has a group of its own but no slot of its own: both names map to the same
            // id, that of the amp's cell.
            EXPECT_EQ(m_context->blockIds(1).at(cab.c_str()), id);
        }
        const std::vector<AppNote> notes = settledNotes();
        // A plain insert into an existing path leaves the topology alone, so only the added block
        // is announced and not the signal-flow pair.
        ASSERT_EQ(names(notes), std::vector<std::string>{"EditBuffer_OrvexBlockAdded"});
        EXPECT_EQ(notes[0].payload.valueForKey("blockID").stringValue(), KxString(c.group));
        EXPECT_EQ(notes[0].payload.valueForKey("dsp").toInt32(), 1);
        EXPECT_FALSE(notes[0].payload.valueForKey("onDevice").toBool());
        ++position;
    }
    // The counters are indexed by kind plus DSP, so the + 1 reads DSP 1. The two cabs counted are
    // the ones that came with the amps, and a 1024 impulse response weighs 1.
    EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kAmps + 1), 2);
    EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kCabs + 1), 2);
    EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kIrWeight + 1), 1);
}

TEST_F(SignalFlowTest, AnInsertOnPathBOfASinglePathFlowFollowsTheUnit) {
    KxVariant inOut("QS2_Grindle");
    // The flow has one path before this, and the insert at path B, position 2 turns it into "AB".
    // The unit, the edit buffer and the name handed back must all agree afterwards.
    ASSERT_EQ(m_librarian->addBlock(0, inOut, word(1, 2), 0), 0);
    EXPECT_TRUE(unit().services().blockPresent(slotId(0, 1, 2)));
    EXPECT_EQ(unit().services().flow(0).topology, 4u);
    EXPECT_EQ(param(-1, "global", "@topology0").stringValue(), KxString("AB"));
    EXPECT_EQ(groupAt(0, 1, 2), inOut.stringValue().c_str());
}

// Amps, cabs and impulse responses are limited per DSP, the looper across both. An amp with cab
// counts against both the amp and the cab limit, and a dual cab counts as two cabs. A limit
// reached gives -2; a model that can't be a block, or a DSP that doesn't exist, gives -4.
TEST_F(SignalFlowTest, LimitsOfANewBlock) {
    struct Case {
        const char* name;
        // Blocks of DSP 0 and DSP 1 before the insert: {model, type}.
        std::vector<std::pair<const char*, std::uint32_t>> dsp0, dsp1;
        int dsp;
        const char* model;
        // 1 adds a cab to an amp and makes a cab a dual one. So one QS2_CabQuad already on the DSP
        // leaves room for a single cab but not for a dual one.
        std::int32_t flags;
        std::int32_t result;
    };
    const Case cases[] = {
        {"a third amp", {{"QS2_Hexamp", 1}, {"QS2_Hexamp", 1}}, {}, 0, "QS2_Tweedle", 0, -2},
        {"a second amp", {{"QS2_Hexamp", 1}}, {}, 0, "QS2_Tweedle", 0, 0},
        {"a third amp on the other DSP", {{"QS2_Hexamp", 1}, {"QS2_Hexamp", 1}}, {}, 1, "QS2_Tweedle", 0, 0},
        {"a third cab", {{"QS2_CabQuad", 2}, {"QS2_CabQuad", 2}}, {}, 0, "QS2_Cab1x12Combo", 0, -2},
        {"an amp with cab beside two cabs",
         {{"QS2_CabQuad", 2}, {"QS2_CabQuad", 2}},
         {},
         0,
         "QS2_Hexamp",
         1,
         -2},
        {"an amp with cab beside two amps",
         {{"QS2_Hexamp", 1}, {"QS2_Hexamp", 1}},
         {},
         0,
         "QS2_Tweedle",
         1,
         -2},
        {"a dual cab beside one cab", {{"QS2_CabQuad", 2}}, {}, 0, "QS2_CabQuad", 1, -2},
        {"a dual cab alone", {}, {}, 0, "QS2_CabQuad", 1, 0},
        {"a 2048 impulse response beside a 1024",
         {{"QS2_ImpulseResponse1024", 5}},
         {},
         0,
         "QS2_ImpulseResponse2048",
         0,
         -2},
        {"a second 1024 impulse response",
         {{"QS2_ImpulseResponse1024", 5}},
         {},
         0,
         "QS2_ImpulseResponse1024",
         0,
         0},
        {"a second looper on the same DSP", {{"QS2_Phraser", 6}}, {}, 0, "QS2_Phraser", 0, -2},
        {"a second looper on the other DSP", {{"QS2_Phraser", 6}}, {}, 1, "QS2_Phraser", 0, -2},
        {"effects have no limit",
         {{"QS2_Grindle", 0}, {"QS2_Grindle", 0}, {"QS2_Grindle", 0}},
         {},
         0,
         "QS2_Grindle",
         0,
         0},
        {"a model without definition", {}, {}, 0, "QS2_Nothing", 0, -4},
        {"a flow model has no block type", {}, {}, 0, "QS2_AppDSPFlowSplitY", 0, -4},
        {"DSP 2", {}, {}, 2, "QS2_Grindle", 0, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load([&](KxOrvexPreset& preset) {
            const std::vector<std::pair<const char*, std::uint32_t>>* blocks[2] = {&c.dsp0, &c.dsp1};
            for (int dsp = 0; dsp < 2; ++dsp) {
                for (std::size_t i = 0; i < blocks[dsp]->size(); ++i) {
                    const std::string key = "block" + std::to_string(i);
                    KxOrvexAddBlock(preset, dsp, key.c_str(), (*blocks[dsp])[i].first,
                                    (*blocks[dsp])[i].second, 0, std::uint32_t(i));
                }
            }
        });
        const std::size_t requests = requestCount();
        KxVariant inOut(c.model);
        EXPECT_EQ(m_librarian->canAddBlock(c.dsp, inOut, word(0, 6), c.flags), c.result);
        // The dry run must leave the model name in place, because the real insert below is given
        // the same variable.
        EXPECT_EQ(inOut.stringValue(), KxString(c.model));
        EXPECT_EQ(requestCount(), requests);
        EXPECT_EQ(m_librarian->addBlock(c.dsp, inOut, word(0, 6), c.flags), c.result);
        EXPECT_EQ(m_context->lastResult(), c.result);
        EXPECT_EQ(requestCount() - requests, c.result == 0 ? 1u : 0u);
        // Filled with the group name on success and emptied on refusal, so the caller can't
        // mistake the model name it passed for a new block.
        EXPECT_EQ(inOut.stringValue().isEmpty(), c.result != 0);
        // The unit has no slots for DSP 2, so that case looks at the same cell of DSP 0, which
        // must have stayed empty.
        EXPECT_EQ(unit().services().blockPresent(slotId(c.dsp > 1 ? 0 : c.dsp, 0, 6)), c.result == 0);
    }
}

TEST_F(SignalFlowTest, OfflineRefusedAndDryRunEditsChangeNothing) {
    load([](KxOrvexPreset& preset) {
        setTopology(preset, 0, "SAB", 3, 0);
        placeGrid(preset, 0, "AB......", "M.......");
    });
    const KxVariant first(groupAt(0, 0, 0).c_str()), second(groupAt(0, 0, 1).c_str());
    struct Edit {
        const char* name;
        // The request by which the edit reaches the unit, and so the one scripted to be refused. A
        // move onto a taken cell has 21, since it writes the whole edit buffer instead of moving
        // one block.
        std::uint8_t opcode;
        // Runs the can... slot when dryRun is set and the real one otherwise, with the same
        // arguments, so the two can be compared. The edits capture the block names above by
        // reference and are used only within this test.
        std::function<std::int32_t(bool dryRun)> run;
    };
    const Edit edits[] = {
        {"insert", 39,
         [&](bool dryRun) {
             KxVariant inOut("QS2_Grindle");
             return dryRun ? m_librarian->canAddBlock(0, inOut, word(0, 5), 0)
                           : m_librarian->addBlock(0, inOut, word(0, 5), 0);
         }},
        {"move to a free cell", 43,
         [&](bool dryRun) {
             return dryRun ? m_librarian->canMoveBlock(0, first, word(0, 6), 0)
                           : m_librarian->moveBlock(0, first, word(0, 6), 0);
         }},
        {"move onto a taken cell", 21,
         [&](bool dryRun) {
             return dryRun ? m_librarian->canMoveBlock(0, first, word(0, 1), 0)
                           : m_librarian->moveBlock(0, first, word(0, 1), 0);
         }},
        {"remove", 28,
         [&](bool dryRun) {
             return dryRun ? m_librarian->canRemoveBlock(0, second) : m_librarian->removeBlock(0, second);
         }},
        {"move the split", 46,
         [&](bool dryRun) {
             return dryRun ? m_librarian->canMoveBlock(0, KxVariant("split"), word(0, 4), 0)
                           : m_librarian->moveBlock(0, KxVariant("split"), word(0, 4), 0);
         }},
        {"add the join", 47,
         [&](bool dryRun) {
             KxVariant inOut("join");
             return dryRun ? m_librarian->canAddBlock(0, inOut, word(0, 6), 0)
                           : m_librarian->addBlock(0, inOut, word(0, 6), 0);
         }},
        {"remove the split", 46,
         [&](bool dryRun) {
             return dryRun ? m_librarian->canRemoveBlock(0, KxVariant("split"))
                           : m_librarian->removeBlock(0, KxVariant("split"));
         }},
    };
    // The state each edit must leave behind. Since every refusal has to restore it, the edits can
    // run one after the other without loading the preset again.
    const std::string before = editBufferBytes();
    const auto ids = m_context->blockIds(0);
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        std::size_t requests = requestCount();
        EXPECT_EQ(edit.run(true), 0);
        EXPECT_EQ(requestCount(), requests);
        EXPECT_TRUE(settledNotes().empty());

        // Installed only after the dry run, which must not send anything, and cleared right after
        // the edit so that it doesn't reach into the next one.
        unit().frames().setScript(6, edit.opcode, [](const SimFrameLayer::Request&) {
            SimFrameLayer::Reply reply;
            reply.kind = SimFrameLayer::Reply::Kind::Refuse;
            return reply;
        });
        const std::int32_t refused = edit.run(false);
        unit().frames().clearScripts();
        EXPECT_LT(refused, 0);
        // -8003 is the result without a connection. A refusal by a connected unit has to be told
        // apart from it.
        EXPECT_NE(refused, -8003);
        // This matters most for the move onto a taken cell: its reordering is worked out on this
        // side before the unit is asked, and none of it may remain once the unit says no.
        EXPECT_EQ(editBufferBytes(), before);
        EXPECT_EQ(m_context->blockIds(0), ids);
        // Only the signal-flow pair, carrying the refusal, where the edit announces one.
        for (const AppNote& note : settledNotes()) {
            EXPECT_TRUE(note.name == "EditBuffer_OrvexSignalFlowWillChange" ||
                        (note.name == "EditBuffer_OrvexSignalFlowDidChange" &&
                         note.payload.valueForKey("result").toInt32() == refused))
                << note.name;
        }
    }
    // The unit's own side: the split is still at 3, and the block that was to be removed is still
    // in cell 1.
    EXPECT_EQ(unit().services().flow(0).split, 3u);
    EXPECT_TRUE(unit().services().blockPresent(slotId(0, 0, 1)));

    m_librarian->disconnect();
    settledNotes();
    // Asked for again because the context in use before the disconnect need not be the current one
    // any more. The bytes to compare with are taken from this one.
    m_context = m_librarian->currentContext();
    ASSERT_NE(m_context, nullptr);
    const std::string offline = editBufferBytes();
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        // The block ids and the symbol table went with the unit, so a move finds no block and an
        // insert no model before they would ask.
        EXPECT_EQ(edit.run(false), edit.opcode == 43 || edit.opcode == 21 || edit.opcode == 39 ? -4 : -8003);
        EXPECT_EQ(editBufferBytes(), offline);
    }
}

TEST_F(SignalFlowTest, RemovalsOfABlockItsCabAndTheLastOfPathB) {
    load([](KxOrvexPreset& preset) {
        setTopology(preset, 0, "AB", 0, 0);
        placeGrid(preset, 0, "AB......", "M.......");
        // placeGrid makes only plain Grindle blocks, so block1 is turned into an amp with a cab by
        // hand. The "@cab" link and the cab group must both be there, or the removal would have no
        // cab to take along.
        preset.setParamValue(0, "block1", "@model", "QS2_Hexamp", true);
        preset.setParamValue(0, "block1", "@type", std::uint32_t(3), true);
        preset.setParamValue(0, "block1", "@cab", "cab0", true);
        preset.initGroupWithModel(0, "cab0", "QS2_CabQuad");
    });
    const std::string amp = groupAt(0, 0, 1), m = groupAt(0, 1, 0);
    // Read before the removal, which clears the amp's group and with it the link to the cab.
    const std::string cab = param(0, amp.c_str(), "@cab").stringValue().c_str();
    ASSERT_FALSE(cab.empty());
    ASSERT_EQ(m_context->blockIds(0).count(cab), 1u);
    ASSERT_EQ(m_librarian->removeBlock(0, KxVariant(amp.c_str())), 0);
    EXPECT_FALSE(unit().services().blockPresent(slotId(0, 0, 1)));
    EXPECT_TRUE(param(0, amp.c_str(), "@model").isNull());
    // The cab goes with its amp: its group is emptied and its id dropped too. A leftover id would
    // point at a slot that no longer holds a block.
    EXPECT_TRUE(param(0, cab.c_str(), "@model").isNull());
    EXPECT_EQ(m_context->blockIds(0).count(amp), 0u);
    EXPECT_EQ(m_context->blockIds(0).count(cab), 0u);
    EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kAmps), 0);
    std::vector<AppNote> notes = settledNotes();
    // Block A still stands on path A and the topology stays "AB", so the removed block is the only
    // thing announced.
    ASSERT_EQ(names(notes), std::vector<std::string>{"EditBuffer_OrvexBlockRemoved"});
    EXPECT_EQ(notes[0].payload.valueForKey("blockID").stringValue(), KxString(amp.c_str()));

    // The only block of path B: the unit drops path B and the edit buffer is read back.
    ASSERT_EQ(m_librarian->removeBlock(0, KxVariant(m.c_str())), 0);
    EXPECT_FALSE(unit().services().blockPresent(slotId(0, 1, 0)));
    EXPECT_EQ(param(-1, "global", "@topology0").stringValue(), KxString("A"));
    notes = settledNotes();
    // Here the topology changes, so the signal-flow pair takes the place of the note about a
    // removed block.
    EXPECT_EQ(names(notes), (std::vector<std::string>{"EditBuffer_OrvexSignalFlowWillChange",
                                                      "EditBuffer_OrvexSignalFlowDidChange"}));
    EXPECT_EQ(notes.back().payload.valueForKey("result").toInt32(), 0);
    EXPECT_FALSE(anyOnDevice(notes));

    // Neither a block group this flow doesn't use nor an input can be removed; both give -4.
    for (const char* group : {"block15", "inputA"}) {
        EXPECT_EQ(m_librarian->removeBlock(0, KxVariant(group)), -4) << group;
    }
    EXPECT_EQ(m_librarian->removeBlock(2, KxVariant("block0")), -4);
    EXPECT_EQ(m_context->lastResult(), -4);
}

// Split and join are edited through the same slots as blocks, by the names "split" and "join", but
// they are bound to the topology: adding one needs a second path and that point not yet present,
// moving or removing one needs it present.
TEST_F(SignalFlowTest, TheSplitAndTheJoinByTopology) {
    struct Case {
        const char* name;
        const char* topology;
        const char* group;
        // 0 add, 1 move, 2 remove.
        int kind;
        std::uint32_t position;
        std::int32_t result;
        // The request as the unit saw it, empty for none.
        const char* request;
        const char* topologyAfter;
    };
    // Removal is sent as a move to position 9: taking the join out of "SABJ" sends op 47 with 9
    // and leaves "SAB". The same 9 given as a target for an insert is refused.
    const Case cases[] = {
        {"add a split to A", "A", "split", 0, 3, -4, "", "A"},
        {"add a split to SABJ", "SABJ", "split", 0, 3, -4, "", "SABJ"},
        {"add a split to AB", "AB", "split", 0, 3, 0, "op 46 {76: 3}", "SAB"},
        {"add a join to SAB", "SAB", "join", 0, 6, 0, "op 47 {76: 6}", "SABJ"},
        {"add a join past 8", "SAB", "join", 0, 9, -4, "", "SAB"},
        {"move the join of ABJ", "ABJ", "join", 1, 7, 0, "op 47 {76: 7}", "ABJ"},
        {"move the split of ABJ", "ABJ", "split", 1, 1, -4, "", "ABJ"},
        {"remove the join of SABJ", "SABJ", "join", 2, 0, 0, "op 47 {76: 9}", "SAB"},
        {"remove the split of SAB", "SAB", "split", 2, 0, 0, "op 46 {76: 9}", "AB"},
        {"remove the join of SAB", "SAB", "join", 2, 0, -4, "", "SAB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load([&](KxOrvexPreset& preset) {
            setTopology(preset, 0, c.topology, 2, 5);
            // Path B gets a block except under "A", so the grid matches the topology being loaded.
            placeGrid(preset, 0, "AB......", std::string(c.topology) == "A" ? "........" : "M.......");
        });
        const std::size_t before = requestCount();
        std::int32_t result = 0;
        if (c.kind == 0) {
            KxVariant inOut(c.group);
            EXPECT_EQ(m_librarian->canAddBlock(0, inOut, word(0, c.position), 0), c.result);
            EXPECT_EQ(requestCount(), before);
            result = m_librarian->addBlock(0, inOut, word(0, c.position), 0);
            // Unlike the insert of a model, the name is kept here, on success and on refusal
            // alike.
            EXPECT_EQ(inOut.stringValue(), KxString(c.group));
        } else if (c.kind == 1) {
            result = m_librarian->moveBlock(0, KxVariant(c.group), word(0, c.position), 0);
        } else {
            result = m_librarian->removeBlock(0, KxVariant(c.group));
        }
        EXPECT_EQ(result, c.result);
        const std::vector<std::string> sent = requestsSince(before);
        // Only the first request is compared, so whatever the librarian sends after it doesn't
        // affect the case.
        EXPECT_EQ(sent.empty() ? std::string() : sent.front(), c.request);
        EXPECT_EQ(param(-1, "global", "@topology0").stringValue(), KxString(c.topologyAfter));
        // The one accepted move in the table is that of the join, so comparing the unit's join
        // position is enough.
        if (c.kind == 1 && c.result == 0) {
            EXPECT_EQ(param(0, c.group, "@position").toInt32(), std::int32_t(c.position));
            EXPECT_EQ(unit().services().flow(0).join, c.position);
        }
        const std::vector<AppNote> notes = settledNotes();
        if (c.position > 8) {
            // A bad position is refused before anything is announced.
            EXPECT_TRUE(notes.empty());
            continue;
        }
        // An edit the topology forbids is still announced with both notes, the second carrying -4.
        ASSERT_GE(notes.size(), 2u);
        EXPECT_EQ(notes.front().name, "EditBuffer_OrvexSignalFlowWillChange");
        EXPECT_EQ(notes.back().name, "EditBuffer_OrvexSignalFlowDidChange");
        EXPECT_EQ(notes.back().payload.valueForKey("result").toInt32(), c.result);
        EXPECT_FALSE(anyOnDevice(notes));
    }
    // DSP 1 is addressed as 16 + position.
    load([](KxOrvexPreset& preset) {
        setTopology(preset, 1, "ABJ", 0, 4);
        placeGrid(preset, 1, "A.......", "M.......");
    });
    const std::size_t before = requestCount();
    ASSERT_EQ(m_librarian->removeBlock(1, KxVariant("join")), 0);
    // 25 is 16 for DSP 1 plus the 9 that stands for removal.
    EXPECT_EQ(requestsSince(before).front(), "op 47 {76: 25}");
    EXPECT_EQ(param(-1, "global", "@topology1").stringValue(), KxString("AB"));
}

// DSP 2 is turned down with -4 before anything is announced, unlike a move refused on an existing
// DSP, which still sends the signal-flow pair.
TEST_F(SignalFlowTest, SlotsWithoutAContextAndDsp2) {
    EXPECT_EQ(m_librarian->moveBlock(2, KxVariant("block0"), word(0, 1), 0), -4);
    EXPECT_EQ(m_context->lastResult(), -4);
    KxVariant inOut("split");
    EXPECT_EQ(m_librarian->addBlock(2, inOut, word(0, 1), 0), -4);
    EXPECT_EQ(m_librarian->removeBlock(2, KxVariant("join")), -4);
    EXPECT_EQ(m_context->lastResult(), -4);
    EXPECT_TRUE(settledNotes().empty());
    // A librarian that was never given a context answers -8002, which differs from the -8003 of a
    // lost connection. It also leaves the model name alone, where a refused insert would empty it.
    OrvexEditorLibrarian bare;
    KxVariant model("QS2_Grindle");
    EXPECT_EQ(bare.addBlock(0, model, word(0, 0), 0), -8002);
    EXPECT_EQ(bare.canMoveBlock(0, KxVariant("block0"), word(0, 0), 0), -8002);
    EXPECT_EQ(bare.removeBlock(0, KxVariant("block0")), -8002);
    EXPECT_EQ(model.stringValue(), KxString("QS2_Grindle"));
}

} // namespace

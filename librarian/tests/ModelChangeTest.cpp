// Model changes of blocks, cabs, the split and the join through the edit-buffer context to the
// simulated unit: the unit's slot, the groups rebuilt from its reply, the limits after the block's
// own share, and what the application hears.

#include "librarian/tests/FlowTestRig.h"

#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// One entry of the lists given to placeBlocks. An entry's index in its list supplies both the
// number in its "blockN" key and its position on the path, so the order of a list is part of the
// test setup.
struct Placed {
    const char* model;
    std::uint32_t type;
    // The cab group's model for types 3 and 4, else null.
    const char* cab;
};

// The blocks at path A positions 0, 1, ... of the DSP; cab groups cab0, cab1 in order.
void placeBlocks(KxOrvexPreset& preset, int dsp, const std::vector<Placed>& blocks) {
    // Cab groups have a count of their own, apart from the block index: an effect followed by an
    // amp with a cab gives block0 without a cab and block1 linked to cab0, not cab1.
    int cabs = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string key = "block" + std::to_string(i);
        // The last two arguments are the path and the position: path 0 is path A, and the list
        // index is the position.
        KxOrvexAddBlock(preset, dsp, key.c_str(), blocks[i].model, blocks[i].type, 0, std::uint32_t(i));
        if (blocks[i].cab != nullptr) {
            const std::string cab = "cab" + std::to_string(cabs++);
            // The link goes by name: the block's "@cab" holds the key of the cab group, and the
            // cab's model is stored in that group. The tests follow the same link to find the cab
            // after a load.
            preset.setParamValue(dsp, key.c_str(), "@cab", cab.c_str(), true);
            preset.initGroupWithModel(dsp, cab.c_str(), blocks[i].cab);
        }
    }
}

class ModelChangeTest : public FlowFixture {
protected:
    // Checks that each note is a "@model" change not made on the device, then hands all of them
    // back. The expectations don't stop the test and a wrong note isn't filtered out, so the
    // callers' size checks also catch an extra note of another kind.
    std::vector<AppNote> modelNotes(const std::vector<AppNote>& notes) {
        std::vector<AppNote> out;
        for (const AppNote& note : notes) {
            EXPECT_EQ(note.name, "EditBuffer_ParamChanged");
            EXPECT_FALSE(note.payload.valueForKey("onDevice").toBool());
            EXPECT_EQ(note.payload.valueForKey("paramID").stringValue(), KxString("@model"));
            out.push_back(note);
        }
        return out;
    }
};

// The changed block sits at position 1 behind an unrelated effect, so a change applied to the
// first slot by mistake would show. Each case compares the unit's slot, the groups in the edit
// buffer, the id map and the notes.
TEST_F(ModelChangeTest, ABlockTakesTheNewModelOnTheUnitAndInTheEditBuffer) {
    struct Case {
        // The type is the edit buffer's "@type" after the change and the code is the unit's own
        // number for the same thing: type 0 goes with code 1, 7 with 8, 3 with 18 and 4 with 16.
        // The variant flag asks for the form with a cab: it turns an amp into type 3 and a cab
        // into the dual cab, type 4.
        const char* name;
        Placed before;
        const char* model;
        bool variant;
        std::uint32_t type;
        // The unit can hold another name than the edit buffer: "QS2_Hexamp" put in place of an
        // effect is "QS2_HexampStereo" on the unit, while "QS2_Tweedle" has the same name in both.
        std::uint32_t code;
        // The unit's model name and the cab after the change (null: none).
        const char* unitModel;
        const char* cab;
    };
    const Case cases[] = {
        {"an effect into one with trails",
         {"QS2_Grindle", 0, nullptr},
         "QS2_Tapeline",
         false,
         7,
         8,
         "QS2_Tapeline",
         nullptr},
        {"an amp with cab into an effect drops the cab",
         {"QS2_Hexamp", 3, "QS2_CabQuad"},
         "QS2_Grindle",
         false,
         0,
         1,
         "QS2_Grindle",
         nullptr},
        {"an effect into an amp with the default cab",
         {"QS2_Grindle", 0, nullptr},
         "QS2_Hexamp",
         true,
         3,
         18,
         "QS2_HexampStereo",
         "QS2_Cab1x12Combo"},
        {"an amp with cab keeps its cab group for the linked cab",
         {"QS2_Hexamp", 3, "QS2_CabQuad"},
         "QS2_Tweedle",
         true,
         3,
         18,
         "QS2_Tweedle",
         "QS2_CabQuad"},
        {"a cab into a dual cab",
         {"QS2_CabQuad", 2, nullptr},
         "QS2_CabQuad",
         true,
         4,
         16,
         "QS2_CabQuad",
         "QS2_Cab1x12Combo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load([&](KxOrvexPreset& preset) { placeBlocks(preset, 1, {{"QS2_Grindle", 0, nullptr}, c.before}); });
        // The group's name is looked up by DSP, path and position instead of assuming that the key
        // used in the load is still in use.
        const std::string group = groupAt(1, 0, 1);
        ASSERT_FALSE(group.empty());
        // Read before the change, since the name is needed later to tell whether the cab group was
        // kept or dropped. It is empty for a block without a linked cab.
        const std::string oldCab = param(1, group.c_str(), "@cab").stringValue().c_str();
        const int id = slotId(1, 0, 1);
        // The last argument chooses between checking only (true) and making the change (false).
        ASSERT_EQ(m_context->setBlockModel(1, KxString(group.c_str()), KxString(c.model), c.variant, false),
                  0);
        const SimUnitServices::Block block = unit().services().block(id);
        EXPECT_EQ(block.model, modelIndex(c.unitModel));
        EXPECT_EQ(block.blockCode, c.code);
        // All bits set is the unit's value for a slot without a cab.
        EXPECT_EQ(block.cabModel, c.cab != nullptr ? modelIndex(c.cab) : 0xFFFFFFFFu);
        EXPECT_EQ(param(1, group.c_str(), "@model").stringValue(), KxString(c.model));
        EXPECT_EQ(param(1, group.c_str(), "@type").toUInt32(), c.type);
        EXPECT_EQ(param(1, group.c_str(), "@position").toInt32(), 1);
        EXPECT_EQ(param(1, group.c_str(), "@path").toInt32(), 0);
        const KxString cab = param(1, group.c_str(), "@cab").stringValue();
        std::vector<AppNote> notes = modelNotes(settledNotes());
        if (c.cab != nullptr) {
            ASSERT_FALSE(cab.isEmpty());
            // A block that already had a cab must keep the group's name, as anything that refers
            // to the cab goes by it. Where the cab is new, the name only has to exist.
            if (!oldCab.empty()) {
                EXPECT_EQ(cab, KxString(oldCab.c_str()));
            }
            EXPECT_EQ(param(1, cab.c_str(), "@model").stringValue(), KxString(c.cab));
            // A block and its linked cab share one slot on the unit, so both group names lead to
            // the same id.
            EXPECT_EQ(m_context->blockIds(1).at(cab.c_str()), id);
            // Fatal because notes[1] is read next. The block's note comes first and the cab's
            // second, and the cab's is sent even when its model stays the same, as with
            // "QS2_CabQuad" under the amp that becomes "QS2_Tweedle".
            ASSERT_EQ(notes.size(), 2u);
            EXPECT_EQ(notes[1].payload.valueForKey("groupID").stringValue(), cab);
            EXPECT_EQ(notes[1].payload.valueForKey("value").stringValue(), KxString(c.cab));
        } else {
            ASSERT_EQ(notes.size(), 1u);
            // A dropped cab has to leave both the preset and the id map; an entry left in the map
            // would still point at the slot that now holds the effect.
            if (!oldCab.empty()) {
                EXPECT_TRUE(param(1, oldCab.c_str(), "@model").isNull());
                EXPECT_EQ(m_context->blockIds(1).count(oldCab), 0u);
            }
        }
        EXPECT_EQ(notes[0].payload.valueForKey("groupID").stringValue(), KxString(group.c_str()));
        EXPECT_EQ(notes[0].payload.valueForKey("value").stringValue(), KxString(c.model));
        EXPECT_EQ(notes[0].payload.valueForKey("dsp").toInt32(), 1);
        // The change happens in place: the group keeps the slot id it had before.
        EXPECT_EQ(m_context->blockIds(1).at(group), id);
    }
}

// The block being replaced must be taken out of the count before the new model is added. With two
// amps on the DSP, changing one into an amp with a cab still makes two; counting the old one too
// would make three and refuse a valid change.
TEST_F(ModelChangeTest, LimitsCountWithoutTheBlocksOwnShare) {
    // A result of -2 means the model is known but would exceed a limit, and -4 that it can't be
    // used for a block at all. The looper case fills both DSPs because that limit spans them,
    // while the amp and cab cases stay within one.
    struct Case {
        const char* name;
        std::vector<Placed> dsp0;
        std::vector<Placed> dsp1;
        // The block at DSP 0 path A position 0 is changed.
        const char* model;
        bool variant;
        std::int32_t result;
    };
    const Case cases[] = {
        {"an amp into the same amp with a cab beside a second amp",
         {{"QS2_Hexamp", 1, nullptr}, {"QS2_Tweedle", 1, nullptr}},
         {},
         "QS2_Hexamp",
         true,
         0},
        {"an amp into an amp with a cab beside two cabs",
         {{"QS2_Hexamp", 1, nullptr}, {"QS2_CabQuad", 2, nullptr}, {"QS2_CabQuad", 2, nullptr}},
         {},
         "QS2_Hexamp",
         true,
         -2},
        {"an effect into a third amp",
         {{"QS2_Grindle", 0, nullptr}, {"QS2_Hexamp", 1, nullptr}, {"QS2_Tweedle", 1, nullptr}},
         {},
         "QS2_Hexamp",
         false,
         -2},
        {"the only 1024 impulse response into a 2048 one",
         {{"QS2_ImpulseResponse1024", 5, nullptr}},
         {},
         "QS2_ImpulseResponse2048",
         false,
         0},
        {"a 1024 impulse response into a 2048 one beside another 1024",
         {{"QS2_ImpulseResponse1024", 5, nullptr}, {"QS2_ImpulseResponse1024", 5, nullptr}},
         {},
         "QS2_ImpulseResponse2048",
         false,
         -2},
        {"a looper into a looper", {{"QS2_Phraser", 6, nullptr}}, {}, "QS2_Phraser", false, 0},
        {"an effect into a looper beside one on the other DSP",
         {{"QS2_Grindle", 0, nullptr}},
         {{"QS2_Phraser", 6, nullptr}},
         "QS2_Phraser",
         false,
         -2},
        {"an unknown model", {{"QS2_Grindle", 0, nullptr}}, {}, "QS2_Nothing", false, -4},
        {"a model without a block type", {{"QS2_Grindle", 0, nullptr}}, {}, "QS2_AppDSPFlowJoin", false, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load([&](KxOrvexPreset& preset) {
            placeBlocks(preset, 0, c.dsp0);
            placeBlocks(preset, 1, c.dsp1);
        });
        const KxString group(groupAt(0, 0, 0).c_str());
        // The baseline for both calls below. The check-only call must leave the count as it is, so
        // the same number still serves to judge the real call.
        const std::size_t requests = requestCount();
        const std::string before = editBufferBytes();
        EXPECT_EQ(m_context->setBlockModel(0, group, KxString(c.model), c.variant, true), c.result);
        EXPECT_EQ(requestCount(), requests);
        EXPECT_TRUE(settledNotes().empty());
        // The real call must give the same answer as the check before it, so that a caller can
        // rely on the check to decide what to offer.
        EXPECT_EQ(m_context->setBlockModel(0, group, KxString(c.model), c.variant, false), c.result);
        EXPECT_EQ(m_context->lastResult(), c.result);
        // Something is sent exactly when the change is allowed: a limit is enforced before the
        // unit hears of it.
        EXPECT_EQ(requestCount() > requests, c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(param(0, group.c_str(), "@model").stringValue(), KxString(c.model));
        } else {
            // A refusal leaves the edit buffer the same byte for byte, not just the model.
            EXPECT_EQ(editBufferBytes(), before);
        }
    }
}

// A looper needs a footswitch without other blocks on it. The shared case puts both effects on
// index 3 and is refused with -2; the other moves the second effect to index 4 and passes.
TEST_F(ModelChangeTest, ALooperOntoAFootswitchWithOtherAssignments) {
    struct Case {
        const char* name;
        bool shared;
        std::int32_t result;
    };
    const Case cases[] = {{"the footswitch has another block", true, -2},
                          {"the footswitch is its own", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load([&](KxOrvexPreset& preset) {
            placeBlocks(preset, 0, {{"QS2_Grindle", 0, nullptr}, {"QS2_Tapeline", 7, nullptr}});
            preset.setParamValue(-1, "footswitch", "dsp0.block0.@fs_index", std::uint32_t(3), true);
            preset.setParamValue(-1, "footswitch", "dsp0.block1.@fs_index", std::uint32_t(c.shared ? 3 : 4),
                                 true);
        });
        // Confirms the setup before the change: "@fs_index" 3 is counted under offset 2 from
        // kFootswitches, so the assignments start at 1 and the offsets at 0.
        ASSERT_EQ(m_context->blockCount(OrvexEditBufferContext::kFootswitches + 2), c.shared ? 2 : 1);
        const KxString group(groupAt(0, 0, 0).c_str());
        EXPECT_EQ(m_context->setBlockModel(0, group, KxString("QS2_Phraser"), false, false), c.result);
        EXPECT_EQ(param(0, group.c_str(), "@type").toUInt32(), c.result == 0 ? 6u : 0u);
    }
}

// "AB" has two paths but an inactive split, whose kind can still be set; "SABJ" has an active one;
// "A" has a single path, so the change is refused with -4.
TEST_F(ModelChangeTest, TheSplitKindFollowsTheTopology) {
    struct Case {
        const char* topology;
        std::int32_t result;
        bool enabled;
    };
    const Case cases[] = {{"AB", 0, false}, {"SABJ", 0, true}, {"A", -4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topology);
        load([&](KxOrvexPreset& preset) {
            preset.setParamValue(-1, "global", "@topology0", c.topology, true);
            const bool split = std::string(c.topology) == "SABJ";
            preset.setParamValue(0, "split", "@enabled", split, true);
            preset.setParamValue(0, "join", "@enabled", split, true);
            preset.setParamValue(0, "split", "@position", std::int32_t(2), true);
            preset.setParamValue(0, "join", "@position", std::int32_t(6), true);
            // The block goes on path 1, the second path, which the single-path topology doesn't
            // have.
            if (std::string(c.topology) != "A") {
                KxOrvexAddBlock(preset, 0, "block0", "QS2_Grindle", 0, 1, 0);
            }
        });
        // Taken after the load instead of assuming the 2 written above, as the point is that the
        // change leaves the position as it was.
        const std::int32_t position = param(0, "split", "@position").toInt32();
        const std::size_t requests = requestCount();
        EXPECT_EQ(
            m_context->setBlockModel(0, KxString("split"), KxString("QS2_AppDSPFlowSplitAB"), false, true),
            c.result);
        EXPECT_EQ(requestCount(), requests);
        ASSERT_EQ(
            m_context->setBlockModel(0, KxString("split"), KxString("QS2_AppDSPFlowSplitAB"), false, false),
            c.result);
        if (c.result != 0) {
            EXPECT_EQ(requestCount(), requests);
            continue;
        }
        const SimUnitServices::Block split = unit().services().block(8);
        EXPECT_EQ(split.model, modelIndex("QS2_AppDSPFlowSplitAB"));
        EXPECT_EQ(split.splitType, 1u);
        // Choosing a kind must not switch the split on: under "AB" it stays disabled on the unit
        // and in the edit buffer, under "SABJ" it stays enabled.
        EXPECT_EQ(split.enabled, c.enabled);
        EXPECT_EQ(param(0, "split", "@model").stringValue(), KxString("QS2_AppDSPFlowSplitAB"));
        EXPECT_EQ(param(0, "split", "@enabled").toBool(), c.enabled);
        EXPECT_EQ(param(0, "split", "@position").toInt32(), position);
        EXPECT_EQ(modelNotes(settledNotes()).size(), 1u);
    }
}

// A cab has no slot of its own on the unit, so changing it sends the owner's slot again. The cases
// check that the owner's code and model survive this, including the mono or stereo name that
// follows from its "@stereo".
TEST_F(ModelChangeTest, ACabGroupTakesAnotherCab) {
    struct Case {
        const char* name;
        Placed owner;
        bool stereo;
        std::uint32_t code;
        const char* unitModel;
    };
    const Case cases[] = {
        {"of an amp with cab, by the amp's mono name",
         {"QS2_Hexamp", 3, "QS2_CabQuad"},
         false,
         18,
         "QS2_HexampMono"},
        {"of an amp with cab, by the amp's stereo name",
         {"QS2_Hexamp", 3, "QS2_CabQuad"},
         true,
         18,
         "QS2_HexampStereo"},
        {"of a dual cab", {"QS2_CabQuad", 4, "QS2_CabQuad"}, false, 16, "QS2_CabQuad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load([&](KxOrvexPreset& preset) {
            placeBlocks(preset, 0, {c.owner});
            // Only the amp has separate mono and stereo names on the unit, so the dual cab is
            // loaded without the setting.
            if (std::string(c.owner.model) == "QS2_Hexamp") {
                preset.setParamValue(0, "block0", "@stereo", c.stereo, true);
            }
        });
        const std::string owner = groupAt(0, 0, 0);
        const KxString cab = param(0, owner.c_str(), "@cab").stringValue();
        ASSERT_FALSE(cab.isEmpty());
        EXPECT_EQ(m_context->setCabModel(0, cab, KxString("QS2_Cab1x12Combo"), true), 0);
        ASSERT_EQ(m_context->setCabModel(0, cab, KxString("QS2_Cab1x12Combo"), false), 0);
        const SimUnitServices::Block block = unit().services().block(slotId(0, 0, 0));
        EXPECT_EQ(block.blockCode, c.code);
        EXPECT_EQ(block.model, modelIndex(c.unitModel));
        EXPECT_EQ(block.cabModel, modelIndex("QS2_Cab1x12Combo"));
        EXPECT_EQ(param(0, cab.c_str(), "@model").stringValue(), KxString("QS2_Cab1x12Combo"));
        // The edit buffer keeps the plain "QS2_Hexamp" even though the unit's slot holds the mono
        // or stereo name.
        EXPECT_EQ(param(0, owner.c_str(), "@model").stringValue(), KxString(c.owner.model));
        const std::vector<AppNote> notes = modelNotes(settledNotes());
        // One note, for the cab group: the owner's model was sent along but didn't change, so the
        // application hears nothing about it.
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].payload.valueForKey("groupID").stringValue(), cab);
    }
    // Continues with the dual cab left by the last case. Refused with -4 and without a request are
    // an amp model for a cab, a block's group where a cab's is expected, and an unknown model.
    const KxString cab = param(0, groupAt(0, 0, 0).c_str(), "@cab").stringValue();
    const std::size_t requests = requestCount();
    EXPECT_EQ(m_context->setCabModel(0, cab, KxString("QS2_Hexamp"), false), -4);
    EXPECT_EQ(m_context->setCabModel(0, KxString("block0"), KxString("QS2_CabQuad"), false), -4);
    EXPECT_EQ(m_context->setCabModel(0, cab, KxString("QS2_Nothing"), true), -4);
    EXPECT_EQ(requestCount(), requests);
}

TEST_F(ModelChangeTest, RefusedCheckedAndMisaddressedChangesLeaveEverything) {
    load([](KxOrvexPreset& preset) {
        placeBlocks(preset, 0, {{"QS2_Hexamp", 3, "QS2_CabQuad"}, {"QS2_Grindle", 0, nullptr}});
    });
    const KxString amp(groupAt(0, 0, 0).c_str());
    const KxString cab = param(0, amp.c_str(), "@cab").stringValue();
    const std::string before = editBufferBytes();
    // A copy, so that the comparison at the end is with the ids from before the calls.
    const auto ids = m_context->blockIds(0);
    const std::size_t requests = requestCount();
    // Each case holds its call as a function, so changes of blocks and of cabs, checked or real,
    // run through the same loop.
    struct Case {
        const char* name;
        std::function<std::int32_t()> run;
        std::int32_t result;
    };
    const Case checks[] = {
        {"a valid model, check only",
         [&] { return m_context->setBlockModel(0, amp, KxString("QS2_Grindle"), false, true); }, 0},
        {"an input",
         [&] {
             return m_context->setBlockModel(0, KxString("inputA"), KxString("QS2_Grindle"), false, false);
         },
         -4},
        {"the join of a single path",
         [&] {
             return m_context->setBlockModel(0, KxString("join"), KxString("QS2_AppDSPFlowJoin"), false,
                                             false);
         },
         -4},
        {"a group without a block",
         [&] {
             return m_context->setBlockModel(0, KxString("block9"), KxString("QS2_Grindle"), false, false);
         },
         -4},
        {"DSP 2", [&] { return m_context->setBlockModel(2, amp, KxString("QS2_Grindle"), false, false); },
         -4},
        {"a cab, check only",
         [&] { return m_context->setCabModel(0, cab, KxString("QS2_Cab1x12Combo"), true); }, 0},
    };
    for (const Case& c : checks) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(m_context->lastResult(), c.result);
    }
    // Covers the real calls in the table as well as the checks: a wrong group or DSP is turned
    // down before anything is sent.
    EXPECT_EQ(requestCount(), requests);
    // From here the unit itself refuses, which tests the other way to fail: the librarian's own
    // checks pass and the request goes out.
    unit().frames().setScript(6, 40, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::Refuse;
        return reply;
    });
    // Only the sign is checked, because the result comes from the unit's refusal and not from the
    // librarian's own checks.
    EXPECT_LT(m_context->setBlockModel(0, amp, KxString("QS2_Grindle"), false, false), 0);
    EXPECT_LT(m_context->setCabModel(0, cab, KxString("QS2_Cab1x12Combo"), false), 0);
    unit().frames().clearScripts();
    // One request for each of the two calls: both reached the unit, and neither was repeated after
    // the refusal.
    EXPECT_EQ(requestCount(), requests + 2);
    // The edit buffer and the ids must change only once the unit has accepted. Were they written
    // before the reply, the refused amp would already be an effect here and no longer match the
    // unit.
    EXPECT_EQ(editBufferBytes(), before);
    EXPECT_EQ(m_context->blockIds(0), ids);
    EXPECT_TRUE(settledNotes().empty());
    EXPECT_EQ(unit().services().block(slotId(0, 0, 0)).model, modelIndex("QS2_HexampMono"));
}

} // namespace

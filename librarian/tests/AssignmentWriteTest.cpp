// The application's writes of assignments through the librarian, end to end against the
// simulated unit: blocks onto footswitches with the unit's limits, the footswitch properties that
// every assignment of a footswitch shares, controller assignments with their 64-assignment limit
// and the MIDI CC, the command slots, the clean-ups, the controller-parameter request and the
// automation slots the unit has no requests for. After each write the unit holds what the edit
// buffer holds, and the context's counters are the unit's.

#include "librarian/tests/EditBufferWriteRig.h"

#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxThreadPool.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Two refusals the tests keep apart: -2 where the target exists but a footswitch or the controller
// list cannot take it, -4 where the request itself is not accepted, such as a footswitch 14 or a
// field the record has not.
constexpr std::int32_t kLimit = -2;
constexpr std::int32_t kRefused = -4;

// Joins the parts with dots: "dsp0", block0 and "@fs_index" give "dsp0.block0.@fs_index". Without
// rest the path ends at the group and names the block's whole record, which the tests use to see
// that nothing of it is left.
std::string key(const char* prefix, const KxString& group, const char* rest = nullptr) {
    std::string out = std::string(prefix) + "." + group.c_str();
    if (rest != nullptr) {
        out += std::string(".") + rest;
    }
    return out;
}

// Both paths of both DSPs emptied and DSP 0's filled with sixteen blocks, the first onFootswitch2
// of them on footswitch 2; no other assignment.
void sixteenBlocksOnDsp0(KxOrvexPreset& preset, int onFootswitch2) {
    for (int dsp = 0; dsp < 2; ++dsp) {
        preset.setParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", "AB", true);
        for (int n = 0; n < 16; ++n) {
            const std::string block = "block" + std::to_string(n);
            preset.KxEdLibPresetV5::removeGroup(dsp, block.c_str(), false);
        }
    }
    // The full preset brings assignments of its own; they go before the new blocks come, so that
    // the footswitch counts start from zero and depend on onFootswitch2 alone.
    preset.removeGroup(-1, "footswitch", false);
    preset.removeGroup(-1, "controller", false);
    preset.KxEdLibPresetV5::removeGroup(0, "cab0", false);
    for (int n = 0; n < 16; ++n) {
        const std::string block = "block" + std::to_string(n);
        // Path n / 8 and position n % 8: block7 is the last of path A, block8 the first of path B.
        // With onFootswitch2 at 8 the whole of path A is on footswitch 2, and the block at path B,
        // position 0 is the ninth.
        KxOrvexAddBlock(preset, 0, block.c_str(), "QS2_Grindle", 0, std::uint32_t(n / 8),
                        std::uint32_t(n % 8));
        if (n < onFootswitch2) {
            preset.setParamValue(-1, "footswitch", ("dsp0." + block + ".@fs_index").c_str(), std::uint32_t(2),
                                 true);
        }
    }
}

// The helpers read two separate copies of the preset: edit() the librarian's edit buffer, onUnit()
// what the simulated unit holds. A test that looks at one of them alone would miss a write that
// reached only one side.
class AssignmentWriteTest : public EditBufferWriteFixture {
protected:
    // The full preset changed by build, written to the unit and read back.
    void reload(const std::function<void(KxOrvexPreset&)>& build) {
        // The order matters: the edit buffer is replaced under its lock, sync(false) carries it to
        // the unit, and sync(true) brings the unit's version back, so the test starts from what
        // the unit made of the preset. Taking the notes at the end keeps those of the two
        // transfers out of the test's own counts.
        KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        KxOrvexBuildFullPreset(preset);
        build(preset);
        m_context->lockEditBuffer() = preset;
        m_context->unlockEditBuffer();
        ASSERT_EQ(m_context->sync(false), 0);
        settleThreads();
        ASSERT_EQ(m_context->sync(true), 0);
        settleThreads();
        m_app.take();
    }

    // The -1 stands for the groups that belong to no DSP. Which DSP an assignment concerns is told
    // by its path, as in "dsp0.block0.@fs_index".
    std::int32_t write(const char* group, const std::string& param, const KxVariant& value) {
        return m_librarian->setEditBufferParam(-1, group, KxString(param.c_str()), value);
    }
    // Takes the same arguments as write() and must send nothing. The two answers agree while the
    // unit is connected; offline a check can give 0 where the write gives -8003.
    std::int32_t check(const char* group, const std::string& param, const KxVariant& value) {
        return m_librarian->canSetEditBufferParam(-1, group, KxString(param.c_str()), value, 0);
    }
    KxVariant edit(const char* group, const std::string& param) {
        return editValue(-1, group, param.c_str());
    }
    // The lookup's own result is not looked at: a path the unit does not hold comes back as a null
    // value, which is how the tests recognise a removed or never made assignment.
    KxVariant onUnit(const char* group, const std::string& param) {
        KxVariant value;
        unitPreset().getParamValue(-1, group, param.c_str(), value);
        return value;
    }

    // The context's 13 footswitch counters, its controller count and its looper footswitch equal
    // what the unit's edit buffer counts.
    void expectCountsOfTheUnit() {
        // One copy of the unit's preset serves all the comparisons, so the counts belong to the
        // same moment.
        const KxOrvexPreset unit = unitPreset();
        std::int32_t counts[13] = {};
        std::int32_t looper = 0;
        unit.countFootswitchAssignments(counts, looper);
        for (int f = 0; f < 13; ++f) {
            EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kFootswitches + f), counts[f])
                << "footswitch " << f + 1;
        }
        // The last comparison below is of a footswitch number and not of a count: with the looper
        // on footswitch 2 both sides give 2.
        EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kControllers),
                  unit.countControllerAssignments());
        EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kLooperFootswitch), looper);
    }

    // The first block of DSP 0's path B goes neither onto the full footswitch 2 as a block nor
    // with a parameter, and nothing reaches the unit. Its group.
    KxString expectTheNinthRefusedOnFootswitch2() {
        // The block is found by its place, so the test does not rely on the name it was given when
        // the preset was built.
        const KxString ninth = editGroupAt(0, 1, 0);
        EXPECT_FALSE(ninth.isEmpty());
        const std::size_t requests = requestCount();
        // Footswitch 2 is asked for in two numberings: as 2 in a block's @fs_index, and as 7 among
        // the controllers, where footswitch 1 is 6. Both must meet the same limit, and the
        // unchanged request count shows that the librarian refused by itself, without asking the
        // unit.
        EXPECT_EQ(write("footswitch", key("dsp0", ninth, "@fs_index"), std::uint32_t(2)), kLimit);
        EXPECT_EQ(write("controller", key("dsp0", ninth, "Gain.@controller"), std::uint32_t(7)), kLimit);
        EXPECT_EQ(requestCount(), requests);
        return ninth;
    }

    // Footswitches are numbered from 1 and their counters from 0, so footswitch 2 is read at
    // kFootswitches + 1.
    std::int32_t footswitchCount(int footswitch) {
        return m_context->blockCount(OrvexEditBufferContext::kFootswitches + footswitch - 1);
    }
};

TEST_F(AssignmentWriteTest, BlocksGoOntoFootswitchesWithinTheUnitsLimits) {
    const KxString grindle = group(0, "block0");
    const KxString echo = group(0, "block2");
    const KxString looper = group(0, "block3");
    struct Case {
        const char* name;
        KxString group;
        std::uint32_t footswitch;
        std::int32_t result;
    };
    // The cases build on each other and must stay in this order. The block goes onto footswitch 2
    // and on to 5, which frees 2 for the looper; the looper then keeps the block from coming back.
    // A looper and a block exclude each other on a footswitch whichever came first.
    const Case cases[] = {
        {"the looper onto a footswitch with a block", looper, 4, kLimit},
        {"the looper onto footswitch 13", looper, 13, kLimit},
        {"no footswitch 14", grindle, 14, kRefused},
        {"a block onto footswitch 2", grindle, 2, 0},
        {"the same footswitch again", grindle, 2, 0},
        {"the block moves on to footswitch 5", grindle, 5, 0},
        {"the looper onto the footswitch the block left", looper, 2, 0},
        {"then no block onto the looper's footswitch", grindle, 2, kLimit},
        {"a block off its footswitch", echo, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = key("dsp0", c.group, "@fs_index");
        // Read before the write, because a result of 0 does not tell whether anything changed: a
        // block on footswitch 2 that is put onto 2 again answers 0 and sends nothing. A block on
        // no footswitch reads as 0.
        const std::uint32_t before = edit("footswitch", path).toUInt32();
        const std::size_t requests = requestCount();
        // The check comes first and must leave the request count as it was. The same starting
        // count then serves for the write, whose requests are thus the only ones in the list
        // compared below.
        EXPECT_EQ(check("footswitch", path, c.footswitch), c.result);
        EXPECT_EQ(requestCount(), requests);
        EXPECT_EQ(write("footswitch", path, c.footswitch), c.result);
        EXPECT_EQ(m_context->lastResult(), c.result);
        const bool changed = c.result == 0 && before != c.footswitch;
        // Three outcomes: no request when nothing changes, op 57 alone to take a block off, op 56
        // and then op 33 to put it on. The move from 2 to 5 needs no op 57 in between, as the new
        // binding replaces the old one.
        const std::vector<std::string> expected = !changed ? std::vector<std::string>{}
                                                  : c.footswitch == 0
                                                      ? std::vector<std::string>{"op 57"}
                                                      : std::vector<std::string>{"op 56", "op 33"};
        EXPECT_EQ(opsSince(requests), expected);
        const std::uint32_t now = changed ? c.footswitch : before;
        EXPECT_EQ(edit("footswitch", path).toUInt32(), now);
        EXPECT_EQ(onUnit("footswitch", path).toUInt32(), now);
        expectCountsOfTheUnit();
        settleThreads();
        const std::vector<AppNote> notes = notesNamed("EditBuffer_ParamChanged");
        // One note for a change and none for a refusal or a repeat. The onDevice flag is false
        // because the change came from the application and not from the unit's panel.
        ASSERT_EQ(notes.size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_FALSE(notes[0].payload.valueForKey("onDevice").toBool());
            EXPECT_EQ(notes[0].payload.valueForKey("paramID").stringValue(), KxString(path.c_str()));
        }
    }
    // What the unit reported of the switch came with the binding.
    EXPECT_EQ(edit("footswitch", key("dsp0", grindle, "@fs_enabled")).type(), KxVariant::TypeBool);
    EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kLooperFootswitch), 2);
    // Nothing else goes onto the looper's footswitch: no command, no controller.
    const std::size_t requests = requestCount();
    // Controller 7 in the next line is footswitch 2 again, so the looper's hold on it is tested
    // for a command slot and for a parameter as well as for blocks.
    EXPECT_EQ(write("commandFS2", "@command", std::uint32_t(2)), kLimit);
    EXPECT_EQ(write("controller", key("dsp0", grindle, "Gain.@controller"), std::uint32_t(7)), kLimit);
    EXPECT_EQ(requestCount(), requests);
}

TEST_F(AssignmentWriteTest, ANinthBlockFindsItsFootswitchFull) {
    // Both paths of both DSPs full of blocks, eight of them on footswitch 2.
    reload([](KxOrvexPreset& preset) { sixteenBlocksOnDsp0(preset, 8); });
    // Guards the test's premise: with fewer than eight counted, the refusal that follows would not
    // be about a full footswitch.
    ASSERT_EQ(footswitchCount(2), 8);
    const KxString ninth = expectTheNinthRefusedOnFootswitch2();
    // Asks for the whole record, so even a partly written one on the unit would show.
    EXPECT_TRUE(onUnit("footswitch", key("dsp0", ninth)).isNull());
    // Footswitch 3 takes it.
    EXPECT_EQ(write("footswitch", key("dsp0", ninth, "@fs_index"), std::uint32_t(3)), 0);
    expectCountsOfTheUnit();
}

TEST_F(AssignmentWriteTest, AFootswitchFilledOnTheUnitsPanelRefusesTheNextAssignment) {
    // Sixteen blocks on DSP 0, none on a footswitch; the user puts eight onto footswitch 2 at the
    // unit, one right after the other.
    reload([](KxOrvexPreset& preset) { sixteenBlocksOnDsp0(preset, 0); });
    ASSERT_EQ(footswitchCount(2), 0);
    constexpr int kFirstBlockId = 12;
    // Blocks and parameters both count.
    for (int n = 0; n < 4; ++n) {
        // The simulated unit's own call counts footswitches from 0, so 1 is footswitch 2. Each of
        // the four rounds adds one block (ids 12 to 15) and one parameter of another block (ids 16
        // to 19), which makes the eight that fill the footswitch.
        ASSERT_TRUE(unit().services().assignFootswitch(1, kFirstBlockId + n));
        ASSERT_TRUE(unit().services().assignController(kFirstBlockId + 4 + n, 0, true, 0, 7, 0));
    }
    // The unit reports its changes by itself and they arrive on other threads, so the count is
    // polled. The loop ends as soon as eight are counted and gives up after 3000 sleeps, in which
    // case the assertion on the count fails instead of the test hanging.
    for (int i = 0; i < 3000 && footswitchCount(2) < 8; ++i) {
        KxSleep(10);
    }
    settleThreads();
    // Asked again after the threads have settled, since the loop would also end on a count above
    // eight.
    ASSERT_EQ(footswitchCount(2), 8);
    expectCountsOfTheUnit();
    expectTheNinthRefusedOnFootswitch2();
    EXPECT_EQ(unit().protocolErrors(), 0);
}

TEST_F(AssignmentWriteTest, AFootswitchPropertyReachesEveryAssignmentOfTheFootswitch) {
    // Footswitch 1 carries a block, a parameter (controller 6) and the command of its slot.
    const KxString block = group(1, "block0");
    // The footswitch's properties are stored three times: in the block's record, in the
    // parameter's record and in the slot commandFS1. A write to one of them has to reach the other
    // two, on both sides.
    const std::string record = key("dsp1", block);
    const std::string param = key("dsp1", block, "Level");
    struct Case {
        const char* name;
        const char* property;
        KxVariant value;
    };
    // The label is set before it is cleared, so that the clearing case has something to remove in
    // all three places.
    const Case cases[] = {
        {"a custom label", "@fs_customlabel", KxVariant("Lead")},
        {"a custom colour", "@fs_customcolor", KxVariant(std::uint32_t(6))},
        {"the label cleared", "@fs_customlabel", KxVariant("")},
        {"momentary", "@fs_momentary", KxVariant(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A label written empty is expected to be gone and not stored as empty text, so for this
        // case the lambda below asks for null everywhere and skips the comparison of values.
        const bool cleared = c.value.type() == KxVariant::TypeString && c.value.stringValue().isEmpty();
        ASSERT_EQ(write("footswitch", record + "." + c.property, c.value), 0);
        const auto expectEverywhere = [&](const char* group, const std::string& member) {
            SCOPED_TRACE(group);
            EXPECT_EQ(edit(group, member).isNull(), cleared);
            EXPECT_EQ(onUnit(group, member).isNull(), cleared);
            if (!cleared) {
                EXPECT_EQ(edit(group, member).compare(c.value), 0);
                EXPECT_EQ(onUnit(group, member).compare(c.value), 0);
            }
        };
        expectEverywhere("footswitch", record + "." + c.property);
        expectEverywhere("controller", param + "." + c.property);
        expectEverywhere("commandFS1", c.property);
        settleThreads();
        std::vector<std::string> onDevice;
        std::vector<std::string> ours;
        // One write gives three notes. The place the application named comes with onDevice false;
        // the two that followed it come with onDevice true, as if changed at the unit, so that the
        // application learns of places it did not write. The order, controller before command
        // slot, is part of what is compared.
        for (const AppNote& note : notesNamed("EditBuffer_ParamChanged")) {
            const std::string where = std::string(note.payload.valueForKey("groupID").stringValue().c_str()) +
                                      " " + note.payload.valueForKey("paramID").stringValue().c_str();
            (note.payload.valueForKey("onDevice").toBool() ? onDevice : ours).push_back(where);
        }
        EXPECT_EQ(ours, std::vector<std::string>{"footswitch " + record + "." + c.property});
        EXPECT_EQ(onDevice, (std::vector<std::string>{"controller " + param + "." + c.property,
                                                      std::string("commandFS1 ") + c.property}));
    }
    // The same property through the parameter on the footswitch and through the command slot.
    ASSERT_EQ(write("controller", param + ".@fs_customlabel", "Solo"), 0);
    // Read at a different place from the one written, which shows that the sharing works from any
    // of the three and not just from the block's record.
    EXPECT_EQ(edit("footswitch", record + ".@fs_customlabel").stringValue(), KxString("Solo"));
    ASSERT_EQ(write("commandFS1", "@fs_customlabel", "Boost"), 0);
    EXPECT_EQ(edit("controller", param + ".@fs_customlabel").stringValue(), KxString("Boost"));
    EXPECT_EQ(onUnit("footswitch", record + ".@fs_customlabel").stringValue(), KxString("Boost"));
    // A block on no footswitch, a parameter on a pedal.
    const std::size_t requests = requestCount();
    // The codes differ: a block without a footswitch answers -1, as there is no assignment to
    // carry the property, while a parameter on a pedal and an unknown property are refused with
    // -4. None of the three reaches the unit.
    EXPECT_EQ(write("footswitch", key("dsp0", group(0, "block0"), "@fs_customlabel"), "X"), -1);
    EXPECT_EQ(write("controller", key("dsp0", group(0, "block0"), "Gain.@fs_customlabel"), "X"), kRefused);
    EXPECT_EQ(write("footswitch", record + ".@fs_volume", "X"), kRefused);
    EXPECT_EQ(requestCount(), requests);
}

TEST_F(AssignmentWriteTest, ControllerAssignmentsTakeTheUnitsAnswers) {
    const KxString grindle = group(0, "block0");
    const KxString amp = group(0, "block1");
    const std::string level = key("dsp0", grindle, "Level");
    const std::string gain = key("dsp0", grindle, "Gain");
    const std::string bright = key("dsp0", amp, "Bright");
    struct Case {
        const char* name;
        std::string path;
        KxVariant value;
        std::vector<std::string> ops;
        bool posted;
        // A field of the record that the unit's answer filled.
        const char* answered = nullptr;
    };
    // The cases share one edit buffer and run in order: Gain must be on footswitch 2 before its
    // low end is written, and Bright on a pedal before it is taken off. Putting a parameter on a
    // controller sends op 37 and op 36, with op 33 added for a footswitch. A repeat of the same
    // controller still sends op 37, unlike a repeated footswitch, but posts no note.
    const std::vector<Case> cases = {
        {"MIDI CC, sent with CC 4",
         level + ".@controller",
         std::uint32_t(18),
         {"op 37", "op 36"},
         true,
         ".@cc"},
        {"a pedal", bright + ".@controller", std::uint32_t(2), {"op 37", "op 36"}, true},
        {"the same controller again is sent again",
         gain + ".@controller",
         std::uint32_t(1),
         {"op 37"},
         false},
        {"onto footswitch 2", gain + ".@controller", std::uint32_t(7), {"op 37", "op 36", "op 33"}, true},
        {"its low end", gain + ".@min", 2.0f, {"op 65"}, true},
        {"the CC", level + ".@cc", std::uint32_t(30), {"op 64"}, true},
        {"a pedal off", bright + ".@controller", std::uint32_t(0), {"op 37"}, true},
        {"a field the record has not", gain + ".@curve", 1.0f, {}, false},
        {"a parameter the model has not",
         key("dsp0", grindle, "Drive.@controller"),
         std::uint32_t(1),
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t requests = requestCount();
        // A case without requests is a refused one, so the empty list stands for the result as
        // well.
        const std::int32_t expected = c.ops.empty() ? kRefused : 0;
        EXPECT_EQ(check("controller", c.path, c.value), expected);
        EXPECT_EQ(write("controller", c.path, c.value), expected);
        EXPECT_EQ(opsSince(requests), c.ops);
        if (expected == 0) {
            // For the pedal taken off both sides give null, which has to compare as equal too.
            EXPECT_EQ(edit("controller", c.path).compare(onUnit("controller", c.path)), 0);
        }
        if (c.answered != nullptr) {
            // Swaps the last field of the path: "dsp0.block0.Level.@controller" is cut at its last
            // dot and becomes "dsp0.block0.Level.@cc". The test wrote no CC in that case, so a
            // value found there came with the assignment.
            const std::string record = c.path.substr(0, c.path.rfind('.')) + c.answered;
            EXPECT_FALSE(onUnit("controller", record).isNull());
            EXPECT_EQ(edit("controller", record).compare(onUnit("controller", record)), 0);
        }
        expectCountsOfTheUnit();
        settleThreads();
        EXPECT_EQ(notesNamed("EditBuffer_ParamChanged").size(), c.posted ? 1u : 0u);
    }
    // The unit's CC of the MIDI assignment (4 as sent, then 30), none for a pedal.
    EXPECT_EQ(onUnit("controller", level + ".@cc").toUInt32(), 30u);
    EXPECT_EQ(edit("controller", level + ".@cc").toUInt32(), 30u);
    EXPECT_TRUE(edit("controller", key("dsp0", group(0, "cab0"), "Distance.@cc")).isNull());
    // The path has no field, so this asks for the whole record: taking a pedal off must remove the
    // range along with the controller.
    EXPECT_TRUE(edit("controller", bright).isNull());
    EXPECT_TRUE(onUnit("controller", bright).isNull());
    // The footswitch's switch state went into the current snapshot with the value.
    EXPECT_FALSE(
        edit("snapshot1", "controllers.dsp0." + std::string(grindle.c_str()) + ".Gain.@fs_enabled").isNull());
}

TEST_F(AssignmentWriteTest, The65thControllerAssignmentIsRefused) {
    // 64 assignments: both parameters of 16 blocks on each DSP on the first pedal.
    reload([](KxOrvexPreset& preset) {
        // Every assignment the full preset brings has to go first, or the count built below would
        // not be exact.
        preset.removeGroup(-1, "footswitch", false);
        preset.removeGroup(-1, "controller", false);
        preset.KxEdLibPresetV5::removeGroup(0, "cab0", false);
        for (int dsp = 0; dsp < 2; ++dsp) {
            preset.setParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", "AB", true);
            for (int n = 0; n < 16; ++n) {
                const std::string block = "block" + std::to_string(n);
                preset.KxEdLibPresetV5::removeGroup(dsp, block.c_str(), false);
                KxOrvexAddBlock(preset, dsp, block.c_str(), "QS2_Grindle", 0, std::uint32_t(n / 8),
                                std::uint32_t(n % 8));
                // Two DSPs with 16 blocks of two parameters each make 2 * 16 * 2 = 64, the most
                // the unit takes. Each gets a controller and a range, as a complete record has.
                for (const char* param : {"Gain", "Level"}) {
                    const std::string path = "dsp" + std::to_string(dsp) + "." + block + "." + param + ".";
                    preset.setParamValue(-1, "controller", (path + "@controller").c_str(), std::uint32_t(1),
                                         true);
                    preset.setParamValue(-1, "controller", (path + "@min").c_str(), 0.0f, true);
                    preset.setParamValue(-1, "controller", (path + "@max").c_str(), 1.0f, true);
                }
            }
        }
    });
    ASSERT_EQ(m_context->blockCount(OrvexEditBufferContext::kControllers), 64);
    const std::size_t requests = requestCount();
    // An input's parameter that has no assignment yet, so it would be the 65th. The request count
    // below shows that it is stopped before anything is sent.
    EXPECT_EQ(m_librarian->setEditBufferParam(-1, "controller", "dsp0.inputA.Threshold.@controller",
                                              std::uint32_t(1)),
              kLimit);
    EXPECT_EQ(requestCount(), requests);
    // An assignment that moves from a pedal to a footswitch takes no new place.
    const std::string moved = key("dsp1", editGroupAt(1, 0, 0), "Gain.@controller");
    // The same list is still full, yet this write must pass: the limit may only be held against a
    // parameter that has no assignment, and this one already counts among the 64.
    EXPECT_EQ(write("controller", moved, std::uint32_t(9)), 0);
    EXPECT_EQ(onUnit("controller", moved).toUInt32(), 9u);
    EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kControllers), 64);
    expectCountsOfTheUnit();
}

TEST_F(AssignmentWriteTest, ClearingControllerAssignments) {
    const KxString grindle = group(0, "block0");
    // A block's assignments: its one parameter on a pedal.
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "controller", KxString(key("dsp0", grindle).c_str()),
                                              KxVariant()),
              0);
    // The write named the block and no parameter, so the record of the block as a whole has to be
    // gone on both sides.
    EXPECT_TRUE(edit("controller", key("dsp0", grindle)).isNull());
    EXPECT_TRUE(onUnit("controller", key("dsp0", grindle)).isNull());
    expectCountsOfTheUnit();
    settleThreads();
    ASSERT_EQ(notesNamed("EditBuffer_ParamChanged").size(), 1u);
    // All the rest, the footswitch's parameter and the global tempo among them.
    ASSERT_EQ(write("controller", "", KxVariant()), 0);
    EXPECT_EQ(m_context->lastResult(), 0);
    KxOrvexPreset::AssignmentMap left;
    unitPreset().collectControllerAssignments(left);
    EXPECT_EQ(left.count(), 0);
    // lockEditBuffer() hands out the preset under its lock; the unlock that follows is needed
    // before the context's other calls can count on getting it.
    EXPECT_EQ(m_context->lockEditBuffer().countControllerAssignments(), 0);
    m_context->unlockEditBuffer();
    expectCountsOfTheUnit();
    settleThreads();
    // The notes were taken once already after the first clearing, so these four belong to the
    // second alone.
    EXPECT_EQ(notesNamed("EditBuffer_ParamChanged").size(), 4u);
    // Nothing left to clear.
    const std::size_t requests = requestCount();
    // With no assignment left the answer is -1 and not 0, and no request goes out: clearing twice
    // is told apart from clearing.
    EXPECT_EQ(write("controller", "", KxVariant()), -1);
    EXPECT_EQ(requestCount(), requests);
    // A check names no parameter.
    EXPECT_EQ(check("controller", "", KxVariant()), kRefused);
}

TEST_F(AssignmentWriteTest, ARefusedAssignmentChangesNothing) {
    // Answers a request with a refusal, so the librarian's own checks pass and the failure comes
    // from the unit, after the point where a limit would have stopped the write.
    const auto refuse = [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::Refuse;
        return reply;
    };
    // These ops carry the four writes below, among them op 56 for a block's footswitch, op 37 for
    // a controller and op 67 for a command's type.
    for (std::uint8_t op : {37, 56, 59, 67}) {
        unit().frames().setScript(6, op, refuse);
    }
    const KxString grindle = group(0, "block0");
    // The whole preset is compared as saved bytes, so a change left behind anywhere is found, not
    // just one at the path written. The string is built with its length, because the bytes may
    // contain zeros.
    const auto editBytes = [this] {
        KxBuffer bytes;
        m_context->lockEditBuffer().saveToBuffer(bytes);
        m_context->unlockEditBuffer();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    };
    const std::string before = editBytes();
    // Only the sign is tested, as the exact code depends on the unit's refusal.
    EXPECT_LT(write("footswitch", key("dsp0", grindle, "@fs_index"), std::uint32_t(6)), 0);
    EXPECT_LT(write("controller", key("dsp0", grindle, "Level.@controller"), std::uint32_t(7)), 0);
    EXPECT_LT(write("footswitch", key("dsp0", group(0, "block2"), "@fs_customlabel"), "No"), 0);
    EXPECT_LT(write("commandFS3", "@command", std::uint32_t(2)), 0);
    EXPECT_EQ(editBytes(), before);
    expectCountsOfTheUnit();
    settleThreads();
    EXPECT_TRUE(notesNamed("EditBuffer_ParamChanged").empty());
}

TEST_F(AssignmentWriteTest, CommandSlotsTakeTheUnitsCommand) {
    struct Case {
        const char* name;
        const char* slot;
        const char* param;
        KxVariant value;
        std::int32_t result;
        std::vector<std::string> ops;
    };
    // A new type sends op 67 and op 48, with op 33 added for a footswitch's slot; a field sends op
    // 68 alone, and taking the command off op 67 alone. The same type again answers 0 without a
    // request. The value and channel cases need the type set by the first one.
    const std::vector<Case> cases = {
        {"type 2 onto footswitch 2's slot",
         "commandFS2",
         "@command",
         std::uint32_t(2),
         0,
         {"op 67", "op 48", "op 33"}},
        {"its value", "commandFS2", "@value", std::uint32_t(77), 0, {"op 68"}},
        {"its channel", "commandFS2", "@channel", std::uint32_t(3), 0, {"op 68"}},
        {"the same type again", "commandFS2", "@command", std::uint32_t(2), 0, {}},
        {"a field type 2 has not", "commandFS2", "@note", std::uint32_t(1), kRefused, {}},
        {"type 2 onto an instant slot", "commandInst2", "@command", std::uint32_t(2), 0, {"op 67", "op 48"}},
        {"an expression pedal's slot",
         "commandExpPedal2",
         "@command",
         std::uint32_t(3),
         0,
         {"op 67", "op 48"}},
        {"footswitch 1's command off", "commandFS1", "@command", std::uint32_t(0), 0, {"op 67"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t requests = requestCount();
        EXPECT_EQ(check(c.slot, c.param, c.value), c.result);
        EXPECT_EQ(write(c.slot, c.param, c.value), c.result);
        EXPECT_EQ(opsSince(requests), c.ops);
        EXPECT_EQ(edit(c.slot, "@command").toUInt32(), onUnit(c.slot, "@command").toUInt32());
        const char* const* fields = nullptr;
        int count = 0;
        int snapshotField = -1;
        // Which fields a slot must hold follows from the type the unit now has there, so the loop
        // also covers fields that no case wrote and that were filled in when the type was set.
        KxOrvexCommandTypeFields(int(onUnit(c.slot, "@command").toUInt32()), fields, count, snapshotField);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(fields[i]);
            EXPECT_FALSE(edit(c.slot, fields[i]).isNull());
            EXPECT_EQ(edit(c.slot, fields[i]).toUInt32(), onUnit(c.slot, fields[i]).toUInt32());
        }
        expectCountsOfTheUnit();
    }
    // Both were written before type 2 was asked for a second time, so they also show that the
    // repeat did not disturb the slot's fields.
    EXPECT_EQ(edit("commandFS2", "@value").toUInt32(), 77u);
    EXPECT_EQ(edit("commandFS2", "@channel").toUInt32(), 3u);
    EXPECT_TRUE(edit("commandFS1", "@command").isNull());
    // The slots below 18 keep their value in the current snapshot, the pedals' do not.
    EXPECT_EQ(edit("snapshot1", "commands.commandFS2.@value").toInt32(), 77);
    EXPECT_EQ(edit("snapshot1", "commands.commandInst2.@value").toInt32(), 0);
    EXPECT_TRUE(edit("snapshot1", "commands.commandExpPedal2.@value").isNull());
    EXPECT_TRUE(edit("snapshot1", "commands.commandFS1.@value").isNull());
}

TEST_F(AssignmentWriteTest, TheControllerParameterRequestSendsTheCursorBlocksAssignmentAgain) {
    const KxString grindle = group(0, "block0");
    // Just the name is wrong here; the parameter is the one used in the calls that succeed.
    EXPECT_EQ(m_librarian->setControllerParameter("controller-range", "Gain"), kRefused);
    // The cursor on an empty place: no group, nothing sent.
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@cursor_dsp", std::int32_t(1)), 0);
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@cursor_path", std::int32_t(0)), 0);
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@cursor_position", std::uint32_t(5)), 0);
    std::size_t requests = requestCount();
    // Counted after the cursor was moved, so requests of the cursor writes do not mix in. An empty
    // place is no error: the answer is 0 with nothing sent.
    EXPECT_EQ(m_librarian->setControllerParameter("controller-parameter", "Gain"), 0);
    EXPECT_TRUE(opsSince(requests).empty());
    // The cursor on the block with the assignment: it and its range go again.
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@cursor_dsp", std::int32_t(0)), 0);
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@cursor_group", grindle), 0);
    settleThreads();
    m_app.take();
    requests = requestCount();
    EXPECT_EQ(m_librarian->setControllerParameter("controller-parameter", "Gain"), 0);
    // The controller goes first with op 37, then the low end with op 65 and the high end with op
    // 66. The unit's high end is read afterwards to see that sending it again left it at 10.
    EXPECT_EQ(opsSince(requests), (std::vector<std::string>{"op 37", "op 65", "op 66"}));
    EXPECT_EQ(onUnit("controller", key("dsp0", grindle, "Gain.@max")).toFloat(), 10.0f);
    // A parameter without an assignment: its removal is sent again, nothing else.
    requests = requestCount();
    EXPECT_EQ(m_librarian->setControllerParameter("controller-parameter", "Level"), 0);
    EXPECT_EQ(opsSince(requests), std::vector<std::string>{"op 37"});
}

TEST_F(AssignmentWriteTest, AutomationWritesAreRefusedAsTheUnitHasNoRequestsForThem) {
    const KxString grindle = group(0, "block0");
    const std::string gain = key("dsp0", grindle, "Gain");
    struct Case {
        const char* name;
        const char* path;
        std::string value;
        std::int32_t result;
    };
    // The two answers show the order of the checks: slot path and parameter are examined first and
    // refused with -4 when wrong, and only a request that is well formed gets as far as -8209, the
    // answer for something the unit has no request for.
    const std::vector<Case> cases = {
        {"a parameter into a slot", "@assignments.0", gain, -8209},
        {"a slot cleared", "@assignments.1", "", -8209},
        {"not the slots", "@slots.0", gain, kRefused},
        {"no slot number", "@assignments.x", gain, kRefused},
        {"a parameter the model has not", "@assignments.0", key("dsp0", grindle, "Drive"), kRefused},
        {"a global parameter", "@assignments.0", "global.@tempo", kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t requests = requestCount();
        // Check and write have to agree here, since the missing request does not depend on the
        // state of the connection.
        EXPECT_EQ(m_librarian->canSetEditBufferParam(-1, "automation", c.path, c.value.c_str(), 0), c.result);
        EXPECT_EQ(m_librarian->setEditBufferParam(-1, "automation", c.path, c.value.c_str()), c.result);
        EXPECT_EQ(m_context->lastResult(), c.result);
        EXPECT_EQ(requestCount(), requests);
        EXPECT_TRUE(edit("automation", "@assignments").isNull());
        settleThreads();
        // Looks at the notes of every name and not only at changed parameters: a refused
        // automation write must stay silent altogether.
        EXPECT_TRUE(m_app.take().empty());
    }
}

} // namespace

namespace {

TEST_F(AssignmentWriteTest, AnInputsNewSourceDropsTheGlobalAssignmentsItNoLongerCarries) {
    // The guitar input's impedance goes through DSP 0's first input, whose source carries it.
    const std::string impedance = "global.@guitarinputZ";
    ASSERT_EQ(write("controller", impedance + ".@controller", std::uint32_t(2)), 0);
    // The record keeps the input it goes through, and this link is what ties the global assignment
    // to inputA's source in the steps below.
    ASSERT_EQ(edit("controller", impedance + ".@globalblock").stringValue(), KxString("inputA"));
    ASSERT_EQ(onUnit("controller", impedance + ".@controller").toUInt32(), 2u);
    // Another source that carries it keeps it.
    ASSERT_EQ(m_librarian->setEditBufferParam(0, "inputA", "@input", std::int32_t(2)), 0);
    EXPECT_EQ(edit("controller", impedance + ".@controller").toUInt32(), 2u);
    settleThreads();
    m_app.take();
    // One that does not: the unit drops it, and so does the edit buffer; the tempo stays.
    const std::size_t requests = requestCount();
    ASSERT_EQ(m_librarian->setEditBufferParam(0, "inputA", "@input", std::int32_t(3)), 0);
    // One request in all: the unit drops the assignment by itself when the source changes, so the
    // librarian must do the same in its edit buffer without sending a removal.
    EXPECT_EQ(opsSince(requests), std::vector<std::string>{"op 42"});
    EXPECT_TRUE(edit("controller", impedance).isNull());
    EXPECT_TRUE(onUnit("controller", impedance).isNull());
    // The tempo is a global assignment too, but does not go through the input, so dropping every
    // global one would fail here.
    EXPECT_EQ(edit("controller", "global.@tempo.@controller").toUInt32(), 18u);
    EXPECT_EQ(onUnit("controller", "global.@tempo.@controller").toUInt32(), 18u);
    settleThreads();
    const std::vector<AppNote> notes = notesNamed("EditBuffer_ParamChanged");
    // The dropped assignment is reported before the source that caused it, with value 0 for no
    // controller.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].payload.valueForKey("paramID").stringValue(), KxString(impedance.c_str()));
    EXPECT_EQ(notes[0].payload.valueForKey("value").toInt32(), 0);
    EXPECT_EQ(notes[1].payload.valueForKey("paramID").stringValue(), KxString("@input"));
}

} // namespace

namespace {

TEST_F(AssignmentWriteTest, OfflineTheWritersAnswerWithoutTheUnit) {
    const KxString grindle = group(0, "block0");
    ASSERT_EQ(m_librarian->disconnect(), 1);
    settleThreads();
    m_app.take();
    // Kept from before the writes, to show at the end that the failed one left the label alone.
    const KxVariant label = edit("footswitch", key("dsp0", group(0, "block2"), "@fs_customlabel"));
    struct Case {
        const char* name;
        const char* group;
        std::string path;
        KxVariant value;
        std::int32_t result;
        std::int32_t checked;
    };
    // The expected results come in pairs, the write's and then the check's. A check needs only the
    // edit buffer and still answers 0 for a well-formed request, while the write fails with -8003
    // for want of a unit.
    const std::vector<Case> cases = {
        // Offline the unit's block ids are gone: a block parameter has no target.
        {"a block onto a footswitch", "footswitch", key("dsp0", grindle, "@fs_index"), std::uint32_t(2),
         kRefused, kRefused},
        {"a block's parameter", "controller", key("dsp0", grindle, "Gain.@controller"), std::uint32_t(2),
         kRefused, kRefused},
        {"a footswitch's label", "footswitch", key("dsp0", group(0, "block2"), "@fs_customlabel"), "Off",
         -8003, 0},
        {"a global parameter's range", "controller", "global.@tempo.@min", 40.0f, -8003, 0},
        {"a command", "commandInst2", "@command", std::uint32_t(2), -8003, 0},
        {"a command's field", "commandFS1", "@cc", std::uint32_t(12), -8003, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.group, c.path, c.value), c.checked);
        EXPECT_EQ(write(c.group, c.path, c.value), c.result);
    }
    EXPECT_EQ(write("controller", "", KxVariant()), -8003);
    EXPECT_EQ(edit("footswitch", key("dsp0", group(0, "block2"), "@fs_customlabel")).compare(label), 0);
    // The attempted values were 40 for the tempo's low end and 12 for the command's CC; finding 60
    // and 11 shows that a write which cannot reach the unit does not stay in the edit buffer
    // either.
    EXPECT_EQ(edit("controller", "global.@tempo.@min").toFloat(), 60.0f);
    EXPECT_TRUE(edit("commandInst2", "@command").isNull());
    EXPECT_EQ(edit("commandFS1", "@cc").toUInt32(), 11u);
    // The clearing of all assignments failed as well, so all four are still there.
    EXPECT_EQ(m_context->lockEditBuffer().countControllerAssignments(), 4);
    m_context->unlockEditBuffer();
    settleThreads();
    EXPECT_TRUE(notesNamed("EditBuffer_ParamChanged").empty());
    // The clipboard: nothing copied since the detach, and nothing to copy from.
    EXPECT_EQ(m_librarian->copy(-1, "snapshot"), -8003);
    // A snapshot copy fails with -8003 for the missing unit, whereas copying a block is refused
    // with -4, as is pasting with nothing on the clipboard.
    EXPECT_EQ(m_librarian->copy(0, grindle), kRefused);
    EXPECT_EQ(m_librarian->canPaste(-1, "snapshot"), kRefused);
}

} // namespace

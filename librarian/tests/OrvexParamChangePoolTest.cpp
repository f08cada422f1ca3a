// Parameter changes made on the simulated unit's front panel, through the whole stack to the
// edit-buffer context: the pool that keeps the newest value of each pending parameter, its 32
// nodes, the 200 ms between applications on the platform clock, and how each change is named and
// applied (by model through the symbol table, block-level, an input or output block's model read
// again first).

#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxBuffer.h"
#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/tests/LibrarianTestRig.h"
#include "platform/win32/WinTime.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// A parameter note as the application received it, unpacked for comparison. The tests turn knobs
// on the simulated unit, collect these records through changes(), and check them against the edit
// buffer, which they read under its lock. The tick comes from the note and lets the tests measure
// the spacing between two applications. Later tests skip the front panel and call the context's
// own look-ups and its apply method directly.
struct Changed {
    std::int32_t dsp;
    std::string group;
    std::string param;
    KxVariant value;
    std::uint64_t tick;
};

// A parameter as the unit addresses it, and the name the edit buffer gives it.
struct Knob {
    std::int32_t dsp;
    const char* group;
    // 1 addresses the cab that belongs to the block, 0 the block itself.
    std::uint32_t cabFlag;
    // Tells which numbering the index uses: the parameters of the block's model when true,
    // block-level ones such as "@mic" and "@trails" when false.
    bool byModel;
    std::uint32_t index;
    const char* param;
};

// The test table: the names, numbers and the full preset below are its own.
class ParamChangePoolTest : public LibrarianFixture {
protected:
    // Set in the constructor because SetUp of the base class runs after it.
    ParamChangePoolTest() { m_testTable = true; }

    // Leaves a connected unit whose edit buffer matches the context's, with an empty recorder. The
    // order counts: connect, replace the preset, send it with sync, then wait until any echo would
    // have arrived.
    void SetUp() override {
        LibrarianFixture::SetUp();
        ASSERT_EQ(connectDevice(activate()), 0);
        m_context = m_librarian->currentContext();
        ASSERT_NE(m_context, nullptr);
        // Blocks on both DSPs and both paths, a cab, trails; the amp in stereo, so its model
        // parameters follow the stereo variant's numbering; snapshot 0 current, which stores the
        // value of the assigned "Gain".
        KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        KxOrvexBuildFullPreset(preset);
        preset.setParamValue(0, "block1", "@stereo", true, true);
        preset.setParamValue(-1, "global", "@current_snapshot", std::uint32_t(0), true);
        // Replaces the whole edit buffer in place through the reference; the unit does not have
        // this preset until the sync below.
        m_context->lockEditBuffer() = preset;
        m_context->unlockEditBuffer();
        settleThreads();
        m_app.take();
        ASSERT_EQ(m_context->sync(false), 0);
        // The unit's echo of the load is dropped: nothing reloads the edit buffer behind the test.
        KxSleep(3000);
        // An echo that got through would reload the edit buffer and show up here as a note.
        EXPECT_TRUE(m_app.names().empty());
        m_app.take();
    }

    void TearDown() override {
        // Gives up this fixture's share of the context before the base class tears down the
        // librarian and the unit.
        m_context.reset();
        LibrarianFixture::TearDown();
    }

    // A missing group is recorded as a failure but does not stop the test, so -1 is returned
    // instead of dereferencing end().
    int idOf(std::int32_t dsp, const char* group) {
        const std::map<std::string, std::int32_t> ids = m_context->blockIds(dsp);
        const auto found = ids.find(group);
        EXPECT_NE(found, ids.end()) << dsp << " " << group;
        return found != ids.end() ? found->second : -1;
    }

    // Looks up the block id at the time of the call, so knobs can be written with group names and
    // the tests need no fixed ids.
    bool turn(const Knob& knob, float value) {
        const int id = idOf(knob.dsp, knob.group);
        return unit().services().turnKnob(id, knob.cabFlag, knob.byModel, knob.index, value);
    }

    // The parameter notes reaching the application, after waiting (on the platform clock) for
    // count of them and then, with settle, long enough for any further one to arrive too.
    std::vector<Changed> changes(std::size_t count, bool settle = true) {
        std::vector<Changed> seen;
        // Ends as soon as enough notes have come, or after 3000 rounds of 10 ms. With a count of 0
        // the loop is skipped, so changes(0) just waits out the settle time and shows whether
        // anything came at all.
        for (int i = 0; i < 3000 && seen.size() < count; ++i) {
            KxSleep(10);
            take(seen);
        }
        if (settle) {
            // Five times the 200 ms spacing, so an application still waiting for its turn would
            // land in this window.
            KxSleep(1000);
            take(seen);
        }
        return seen;
    }

    // Appends the parameter notes in the order they arrived and discards the others. Since take()
    // empties the recorder, other kinds of note are lost to the caller.
    void take(std::vector<Changed>& seen) {
        for (const AppNote& note : m_app.take()) {
            if (note.name != "EditBuffer_ParamChanged") {
                continue;
            }
            EXPECT_TRUE(note.payload.valueForKey("onDevice").toBool());
            seen.push_back({note.payload.valueForKey("dsp").toInt32(),
                            note.payload.valueForKey("groupID").stringValue().c_str(),
                            note.payload.valueForKey("paramID").stringValue().c_str(),
                            note.payload.valueForKey("value"), note.tick});
        }
    }

    // Copies the value out while the lock is held, so the caller can compare it without holding
    // the lock. A dsp of -1 reaches the groups outside both DSPs, such as "snapshot0".
    KxVariant editBufferValue(std::int32_t dsp, const char* group, const char* param) {
        KxVariant value;
        KxOrvexPreset& preset = m_context->lockEditBuffer();
        preset.getParamValue(dsp, KxVariant(group), KxVariant(param), value);
        m_context->unlockEditBuffer();
        return value;
    }

    std::string editBufferBytes() {
        KxBuffer bytes;
        KxOrvexPreset& preset = m_context->lockEditBuffer();
        preset.saveToBuffer(bytes);
        m_context->unlockEditBuffer();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    }

    std::shared_ptr<OrvexEditBufferContext> m_context;
};

// Parameter 0 of the model in block0 on DSP 0, the one the preset assigns to the snapshots.
const Knob kGain{0, "block0", 0, true, 0, "Gain"};

TEST_F(ParamChangePoolTest, ReportsWithinTheSpacingAreAppliedOnceWithTheNewestValue) {
    ASSERT_TRUE(turn(kGain, 1.0f));
    // No settling here: another 1000 ms would use up the 200 ms spacing that the next three
    // reports must fall into.
    const std::vector<Changed> first = changes(1, false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].value.toFloat(), 1.0f);

    // Three reports right after that application: one more, 200 ms after it.
    for (float value : {2.0f, 3.0f, 4.0f}) {
        ASSERT_TRUE(turn(kGain, value));
    }
    // Settles this time, so separate applications of 2.0 and 3.0 would be seen and break the count
    // of one.
    const std::vector<Changed> paced = changes(1);
    ASSERT_EQ(paced.size(), 1u);
    EXPECT_EQ(paced[0].value.toFloat(), 4.0f);
    // Exact equality works because time is virtual: if the first application was at tick T, this
    // one is at T + 200, carrying 4.0.
    EXPECT_EQ(paced[0].tick - first[0].tick, OrvexEditBufferContext::kApplySpacingMs);
    EXPECT_EQ(editBufferValue(0, "block0", "Gain").toFloat(), 4.0f);

    // Long after the last application a report is applied at once.
    KxSleep(500);
    // Read before the turn; the equal tick below means that the report was applied without any
    // waiting.
    const std::uint64_t reported = GetTickCount64();
    ASSERT_TRUE(turn(kGain, 5.0f));
    const std::vector<Changed> late = changes(1);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].value.toFloat(), 5.0f);
    EXPECT_EQ(late[0].tick, reported);
}

TEST_F(ParamChangePoolTest, AChangeBeyondThe32PendingOnesIsDropped) {
    // 33 distinct parameters: the blocks' own, then those of the inputs and outputs.
    std::vector<Knob> knobs = {
        {0, "block0", 0, true, 0, "Gain"},     {0, "block0", 0, true, 1, "Level"},
        {0, "block1", 0, true, 0, "Bright"},   {0, "block1", 0, true, 1, "Drive"},
        {0, "cab0", 1, true, 0, "Distance"},   {0, "cab0", 1, false, 0, "@mic"},
        {0, "block2", 0, true, 0, "Time"},     {0, "block2", 0, true, 1, "Repeats"},
        {0, "block2", 0, false, 0, "@trails"}, {0, "block3", 0, true, 0, "Level"},
        {1, "block0", 0, true, 0, "Gain"},     {1, "block0", 0, true, 1, "Level"},
    };
    const char* const ioParams[2][3] = {{"Gate", "Threshold", "Decay"}, {"Level", "Pan", "Polarity"}};
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        for (const char* group : {"inputA", "inputB", "outputA", "outputB"}) {
            for (std::uint32_t index = 0; index < 3; ++index) {
                // The comparison gives 0 for the input groups and 1 for the output groups, which
                // picks the row of names.
                knobs.push_back({dsp, group, 0, true, index, ioParams[group[0] == 'o'][index]});
            }
        }
    }
    // Keeps one knob more than the pool has nodes. Entries 24 to 32 belong to DSP 1, so the last
    // one, at index 32, is "Polarity" of its outputA.
    knobs.resize(OrvexEditBufferContext::kPoolSize + 1);
    // A reference into the vector, valid because the vector is not resized after this point.
    const Knob& dropped = knobs.back();
    const KxVariant droppedBefore = editBufferValue(dropped.dsp, dropped.group, dropped.param);

    // An application first, so the next ones wait their 200 ms and gather meanwhile.
    ASSERT_TRUE(turn(knobs[1], 9.0f));
    const std::vector<Changed> first = changes(1, false);
    ASSERT_EQ(first.size(), 1u);
    // Knob i gets i + 0.5, so the values run from 0.5 to 32.5 and a value that landed on the wrong
    // parameter would be noticed. The reports must all arrive before the spacing ends, or nodes
    // would be freed and the 33rd would find room.
    for (std::size_t i = 0; i < knobs.size(); ++i) {
        ASSERT_TRUE(turn(knobs[i], float(i) + 0.5f)) << knobs[i].group << " " << knobs[i].param;
    }
    // A change of a pending parameter still takes its node.
    ASSERT_TRUE(turn(knobs[0], 100.0f));

    const std::vector<Changed> applied = changes(OrvexEditBufferContext::kPoolSize);
    // Exactly 32 after settling: the 33rd report left no note, and the two reports for knob 0
    // became one. The input and output parameters bring no extra model note, since their models
    // did not change.
    ASSERT_EQ(applied.size(), std::size_t(OrvexEditBufferContext::kPoolSize));
    EXPECT_GE(applied[0].tick - first[0].tick, OrvexEditBufferContext::kApplySpacingMs);
    // Stops one short of the end, leaving out the dropped knob.
    for (std::size_t i = 0; i + 1 < knobs.size(); ++i) {
        const Knob& knob = knobs[i];
        SCOPED_TRACE(std::string(knob.group) + " " + knob.param);
        // Searches by address, because the order in which pending changes are applied is not part
        // of this check.
        const auto found = std::find_if(applied.begin(), applied.end(), [&](const Changed& c) {
            return c.dsp == knob.dsp && c.group == knob.group && c.param == knob.param;
        });
        ASSERT_NE(found, applied.end());
        EXPECT_EQ(found->value.toFloat(), i == 0 ? 100.0f : float(i) + 0.5f);
    }
    // The dropped change must leave the edit buffer as it was, not merely go unreported.
    EXPECT_EQ(editBufferValue(dropped.dsp, dropped.group, dropped.param).toFloat(), droppedBefore.toFloat());

    // The nodes came back: the dropped parameter's next change is applied.
    ASSERT_TRUE(turn(dropped, 7.0f));
    const std::vector<Changed> again = changes(1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].param, dropped.param);
    EXPECT_EQ(again[0].group, dropped.group);
    EXPECT_EQ(editBufferValue(dropped.dsp, dropped.group, dropped.param).toFloat(), 7.0f);
}

TEST_F(ParamChangePoolTest, EachChangeIsNamedByModelOrAsABlockLevelParameter) {
    // The amp is the stereo variant, whose parameter 0 is "Bright" (the mono one's is "Drive").
    const Knob knobs[] = {
        {0, "block0", 0, true, 0, "Gain"},     {0, "block1", 0, true, 0, "Bright"},
        {0, "cab0", 1, true, 0, "Distance"},   {0, "cab0", 1, false, 0, "@mic"},
        {0, "block2", 0, false, 0, "@trails"}, {0, "join", 0, true, 2, "APan"},
        {1, "block0", 0, true, 1, "Level"},
    };
    // Rises by one per knob, from 1.0 for "Gain" to 7.0 for "Level", so a value left over from the
    // previous knob cannot pass.
    float value = 1.0f;
    for (const Knob& knob : knobs) {
        SCOPED_TRACE(std::string(knob.group) + " " + knob.param);
        ASSERT_TRUE(turn(knob, value));
        // The settle time also outlasts the spacing, so the next knob starts with nothing pending.
        const std::vector<Changed> applied = changes(1);
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].dsp, knob.dsp);
        EXPECT_EQ(applied[0].group, knob.group);
        EXPECT_EQ(applied[0].param, knob.param);
        EXPECT_EQ(applied[0].value.toFloat(), value);
        EXPECT_EQ(editBufferValue(knob.dsp, knob.group, knob.param).toFloat(), value);
        value += 1.0f;
    }
}

TEST_F(ParamChangePoolTest, TheCurrentSnapshotKeepsTheValueUnlessStoringIsOff) {
    struct Case {
        const char* what;
        bool storeOff;
        // The value expected in the snapshot afterwards: the turned 6.0 when storing is on, the
        // preset 3.0 when it is off.
        float stored;
    };
    const Case cases[] = {{"storing", false, 6.0f}, {"storing off", true, 3.0f}};
    float value = 6.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_context->setSnapshotStoreOff(c.storeOff);
        {
            KxOrvexPreset& preset = m_context->lockEditBuffer();
            // Puts a known 3.0 into the snapshot before each turn. Without it the second case
            // would find the 6.0 stored by the first and could not tell whether storing was off.
            preset.setParamValue(-1, "snapshot0", "controllers.dsp0.block0.Gain.@value", 3.0f, true);
            m_context->unlockEditBuffer();
        }
        ASSERT_TRUE(turn(kGain, value));
        ASSERT_EQ(changes(1).size(), 1u);
        // The live parameter takes the new value in both cases; the switch concerns the snapshot's
        // copy alone.
        EXPECT_EQ(editBufferValue(0, "block0", "Gain").toFloat(), value);
        EXPECT_EQ(editBufferValue(-1, "snapshot0", "controllers.dsp0.block0.Gain.@value").toFloat(),
                  c.stored);
    }
}

TEST_F(ParamChangePoolTest, AnInputOrOutputBlockIsReadAgainBeforeItsParameter) {
    struct Case {
        std::int32_t dsp;
        const char* group;
        // The parameter that holds the block's model number, "@input" or "@output".
        const char* key;
        std::uint32_t model;
        Knob knob;
    };
    const Case cases[] = {
        {0, "inputA", "@input", 5, {0, "inputA", 0, true, 1, "Threshold"}},
        {1, "outputB", "@output", 3, {1, "outputB", 0, true, 1, "Pan"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const int id = idOf(c.dsp, c.group);
        const KxVariant old = editBufferValue(c.dsp, c.group, c.key);
        // If the block already had this model, putting the old one back would change nothing and
        // the later checks would prove nothing.
        ASSERT_NE(old.toUInt32(), c.model);
        // The unit's report of the new input or output is applied at once; the edit buffer is
        // then put back behind the context, so only the block read can set it right.
        ASSERT_TRUE(unit().services().selectInputOrOutput(id, c.model));
        const std::vector<Changed> reported = changes(1);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].param, c.key);
        EXPECT_EQ(editBufferValue(c.dsp, c.group, c.key).toUInt32(), c.model);
        // Makes the edit buffer disagree with the unit about the model, without telling either the
        // unit or the context.
        m_context->lockEditBuffer().setParamValue(c.dsp, KxVariant(c.group), KxVariant(c.key), old, true);
        m_context->unlockEditBuffer();
        // Counted after the selection, so just the traffic caused by the knob is compared.
        const std::size_t before = requestCount();
        ASSERT_TRUE(turn(c.knob, 0.25f));
        // One turn gives two notes here, and their order matters: first the corrected model, then
        // the parameter, whose name depends on that model.
        const std::vector<Changed> applied = changes(2);
        ASSERT_EQ(applied.size(), 2u);
        EXPECT_EQ(applied[0].param, c.key);
        EXPECT_EQ(applied[0].group, c.group);
        // The type is checked as well as the number, so the model must arrive as an unsigned
        // integer and not as a float.
        EXPECT_EQ(applied[0].value.type(), KxVariant::TypeUInt32);
        EXPECT_EQ(applied[0].value.toUInt32(), c.model);
        EXPECT_EQ(applied[1].param, c.knob.param);
        EXPECT_EQ(applied[1].value.toFloat(), 0.25f);
        EXPECT_EQ(editBufferValue(c.dsp, c.group, c.key).toUInt32(), c.model);
        const std::vector<std::string> requests = requestsSince(before);
        // A single read, of the turned block alone, identified by its block id under key 102.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], "op 45 {102: " + std::to_string(id) + "}");
    }
}

TEST_F(ParamChangePoolTest, AChangeThatCannotBeNamedChangesNothing) {
    struct Case {
        const char* what;
        std::uint32_t blockId;
        std::uint32_t cabFlag;
        bool byModel;
        std::uint32_t index;
    };
    // In this preset block1 of DSP 0 is the amp with a cab and block0 is an effect without one;
    // the cases below rely on that.
    const std::uint32_t amp = std::uint32_t(idOf(0, "block1"));
    const std::uint32_t drive = std::uint32_t(idOf(0, "block0"));
    // Every row fails at a different step: finding the block, finding its cab, or finding the
    // index among the cab's, the model's or the block's own parameters. For the cab, index 0 is
    // "@mic" and index 1 does not exist.
    const Case cases[] = {
        {"a block id the edit buffer does not have", 99, 0, true, 0},
        {"the cab of a block without one", drive, 1, true, 0},
        {"a block-level index the cab does not have", amp, 1, false, 1},
        {"a model parameter beyond the model's", drive, 0, true, 9},
        {"a block-level parameter of an amp", amp, 0, false, 0},
    };
    // Taken once before the loop, so a change made by one case would also show in the later ones.
    const std::string before = editBufferBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Given to the context directly instead of being turned on the unit, so the addresses need
        // not exist there.
        m_context->applyDeviceParamChange(c.blockId, c.cabFlag, c.index, c.byModel, KxVariant(1.5f));
        // Waits out the settle time for notes that must not come.
        EXPECT_TRUE(changes(0).empty());
        EXPECT_EQ(editBufferBytes(), before);
    }
}

} // namespace

namespace {

// The names the unit's parameter addresses have in the edit buffer, both ways, through the
// context's look-ups (with modelLock held, as their callers hold it).
TEST_F(ParamChangePoolTest, DeviceParameterAddressesAndNamesTranslateBothWays) {
    struct Case {
        const char* what;
        Knob knob;
    };
    // The amp is the stereo variant: its parameter 0 is "Bright", the mono one's "Drive".
    const Case named[] = {
        {"a model parameter", {0, "block0", 0, true, 0, "Gain"}},
        {"the stereo variant's numbering", {0, "block1", 0, true, 0, "Bright"}},
        {"the stereo variant's second parameter", {0, "block1", 0, true, 1, "Drive"}},
        {"a parameter of the amp's cab", {0, "cab0", 1, true, 0, "Distance"}},
        {"the cab's microphone", {0, "cab0", 1, false, 0, "@mic"}},
        {"an effect's trails", {0, "block2", 0, false, 0, "@trails"}},
        {"the join", {0, "join", 0, true, 2, "APan"}},
        {"a block of DSP 1", {1, "block0", 0, true, 1, "Level"}},
    };
    // Held until the end of the test, across both look-up directions and the calls to blockIds.
    m_context->lockEditBuffer();
    for (const Case& c : named) {
        SCOPED_TRACE(c.what);
        const Knob& knob = c.knob;
        const std::map<std::string, std::int32_t> ids = m_context->blockIds(knob.dsp);
        ASSERT_NE(ids.find(knob.group), ids.end());
        const std::int32_t id = ids.at(knob.group);
        int dsp = -1;
        KxString group;
        KxString name;
        // Device address to name. The DSP is an output here, because the block id by itself tells
        // which DSP the block is on.
        ASSERT_TRUE(m_context->paramNameForDeviceParam(id, knob.cabFlag != 0, knob.byModel, knob.index, dsp,
                                                       group, name));
        EXPECT_EQ(dsp, knob.dsp);
        EXPECT_EQ(std::string(group.c_str()), knob.group);
        EXPECT_EQ(std::string(name.c_str()), knob.param);
        // These start values differ from what a successful look-up gives: bySymbol is the opposite
        // of the expected value, and -2 is neither an id nor the -1 for a block that was not
        // found.
        std::int32_t blockId = -2;
        bool cab = false;
        bool bySymbol = !knob.byModel;
        std::int32_t index = -2;
        // The way back must give the same address, so a knob that survives both calls shows the
        // two look-ups agree.
        ASSERT_TRUE(m_context->deviceParamForName(knob.dsp, KxString(knob.group), KxString(knob.param),
                                                  blockId, cab, bySymbol, index));
        EXPECT_EQ(blockId, id);
        EXPECT_EQ(cab, knob.cabFlag != 0);
        EXPECT_EQ(bySymbol, knob.byModel);
        EXPECT_EQ(index, std::int32_t(knob.index));
    }

    const std::int32_t drive = m_context->blockIds(0).at("block0");
    const std::int32_t amp = m_context->blockIds(0).at("block1");
    struct Unnamed {
        const char* what;
        std::int32_t blockId;
        bool cab;
        bool bySymbol;
        std::uint32_t index;
    };
    const Unnamed unnamed[] = {
        {"a block id the edit buffer does not have", 99, false, true, 0},
        {"the cab of a block without one", drive, true, true, 0},
        {"a model parameter beyond the model's", drive, false, true, 9},
        {"a block-level parameter of an amp", amp, false, false, 0},
        {"a block-level index the cab does not have", amp, true, false, 1},
        {"block id -1", -1, false, true, 0},
    };
    for (const Unnamed& c : unnamed) {
        SCOPED_TRACE(c.what);
        int dsp = -1;
        KxString group;
        KxString name;
        EXPECT_FALSE(
            m_context->paramNameForDeviceParam(c.blockId, c.cab, c.bySymbol, c.index, dsp, group, name));
        // A failed look-up must leave the name empty, so a caller cannot pick up a half-finished
        // one.
        EXPECT_TRUE(name.isEmpty());
    }

    struct UnknownName {
        const char* what;
        std::int32_t dsp;
        const char* group;
        const char* param;
        // Tells how far a failed look-up got: true when the block exists and just the parameter
        // name is unknown.
        bool blockFound;
    };
    const UnknownName unknown[] = {
        {"a name the model does not have", 0, "block0", "Nope", true},
        {"a block-level name an amp does not have", 0, "block1", "@mic", true},
        {"a group the edit buffer does not have", 0, "block9", "Gain", false},
        {"DSP 2", 2, "block0", "Gain", false},
    };
    for (const UnknownName& c : unknown) {
        SCOPED_TRACE(c.what);
        std::int32_t blockId = -2;
        bool cab = false;
        bool bySymbol = false;
        std::int32_t index = 0;
        EXPECT_FALSE(m_context->deviceParamForName(c.dsp, KxString(c.group), KxString(c.param), blockId, cab,
                                                   bySymbol, index));
        // The id starts at -2, so a missing block must actively set it to -1. For "Nope" in block0
        // the id must be something else although the call returns false; for "block9" and for DSP
        // 2 it must be -1.
        EXPECT_EQ(blockId != -1, c.blockFound);
    }

    struct Global {
        const char* what;
        std::int32_t blockId;
        std::uint32_t id;
        bool found;
        const char* group;
        const char* name;
    };
    // Ids 15 and 16 share the name "@tempo" but belong to different groups, "global_device" and
    // "global", so the group is needed to tell them apart.
    const Global globals[] = {
        {"a device setting", drive, 35, true, "global_device", "@pellane_volumeknob"},
        {"the tempo setting", drive, 15, true, "global_device", "@tempo"},
        {"a global parameter", drive, 16, true, "global", "@tempo"},
        {"the input impedance", amp, 30, true, "global", "@guitarinputZ"},
        {"an id of neither table", drive, 84, false, "", ""},
        {"a block the edit buffer does not have", 99, 16, false, "", ""},
    };
    for (const Global& c : globals) {
        SCOPED_TRACE(c.what);
        KxString group;
        KxString name;
        // The block must exist although the name does not depend on it: id 16 is found with the
        // drive's block id and refused with block 99.
        EXPECT_EQ(m_context->globalParamNameForDeviceParam(c.blockId, c.id, group, name), c.found);
        // Rows that are not found expect an empty group and name, so the outputs are checked on
        // failure too.
        EXPECT_EQ(std::string(group.c_str()), c.group);
        EXPECT_EQ(std::string(name.c_str()), c.name);
    }
    m_context->unlockEditBuffer();
}

} // namespace

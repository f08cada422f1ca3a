// The application's writes into the edit buffer through the librarian, end to end against the
// simulated unit: block parameters and properties, global parameters, snapshots, the cursor and
// the tags; the checks that refuse a write before the unit is asked, the check-only twin, the
// offline and refused cases, and the edit buffer following the unit when it refuses a value the
// unit took.

#include "librarian/tests/EditBufferWriteRig.h"

#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "foundation/KxBuffer.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <string>
#include <vector>

namespace {

// A value of any scalar type as a number; an absent one as none of the values written.
double number(const KxVariant& value) {
    // Brings both sides of a comparison to double, so a test can compare a stored value with the
    // written one whatever scalar type each of them has. Float values widen without loss.
    switch (value.type()) {
    case KxVariant::TypeNull:
        // Zero would not do here: the trails row writes false, which becomes 0.0, and a missing
        // parameter would then pass for a correct write.
        return -1e9;
    case KxVariant::TypeFloat:
        return value.toFloat();
    case KxVariant::TypeBool:
        return value.toBool() ? 1.0 : 0.0;
    case KxVariant::TypeUInt32:
        // Read as unsigned, so a value above 2147483647 does not turn negative before it is
        // widened.
        return value.toUInt32();
    default:
        return value.toInt32();
    }
}

// One row of the write table. A dsp of -1 marks a global parameter, which belongs to no DSP. The
// group is passed through the fixture's group() before it is used to address the edit buffer.
struct Write {
    const char* name;
    std::int32_t dsp;
    const char* group;
    const char* param;
    KxVariant value;
    // Compared with the complete list of requests a write caused, so a second request fails the
    // test just as a wrong one does.
    const char* op;
};

// Each write with its value, the request the unit must see.
const std::vector<Write>& writes() {
    // Built on the first call and shared by three tests. The rows must stay independent: each
    // changes a different parameter, and each value must differ from the one held at the start,
    // because the check-only test expects the edit buffer not to hold it.
    static const std::vector<Write> table = {
        {"model parameter, mono channel of the model", 0, "block1", "Drive", KxVariant(6.5f), "op 30"},
        {"model parameter on the second DSP", 1, "block0", "Gain", KxVariant(3.0f), "op 30"},
        {"parameter of an input block", 0, "inputA", "Threshold", KxVariant(-20.0f), "op 30"},
        {"block switched on", 0, "block2", "@enabled", KxVariant(true), "op 41"},
        {"input source", 0, "inputA", "@input", KxVariant(std::int32_t(3)), "op 42"},
        {"output", 0, "outputB", "@output", KxVariant(std::int32_t(2)), "op 42"},
        {"microphone of a cab group", 0, "cab0", "@mic", KxVariant(std::int32_t(5)), "op 30"},
        {"trails of a delay", 0, "block2", "@trails", KxVariant(false), "op 30"},
        {"global tempo", -1, "global", "@tempo", KxVariant(140.0f), "op 25"},
    };
    return table;
}

class ParamWriteTest : public EditBufferWriteFixture {
protected:
    // The unit keeps global parameters among its settings, the rest in its edit buffer.
    KxVariant onUnit(const Write& w) {
        if (w.dsp != -1) {
            return unitValue(w.dsp, group(w.dsp, w.group).c_str(), w.param);
        }
        // Kept in a local so that the iterator found in its settings stays valid up to the return.
        const SimUnitState state = unit().services().state();
        // The tempo is the table's one global row and is found under setting 16. Another global
        // row would need its own key here, or it would be compared with the tempo.
        const auto found = state.settings.find(16);
        // A setting that is not there gives a null, which number() turns into -1e9, so the
        // comparison with the written value fails.
        return found != state.settings.end() ? KxVariant(found->second.f) : KxVariant();
    }
};

// Follows each write through three places: the request list, the edit buffer and the unit's state.
// The rows run on one connection without a reset, so later rows see the values that earlier ones
// left.
TEST_F(ParamWriteTest, EachWriteChangesTheUnitThenTheEditBufferWithOneNotice) {
    for (const Write& w : writes()) {
        SCOPED_TRACE(w.name);
        const KxString g = group(w.dsp, w.group);
        // The position in the request log just before the write. opsSince() starts from here,
        // which leaves out the requests of the connection and of earlier rows.
        const std::size_t before = requestCount();
        ASSERT_EQ(m_librarian->setEditBufferParam(w.dsp, g, w.param, w.value), 0);
        EXPECT_EQ(opsSince(before), std::vector<std::string>{w.op});
        EXPECT_EQ(number(editValue(w.dsp, g.c_str(), w.param)), number(w.value));
        EXPECT_EQ(number(onUnit(w)), number(w.value));
        // The unit's own notice of the change is its echo: the application hears of it once.
        settleThreads();
        // Read after the threads have settled, since an echo passed on by mistake could arrive
        // late. The count of one in each round also needs the notes of earlier rounds to be gone
        // by now.
        const std::vector<AppNote> notes = notesNamed("EditBuffer_ParamChanged");
        ASSERT_EQ(notes.size(), 1u);
        // False for a change that came through the librarian, which lets the application tell it
        // from one reported by the unit.
        EXPECT_FALSE(notes[0].payload.valueForKey("onDevice").toBool());
        EXPECT_EQ(notes[0].payload.valueForKey("dsp").toInt32(), w.dsp);
        EXPECT_EQ(notes[0].payload.valueForKey("groupID").stringValue(), g);
        EXPECT_EQ(notes[0].payload.valueForKey("paramID").stringValue(), KxString(w.param));
        EXPECT_EQ(number(notes[0].payload.valueForKey("value")), number(w.value));
        EXPECT_EQ(m_context->lastResult(), 0);
    }
    // The tempo went into the current snapshot too.
    EXPECT_EQ(editValue(-1, "snapshot1", "@tempo").toFloat(), 140.0f);
}

// Runs each bad write through the real call and through its check-only twin. Both must answer -4,
// and the request count must not move, which shows that the refusal came from the librarian and
// not from the unit.
TEST_F(ParamWriteTest, ChecksRefuseBeforeTheUnitIsAsked) {
    struct Case {
        const char* name;
        std::int32_t dsp;
        const char* group;
        const char* param;
        KxVariant value;
    };
    const Case cases[] = {
        {"the type is kept by the signal flow", 0, "block1", "@type", KxVariant(std::uint32_t(1))},
        {"the path likewise", 0, "block1", "@path", KxVariant(std::uint32_t(1))},
        {"a group the unit has no block for", 0, "cab1", "Distance", KxVariant(1.0f)},
        {"a third DSP", 2, "block0", "Gain", KxVariant(1.0f)},
        {"a parameter the model lacks", 0, "block0", "Drive", KxVariant(1.0f)},
        {"stereo is no property to write", 0, "block1", "@stereo", KxVariant(true)},
        {"an input source on an output", 0, "outputA", "@input", KxVariant(std::int32_t(1))},
        {"an unknown global parameter", -1, "global", "@volume", KxVariant(1.0f)},
        {"an unknown top-level group", -1, "nowhere", "x", KxVariant(1.0f)},
        {"a snapshot the unit does not have", -1, "snapshot9", "@name", KxVariant("Nine")},
        {"a value of no convertible type", 0, "block1", "Drive", KxVariant("loud")},
    };
    // The last case aims at an existing parameter with text as its value. Its number is kept here
    // to show that the text was not stored as some converted number.
    const KxString amp = group(0, "block1");
    const float drive = editValue(0, amp.c_str(), "Drive").toFloat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names are resolved on DSP 0 only. The other cases use a third DSP, top-level groups or a
        // missing snapshot, so their names go in as written.
        const KxString g = c.dsp == 0 ? group(c.dsp, c.group) : KxString(c.group);
        const std::size_t before = requestCount();
        EXPECT_EQ(m_librarian->setEditBufferParam(c.dsp, g, c.param, c.value), -4);
        EXPECT_EQ(m_librarian->canSetEditBufferParam(c.dsp, g, c.param, c.value, 0), -4);
        EXPECT_EQ(m_context->lastResult(), -4);
        // Covers both calls above, since the count was taken before the first of them.
        EXPECT_EQ(requestCount(), before);
        EXPECT_TRUE(m_app.take().empty());
    }
    EXPECT_EQ(editValue(0, amp.c_str(), "Drive").toFloat(), drive);
}

// Every row must be accepted with 0 while the request log, the notices, the edit buffer and the
// unit's preset stay as they are. The preset is compared as saved bytes, so a change in any part
// that gets saved shows up.
TEST_F(ParamWriteTest, CheckOnlyWritesSendNothingAndChangeNothing) {
    const std::size_t before = requestCount();
    const KxString snapshotName = editValue(-1, "snapshot3", "@name").stringValue();
    const KxBuffer unitBefore = [&] {
        KxBuffer bytes;
        unitPreset().saveToBuffer(bytes);
        return bytes;
    }();
    for (const Write& w : writes()) {
        SCOPED_TRACE(w.name);
        const KxString g = group(w.dsp, w.group);
        EXPECT_EQ(m_librarian->canSetEditBufferParam(w.dsp, g, w.param, w.value, 0), 0);
        // Means something only because the table's values differ from the starting ones; a row
        // that wrote the present value would fail here.
        EXPECT_NE(number(editValue(w.dsp, g.c_str(), w.param)), number(w.value));
    }
    // Selecting and renaming a snapshot are not in the table, so their check-only forms are tried
    // separately. Neither may send a request.
    EXPECT_EQ(m_librarian->canSetEditBufferParam(-1, "global", "@current_snapshot", std::uint32_t(4), 0), 0);
    EXPECT_EQ(m_librarian->canSetEditBufferParam(-1, "snapshot3", "@name", "Bridge", 0), 0);
    EXPECT_EQ(requestCount(), before);
    EXPECT_TRUE(m_app.take().empty());
    KxBuffer unitAfter;
    unitPreset().saveToBuffer(unitAfter);
    // The strings are built from pointer and length, so zero bytes inside the data are compared
    // too and do not end the comparison early.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unitAfter.data()), unitAfter.length()),
              std::string(reinterpret_cast<const char*>(unitBefore.data()), unitBefore.length()));
    EXPECT_EQ(editValue(-1, "snapshot3", "@name").stringValue(), snapshotName);
}

TEST_F(ParamWriteTest, ABlockValueGoesIntoTheCurrentSnapshotUnlessTheUnitSaysNot) {
    const KxString grindle = group(0, "block0");
    // Builds the group name from the index of the current snapshot; an index of 1 gives
    // "snapshot1".
    const KxString snapshot = [&] {
        KxString name;
        name.format("snapshot%u", editValue(-1, "global", "@current_snapshot").toUInt32());
        return name;
    }();
    // A snapshot keeps its copy of a block value under a dotted path made of the DSP, the block's
    // group and the parameter. The group name is resolved first, because the path must contain the
    // name the edit buffer uses.
    const std::string entry = std::string("controllers.dsp0.") + grindle.c_str() + ".Gain.@value";
    struct Case {
        const char* name;
        bool storeOff;
        float stored;
    };
    // Both rounds start with 3.0 in the snapshot and write 6.0 to the block. With the store on,
    // the snapshot ends at 6.0; with it off, it stays at 3.0.
    const Case cases[] = {{"stored in the snapshot", false, 6.0f},
                          {"the unit's snapshot store off", true, 3.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again in each round. Without this the second round would find the 6.0 stored by the
        // first, and could not show that nothing was written.
        m_context->lockEditBuffer().setParamValue(-1, snapshot, entry.c_str(), 3.0f, true);
        m_context->unlockEditBuffer();
        m_context->setSnapshotStoreOff(c.storeOff);
        ASSERT_EQ(m_librarian->setEditBufferParam(0, grindle, "Gain", 6.0f), 0);
        EXPECT_EQ(editValue(-1, snapshot.c_str(), entry.c_str()).toFloat(), c.stored);
    }
}

TEST_F(ParamWriteTest, OfflineAndRefusedWritesChangeNothing) {
    // The unit refuses every parameter and setting change.
    const auto refuse = [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::Refuse;
        return reply;
    };
    // The first four are the requests of the table's rows, and 89 is the snapshot rename tried at
    // the end of each pass. A new row with another request must be added here, or the unit would
    // accept it.
    for (std::uint8_t op : {25, 30, 41, 42, 89}) {
        unit().frames().setScript(6, op, refuse);
    }
    // Shared by both passes. With sent true the request must reach the unit and fail there; with
    // sent false the write must end with -8003, the code for no connection. In both, the edit
    // buffer and the unit keep their values.
    const auto check = [&](const char* how, bool sent) {
        for (const Write& w : writes()) {
            SCOPED_TRACE(std::string(how) + ": " + w.name);
            const KxString g = group(w.dsp, w.group);
            const KxVariant before = editValue(w.dsp, g.c_str(), w.param);
            const double unitBefore = number(onUnit(w));
            const std::size_t requests = requestCount();
            const std::int32_t result = m_librarian->setEditBufferParam(w.dsp, g, w.param, w.value);
            if (sent) {
                EXPECT_LT(result, 0);
                // The librarian's own checks answer -4, so that code would hide that it was the
                // unit that refused.
                EXPECT_NE(result, -4);
                EXPECT_EQ(opsSince(requests), std::vector<std::string>{w.op});
            } else {
                EXPECT_EQ(result, -8003);
            }
            EXPECT_EQ(number(editValue(w.dsp, g.c_str(), w.param)), number(before));
            // onUnit() reads the simulated unit directly and not through the connection, so it
            // still works in the offline pass.
            EXPECT_EQ(number(onUnit(w)), unitBefore);
        }
        const KxString name = editValue(-1, "snapshot2", "@name").stringValue();
        const std::int32_t rename = m_librarian->setEditBufferParam(-1, "snapshot2", "@name", "Chorus");
        // Only the offline pass fixes the exact code. In the refused pass the next line carries
        // the check.
        EXPECT_EQ(rename, sent ? rename : -8003);
        EXPECT_LT(rename, 0);
        EXPECT_EQ(editValue(-1, "snapshot2", "@name").stringValue(), name);
        settleThreads();
        EXPECT_TRUE(notesNamed("EditBuffer_ParamChanged").empty());
    };
    check("refused by the unit", true);
    // Comes after the refused pass, which needs the connection. A successful disconnect answers 1
    // here, not 0.
    ASSERT_EQ(m_librarian->disconnect(), 1);
    settleThreads();
    m_app.take();
    check("offline", false);
    // Offline a check-only write still answers whether the write would be taken.
    EXPECT_EQ(m_librarian->canSetEditBufferParam(0, group(0, "block1"), "Drive", 2.0f, 0), 0);
}

TEST_F(ParamWriteTest, SnapshotRenameAndSelection) {
    std::size_t before = requestCount();
    // Twelve characters, two the unit cannot show.
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "snapshot3", "@name", "Intro/{Outro"), 0);
    const std::vector<std::string> requests = requestsSince(before);
    ASSERT_EQ(requests.size(), 1u) << requests.front();
    // The trailing space belongs to the prefix, so a longer op number that begins with 89 would
    // not match.
    EXPECT_EQ(requests[0].substr(0, 6), "op 89 ");
    EXPECT_EQ(unit().services().state().snapshotNames[3], "Intro??Out");
    EXPECT_EQ(editValue(-1, "snapshot3", "@name").stringValue(), KxString("Intro??Out"));
    settleThreads();
    std::vector<AppNote> notes = notesNamed("EditBuffer_ParamChanged");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload.valueForKey("paramID").stringValue(), KxString("@name"));
    EXPECT_EQ(notes[0].payload.valueForKey("value").stringValue(), KxString("Intro??Out"));

    // Its present name: nothing to do.
    before = requestCount();
    EXPECT_EQ(m_librarian->setEditBufferParam(-1, "snapshot0", "@name", "Verse"), 0);
    EXPECT_EQ(requestCount(), before);

    // The count taken before the rename to the same name still serves, since that rename sent
    // nothing. Selecting a snapshot goes out as op 88, apart from the rename's op 89.
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@current_snapshot", std::uint32_t(5)), 0);
    EXPECT_EQ(opsSince(before), std::vector<std::string>{"op 88"});
    EXPECT_EQ(unit().services().state().snapshot, 5u);
}

TEST_F(ParamWriteTest, TheCursorInTwoStepsAndFromTheStoredCursor) {
    const KxString amp = group(0, "block1");
    // The cursor request names a block by the unit's id, not by its group name, so the expected
    // text is built from the id map.
    const std::int32_t block1 = m_context->blockIds(0)[amp.c_str()];
    std::size_t before = requestCount();
    // A DSP alone does not say where the cursor goes, so this write succeeds without a request.
    // The group given next completes it.
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@cursor_dsp", std::int32_t(0)), 0);
    EXPECT_EQ(requestCount(), before);
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@cursor_group", amp), 0);
    std::vector<std::string> requests = requestsSince(before);
    // One request for the two writes. The index inside a segment counts from the split or join
    // that opens it: position 3 with the split at 2 gives 3 - 2 = 1.
    ASSERT_EQ(requests.size(), 1u);
    // block1 sits at path 0, position 3 of "SABJ" with the split at 2: segment 1, index 1.
    EXPECT_EQ(requests[0],
              "op 78 {24: " + std::to_string(block1) + ", 120: {4: 1, 21: {23: 0, 24: 1, 25: 1}}}");
    EXPECT_EQ(editValue(-1, "global", "@cursor_group").stringValue(), amp);
    // The position was not given by the test; the librarian worked it out from where the group
    // sits.
    EXPECT_EQ(editValue(-1, "global", "@cursor_position").toUInt32(), 3u);
    std::vector<AppNote> notes = notesNamed("EditBuffer_OrvexCursorChange");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload.valueForKey("groupID").stringValue(), amp);
    EXPECT_EQ(notes[0].payload.valueForKey("index").toUInt32(), 3u);
    EXPECT_FALSE(notes[0].payload.valueForKey("onDevice").toBool());

    // No dsp or path given: the stored cursor's (DSP 0, path 0); position 7 is past the join.
    before = requestCount();
    // A place without a block is a valid target. The block field then carries 4294967295, and the
    // index is 7 - 6 = 1, counted from the join.
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@cursor_position", std::uint32_t(7)), 0);
    requests = requestsSince(before);
    ASSERT_EQ(requests.size(), 1u);
    // Segment 3 (after the join at 6), index 1; no block named.
    EXPECT_EQ(requests[0], "op 78 {24: u32 4294967295, 120: {4: 1, 21: {23: 0, 24: 3, 25: 1}}}");
    EXPECT_EQ(editValue(-1, "global", "@cursor_group").stringValue(), KxString(""));
    EXPECT_EQ(editValue(-1, "global", "@cursor_position").toUInt32(), 7u);
    EXPECT_EQ(notesNamed("EditBuffer_OrvexCursorChange").size(), 1u);
}

// The two pairs of tag calls work on separate groups, which the notices number 2 and 1. A tag set
// through one pair is not visible through the other.
TEST_F(ParamWriteTest, TagsStayOnTheHost) {
    const std::size_t before = requestCount();
    ASSERT_EQ(m_librarian->setEditBufferTag("name", "Tagged"), 0);
    ASSERT_EQ(m_librarian->setEditBufferTag1("mood", "calm"), 0);
    EXPECT_EQ(requestCount(), before);
    KxVariant out;
    EXPECT_EQ(m_librarian->getEditBufferTag("name", out), 0);
    EXPECT_EQ(out.stringValue(), KxString("Tagged"));
    EXPECT_EQ(m_librarian->getEditBufferTag1("mood", out), 0);
    EXPECT_EQ(out.stringValue(), KxString("calm"));
    // "mood" was set through the other pair, so it is unknown here. The output still held "calm"
    // from the call before, and the failed read must clear it.
    EXPECT_EQ(m_librarian->getEditBufferTag("mood", out), -4);
    EXPECT_TRUE(out.isNull());
    const std::vector<AppNote> notes = notesNamed("EditBuffer_PropChanged");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].payload.valueForKey("groupID").toInt32(), 2);
    EXPECT_EQ(notes[0].payload.valueForKey("tagID").stringValue(), KxString("name"));
    EXPECT_EQ(notes[1].payload.valueForKey("groupID").toInt32(), 1);
}

TEST_F(ParamWriteTest, TheEditBufferFollowsTheUnitWhenItRefusesATakenValue) {
    // A group gone from the edit buffer behind the block-id map: its model is unknown, so the
    // write is refused before the unit is asked.
    const KxString amp = group(0, "block1");
    const KxString drive = group(1, "block0");
    // The reference is used only while the lock is held, and the edits bypass the librarian so
    // that the edit buffer and the unit drift apart.
    KxOrvexPreset& preset = m_context->lockEditBuffer();
    preset.removeGroup(1, drive, false);
    // A parameter gone from a group the unit still has: the unit takes the value, the edit
    // buffer cannot store it.
    preset.removeParam(0, amp, "Drive");
    m_context->unlockEditBuffer();
    std::size_t before = requestCount();
    EXPECT_EQ(m_librarian->setEditBufferParam(1, drive, "Gain", 4.0f), -4);
    EXPECT_EQ(requestCount(), before);

    // The same -4 as above but at a later stage: op 30 has already gone out and the unit holds
    // 8.0. Only the request log tells the two cases apart.
    ASSERT_EQ(m_librarian->setEditBufferParam(0, amp, "Drive", 8.0f), -4);
    EXPECT_EQ(m_context->lastResult(), -4);
    // Only the first request is compared, because reading the unit again adds more after it.
    EXPECT_EQ(opsSince(before).front(), "op 30");
    // Read again from the unit, which names its groups in its own order: the amp at path 0,
    // position 3 has the value, and both groups are back as the unit has them.
    const KxString after = editGroupAt(0, 0, 3);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(editValue(0, after.c_str(), "Drive").toFloat(), 8.0f);
    EXPECT_EQ(unitValue(0, after.c_str(), "Drive").toFloat(), 8.0f);
    const KxString onDsp1 = editGroupAt(1, 1, 0);
    ASSERT_FALSE(onDsp1.isEmpty());
    // The unit's own value. The refused write of 4.0 never reached it, so the reread brings back
    // 2.5.
    EXPECT_EQ(editValue(1, onDsp1.c_str(), "Gain").toFloat(), 2.5f);
    // The whole edit buffer is the unit's: its blob reads back as the unit's own does.
    KxOrvexPresetContext device;
    device.device = kKxOrvexBlobDevice;
    device.deviceVersion = kKxOrvexBlobDeviceVersion;
    device.symbols = m_symbols.get();
    KxBuffer blob;
    ASSERT_GE(m_context->lockEditBuffer().exportDevicePreset(&device, blob), 0);
    m_context->unlockEditBuffer();
    KxOrvexPreset edit(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    // The edit buffer is sent through a device blob and back before the comparison, so that both
    // sides have the form an import gives.
    ASSERT_GE(edit.importDevicePreset(&device, blob.data(), blob.length(), true), 0);
    KxBuffer editBytes, unitBytes;
    edit.saveToBuffer(editBytes);
    unitPreset().saveToBuffer(unitBytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(editBytes.data()), editBytes.length()),
              std::string(reinterpret_cast<const char*>(unitBytes.data()), unitBytes.length()));
    settleThreads();
    const std::vector<std::string> names = [&] {
        std::vector<std::string> out;
        for (const AppNote& note : m_app.take()) {
            out.push_back(note.name);
        }
        return out;
    }();
    // The reread replaces everything, so the application gets one pair of content notices in this
    // order, and no parameter notice for the value that was not stored.
    EXPECT_EQ(names, (std::vector<std::string>{"EditBuffer_PresetContentsWillChange",
                                               "EditBuffer_PresetContentsDidChange"}));
}

TEST_F(ParamWriteTest, WithoutAContextEveryWriteAnswersNoContext) {
    // The test drops its own hold on the context before the shutdown, after which the librarian
    // has none. The answer is then -8002, distinct from -8003 for a context without a connection,
    // while the list of parameters answers -1.
    m_context.reset();
    ASSERT_EQ(m_librarian->shutdown(), 0);
    EXPECT_EQ(m_librarian->setEditBufferParam(0, "block1", "Drive", 1.0f), -8002);
    EXPECT_EQ(m_librarian->canSetEditBufferParam(0, "block1", "Drive", 1.0f, 0), -8002);
    EXPECT_EQ(m_librarian->setEditBufferTag("name", "x"), -8002);
    KxArray<KxVariant> names;
    EXPECT_EQ(m_librarian->getEditBufferParams(0, "block1", names), -1);
}

} // namespace

namespace {

TEST_F(ParamWriteTest, AModelWriteIsAModelChange) {
    const KxString grindle = group(0, "block0");
    const std::size_t before = requestCount();
    // The name is looked up before anything is sent, so an unknown model is refused with -4 even
    // by the check-only call.
    EXPECT_EQ(m_librarian->canSetEditBufferParam(0, grindle, "@model", "QS2_Nothing", 0), -4);
    EXPECT_EQ(m_librarian->canSetEditBufferParam(0, grindle, "@model", "QS2_Tapeline", 0), 0);
    EXPECT_EQ(requestCount(), before);
    ASSERT_EQ(m_librarian->setEditBufferParam(0, grindle, "@model", "QS2_Tapeline"), 0);
    // A model goes out as op 40, not as the op 30 of ordinary parameters. Only the first request
    // is compared, which leaves room for more after it.
    EXPECT_EQ(opsSince(before).front(), "op 40");
    // Read under the old group name: changing the model leaves the block's group in place.
    EXPECT_EQ(editValue(0, grindle.c_str(), "@model").stringValue(), KxString("QS2_Tapeline"));
}

} // namespace

// Edits made on the simulated unit's front panel, through the whole stack to the edit-buffer
// context: blocks added, given a new model, removed, switched and re-routed; assignments,
// commands, footswitches, the cursor and snapshots. After each the edit buffer is the unit's
// (both exported to the unit's blob and read back), and every notice says onDevice true and comes
// from the thread that handles its kind: the context's queue thread for re-reads, blocks added
// and removed and parameter values, the Notify thread for the rest.

#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "foundation/KxBuffer.h"
#include "librarian/tests/EditBufferWriteRig.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "sim/floorunit/SimMsgValue.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Block ids start after the unit's fixed places: the knob test below uses ids 0 to 7 for inputs
// and outputs, 8 and 9 for the splits, and 10 and 11 for the joins.
constexpr int kFirstBlockId = 12;

// Works out the unit's id from a block's place: 16 ids per DSP, 8 per path, one per position. DSP
// 1, path 1, position 0 gives 12 + 16 + 8 + 0 = 36. Position has to stay within 0 to 7, since
// position 8 on path 0 would give 20, the id of path 1, position 0. The id belongs to the place
// and not to the block, so it no longer fits a block that has moved.
int unitBlockId(std::uint32_t dsp, std::uint32_t path, std::uint32_t position) {
    return kFirstBlockId + int(16 * dsp + 8 * path + position);
}

// Drives the simulated unit's panel and compares what arrives in the edit buffer. A test acts
// through panel(), calls settle() to collect the notices once the other threads have caught up,
// and ends with expectSameAsUnit(). Comparing before settle() would race with re-reads still in
// progress.
class DeviceEditTest : public EditBufferWriteFixture {
protected:
    void SetUp() override {
        EditBufferWriteFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a context that may not have been made.
        if (HasFatalFailure()) {
            return;
        }
        // settle() checks every notice against this id: none may be delivered on the thread that
        // runs the test.
        m_testThread = GetCurrentThreadId();
        // The hook held by m_app gets a weak pointer so that it does not keep the context alive.
        // Once the context is gone, lock() gives null and the hook answers false.
        std::weak_ptr<OrvexEditBufferContext> context = m_context;
        m_app.queueThread = [context] {
            const auto held = context.lock();
            return held && held->onQueueThread();
        };
        // Both sides have to agree before the first edit; otherwise a difference found later could
        // not be put down to the edit under test.
        expectSameAsUnit();
    }

    // The protocol errors are read while the unit is still up, and the hook is cleared before the
    // base class takes the rest down.
    void TearDown() override {
        EXPECT_EQ(unit().protocolErrors(), 0);
        m_app.queueThread = nullptr;
        EditBufferWriteFixture::TearDown();
    }

    // Gives a preset as text for comparison. The preset is assigned to a copy built for the blob's
    // device and version, and both sides go through this same step, so the way of saving adds no
    // difference of its own.
    std::string asUnitReadsIt(const KxOrvexPreset& preset) {
        KxOrvexPreset copy(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        copy = preset;
        KxBuffer bytes;
        copy.saveToBuffer(bytes);
        // The length is passed along because the buffer is bytes with a count; the string does not
        // depend on a terminator.
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    }

    // The edit buffer, written as the unit's blob and read back, is the unit's edit buffer.
    void expectSameAsUnit() {
        // One device context serves the export and the import, so both directions translate with
        // the same symbol table.
        KxOrvexPresetContext device;
        device.device = kKxOrvexBlobDevice;
        device.deviceVersion = kKxOrvexBlobDeviceVersion;
        device.symbols = m_symbols.get();
        KxBuffer blob;
        // The edit buffer is locked while it is exported, because the queue and Notify threads
        // write to it. Everything after the unlock works on the blob.
        ASSERT_GE(m_context->lockEditBuffer().exportDevicePreset(&device, blob), 0);
        m_context->unlockEditBuffer();
        KxOrvexPreset edit(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        // Reading the blob back puts the edit buffer through the same conversion as the unit's own
        // preset; what the unit's format cannot hold is thereby not counted as a difference.
        ASSERT_GE(edit.importDevicePreset(&device, blob.data(), blob.length(), true), 0);
        const std::string mine = asUnitReadsIt(edit);
        const std::string units = asUnitReadsIt(unitPreset());
        // The texts are compared inside EXPECT_TRUE so that a failure prints the short extract;
        // EXPECT_EQ would print both presets whole.
        EXPECT_TRUE(mine == units) << firstDifference(mine, units);
    }

    // The lines around the first one that differs, for a readable failure.
    static std::string firstDifference(const std::string& a, const std::string& b) {
        // Stops at the first differing character, or at the end of the shorter text when one
        // begins with the other. It is therefore never beyond the end of either text.
        std::size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) {
            ++at;
        }
        const auto around = [at](const std::string& text) {
            std::size_t from = at;
            // Walks back from the difference until eight line ends have been passed or the text
            // begins, so that the lines leading to it, and with them the enclosing group, are
            // likely to show.
            for (int lines = 0; from > 0 && lines < 8; --from) {
                lines += text[from - 1] == '\n' ? 1 : 0;
            }
            // At most 600 characters are shown, or fewer when the text ends first.
            return text.substr(from, std::min<std::size_t>(600, text.size() - from));
        };
        return "edit buffer:\n" + around(a) + "\nunit:\n" + around(b);
    }

    // Waits (on the platform clock) until the note arrived, then long enough for any pacing and
    // re-read behind it; every note taken says onDevice true and came from the expected thread.
    std::vector<AppNote> settle(const char* last = nullptr, bool onDevice = true) {
        // Polls every 10 ms, 3000 times at most, so for about 30 seconds. Running out of time is
        // not a failure here; the caller's checks on the returned notices report what is missing.
        // Without a name the loop is skipped, which suits actions that should post nothing.
        for (int i = 0; last != nullptr && i < 3000 && !seen(last); ++i) {
            KxSleep(10);
        }
        // The pause goes beyond the 200 ms that the queue thread waits between applications, so
        // late or surplus notices are in the list as well and tests can count exactly.
        KxSleep(1000);
        // Taking the notices empties the list, so the next settle() cannot mistake an old notice
        // for the one it waits for.
        std::vector<AppNote> notes = m_app.take();
        for (const AppNote& note : notes) {
            EXPECT_NE(note.thread, m_testThread) << note.name;
            // Only dictionary payloads can carry the key, and Device_UIStateChanged is left out of
            // the onDevice check. Callers pass false for changes the editor itself made.
            if (note.payload.type() == KxVariant::TypeDictionary && note.name != "Device_UIStateChanged") {
                EXPECT_EQ(note.payload.valueForKey("onDevice").toBool(), onDevice) << note.name;
            }
        }
        return notes;
    }

    // Looks at the names without taking the notices, since settle() still has to return them.
    bool seen(const char* name) {
        const std::vector<std::string> names = m_app.names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    static std::vector<std::string> namesOf(const std::vector<AppNote>& notes) {
        std::vector<std::string> names;
        for (const AppNote& note : notes) {
            names.push_back(note.name);
        }
        return names;
    }

    // Returns the first match, or null. With a param given, the notice's paramID has to match too,
    // which picks out one of several EditBuffer_ParamChanged. The pointer leads into the caller's
    // vector: it must not be used after that vector is assigned again, and a temporary must not be
    // passed.
    static const AppNote* find(const std::vector<AppNote>& notes, const char* name,
                               const char* param = nullptr) {
        for (const AppNote& note : notes) {
            if (note.name == name &&
                (param == nullptr || note.payload.valueForKey("paramID").stringValue() == KxString(param))) {
                return &note;
            }
        }
        return nullptr;
    }

    // The panel takes models by their index in the symbol table, so tests name the model and look
    // the index up here.
    std::uint32_t model(const char* name) { return std::uint32_t(m_symbols->modelIndex(KxString(name))); }
    SimUnitServices& panel() { return unit().services(); }

    std::uint32_t m_testThread = 0;
};

// The panel's second argument counts segments, and segment 1 lands on path 0 here, which is why
// the place is checked as (1, 0, 3). Groups are numbered by the first free name and not by place:
// the new block becomes block1 although it is on the other path from block0.
TEST_F(DeviceEditTest, ABlockAddedIntoAnEmptySlotFillsTheFirstFreeGroup) {
    // DSP 1 has one block, at path 1 position 0: the new one on path 0 takes the next group.
    ASSERT_TRUE(panel().addBlock(1, 1, 3, std::uint32_t(KxOrvexDeviceBlockCode(7, "QS2_Tapeline", false)),
                                 model("QS2_Tapeline"), 0xFFFFFFFF));
    const std::vector<AppNote> notes = settle("EditBuffer_OrvexBlockAdded");
    const AppNote* added = find(notes, "EditBuffer_OrvexBlockAdded");
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->onQueue);
    EXPECT_EQ(added->payload.valueForKey("dsp").toInt32(), 1);
    const KxString group = added->payload.valueForKey("blockID").stringValue();
    // The group is found in two ways, from the notice and from the place in the edit buffer, and
    // both have to lead to the same block.
    EXPECT_EQ(group, editGroupAt(1, 0, 3));
    EXPECT_EQ(group, KxString("block1"));
    EXPECT_EQ(editValue(1, group.c_str(), "@model").stringValue(), KxString("QS2_Tapeline"));
    EXPECT_EQ(editValue(1, group.c_str(), "@type").toUInt32(), 7u);
    EXPECT_EQ(editValue(1, group.c_str(), "@path").toUInt32(), 0u);
    EXPECT_EQ(editValue(1, group.c_str(), "@position").toUInt32(), 3u);
    // A parameter of the model itself is present, so the block was filled in and not just given
    // its "@" members.
    EXPECT_FALSE(editValue(1, group.c_str(), "Time").isNull());
    // The context also links the group to the unit's id, here 12 + 16 + 0 + 3 = 31; later reports
    // from the unit name the block by that id.
    EXPECT_EQ(m_context->blockIds(1).at(group.c_str()), unitBlockId(1, 0, 3));
    // The assignments were read again around it.
    EXPECT_NE(find(notes, "EditBuffer_OrvexAssignmentsDidChange"), nullptr);
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, AModelChangeOfAnExistingBlockPostsItsModel) {
    struct Case {
        const char* what;
        const char* model;
        int type;
        bool stereo;
    };
    // The group names are looked up before the edits and used after them: a new model stays in the
    // block's group.
    const KxString grindle = editGroupAt(0, 0, 0);
    const KxString hexamp = editGroupAt(0, 0, 3);
    const int grindleId = unitBlockId(0, 0, 0);
    // To another effect, then the amp to its stereo variant (which keeps its cab out: a plain amp).
    ASSERT_TRUE(panel().changeBlock(grindleId, std::uint32_t(KxOrvexDeviceBlockCode(0, "QS2_Tweedle", false)),
                                    model("QS2_Tweedle"), 0xFFFFFFFF));
    std::vector<AppNote> notes = settle("EditBuffer_ParamChanged");
    // The block was changed in place, so the application hears of a new "@model" value and not of
    // an added block.
    EXPECT_EQ(find(notes, "EditBuffer_OrvexBlockAdded"), nullptr);
    const AppNote* changed = find(notes, "EditBuffer_ParamChanged", "@model");
    ASSERT_NE(changed, nullptr);
    EXPECT_TRUE(changed->onQueue);
    EXPECT_EQ(changed->payload.valueForKey("groupID").stringValue(), grindle);
    EXPECT_EQ(changed->payload.valueForKey("value").stringValue(), KxString("QS2_Tweedle"));
    EXPECT_EQ(editValue(0, grindle.c_str(), "@model").stringValue(), KxString("QS2_Tweedle"));
    expectSameAsUnit();

    ASSERT_TRUE(panel().changeBlock(unitBlockId(0, 0, 3),
                                    std::uint32_t(KxOrvexDeviceBlockCode(1, "QS2_HexampStereo", false)),
                                    model("QS2_HexampStereo"), 0xFFFFFFFF));
    // Assigning to notes ends the life of the notice that changed points to, so it has to be
    // looked up again before it is used.
    notes = settle("EditBuffer_ParamChanged");
    changed = find(notes, "EditBuffer_ParamChanged", "@model");
    ASSERT_NE(changed, nullptr);
    // Stored without its channel suffix, the suffix in "@stereo".
    EXPECT_EQ(changed->payload.valueForKey("value").stringValue(), KxString("QS2_Hexamp"));
    EXPECT_TRUE(editValue(0, hexamp.c_str(), "@stereo").toBool());
    EXPECT_EQ(editValue(0, hexamp.c_str(), "@type").toUInt32(), 1u);
    // The cab went with the amp-with-cab block.
    EXPECT_TRUE(editValue(0, hexamp.c_str(), "@cab").isNull());
    // Both ends of the link have to go: the amp's "@cab" member and the cab's own group.
    EXPECT_TRUE(editValue(0, "cab0", "@model").isNull());
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, RemovingTheLastBlockOfPathBReadsTheFlowAgain) {
    // DSP 0's only path-B block is the delay at position 1; the phraser at path 0 goes first.
    ASSERT_TRUE(panel().removeBlock(unitBlockId(0, 0, 7)));
    std::vector<AppNote> notes = settle("EditBuffer_OrvexBlockRemoved");
    const AppNote* removed = find(notes, "EditBuffer_OrvexBlockRemoved");
    ASSERT_NE(removed, nullptr);
    EXPECT_TRUE(removed->onQueue);
    EXPECT_TRUE(editGroupAt(0, 0, 7).isEmpty());
    expectSameAsUnit();

    // Id 12 + 0 + 8 + 1 = 21. With this block gone path B is empty and the flow changes shape, so
    // it is read again as a whole and the removal is not posted by itself.
    ASSERT_TRUE(panel().removeBlock(unitBlockId(0, 1, 1)));
    // Waiting for the did-change, and not the will-change, means the re-read has finished when the
    // edit buffer is examined.
    notes = settle("EditBuffer_OrvexSignalFlowDidChange");
    EXPECT_EQ(find(notes, "EditBuffer_OrvexBlockRemoved"), nullptr);
    const AppNote* did = find(notes, "EditBuffer_OrvexSignalFlowDidChange");
    ASSERT_NE(did, nullptr);
    EXPECT_TRUE(did->onQueue);
    EXPECT_EQ(did->payload.valueForKey("result").toInt32(), 0);
    EXPECT_NE(find(notes, "EditBuffer_OrvexSignalFlowWillChange"), nullptr);
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, AnEnableChangePostsOnceAndNothingWhenItChangesNothing) {
    const KxString grindle = editGroupAt(0, 0, 0);
    const bool before = editValue(0, grindle.c_str(), "@enabled").toBool();
    ASSERT_TRUE(panel().switchBlock(unitBlockId(0, 0, 0), !before));
    std::vector<AppNote> notes = settle("EditBuffer_ParamChanged");
    // The whole list is compared, which proves that there was exactly one notice and makes
    // notes[0] valid for the lines after it.
    ASSERT_EQ(namesOf(notes), std::vector<std::string>{"EditBuffer_ParamChanged"});
    EXPECT_FALSE(notes[0].onQueue);
    EXPECT_EQ(notes[0].payload.valueForKey("paramID").stringValue(), KxString("@enabled"));
    EXPECT_EQ(editValue(0, grindle.c_str(), "@enabled").toBool(), !before);
    expectSameAsUnit();

    // The block already has this state. With no notice to wait for, settle() just pauses, and the
    // list has to stay empty.
    ASSERT_TRUE(panel().switchBlock(unitBlockId(0, 0, 0), !before));
    EXPECT_TRUE(settle().empty());
    expectSameAsUnit();
}

// Wraps a float for the panel. The type tag and the field it stands for have to be set together,
// because the tag tells the reader which field counts.
SimMsgValue number(float value) {
    SimMsgValue v;
    v.type = SimMsgValue::Type::Float;
    v.f = value;
    return v;
}

// The thread a notice should come from. Only the queue thread can be recognised, so Notify is
// checked as "not the queue thread", while settle() rules out the test's own thread.
enum class From { Queue, Notify };

struct Expected {
    const char* name;
    From from;
};

// One row of the table below. The notes are the complete set of names: each has to arrive at least
// once and no other may. The last one is the one waited for, so it has to be the last to arrive.
struct PanelAction {
    const char* what;
    std::function<bool(SimUnitServices&)> act;
    std::vector<Expected> notes;
};

// Every front-panel action in turn, on one edit buffer: afterwards it is the unit's, and each
// notice came from the thread that handles its kind.
TEST_F(DeviceEditTest, EveryFrontPanelActionLeavesTheEditBufferTheUnits) {
    // These values are worked out up front because the actions capture them by copy. The ids are
    // 12, 15, 21, 19 and 36; the first is good only until the row that moves that block, so no
    // later row uses it.
    const std::uint32_t tapeline = model("QS2_Tapeline");
    const int grindle = unitBlockId(0, 0, 0);
    const int hexamp = unitBlockId(0, 0, 3);
    const int delay = unitBlockId(0, 1, 1);
    const int looper = unitBlockId(0, 0, 7);
    const int dsp1Grindle = unitBlockId(1, 1, 0);
    // The rows build on each other and cannot be reordered freely. The command's value needs the
    // command assigned in the row before, and the same snapshot is only the same because the row
    // above selected it. The other preset comes last, as it replaces everything the earlier rows
    // worked on.
    const std::vector<PanelAction> actions = {
        {"22 a device setting",
         [](SimUnitServices& p) { return p.changeSetting(35, number(5.0f)); },
         {{"Device_SettingChanged", From::Notify}}},
        {"22 the tempo",
         [](SimUnitServices& p) { return p.changeSetting(16, number(100.0f)); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"31 a block moved to footswitch 3",
         [=](SimUnitServices& p) { return p.assignFootswitch(2, dsp1Grindle); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"32 assignments changed",
         [](SimUnitServices& p) { return p.reloadAssignments(); },
         {{"EditBuffer_OrvexAssignmentsWillChange", From::Queue},
          {"EditBuffer_OrvexAssignmentsDidChange", From::Queue}}},
        {"33 a block off its footswitch",
         [=](SimUnitServices& p) { return p.unassignFootswitch(3, delay); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"34 a parameter onto footswitch 2",
         [=](SimUnitServices& p) { return p.assignController(grindle, 0, true, 1, 7, 0); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"34 a controller's range",
         [=](SimUnitServices& p) {
             // The range is given as minimum, then maximum.
             return p.setControllerRange(grindle, 0, true, 0, number(0.0f), number(8.0f));
         },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"35 a command on footswitch 2",
         [](SimUnitServices& p) { return p.assignCommand(7, 2); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"36 a command's value",
         [](SimUnitServices& p) { return p.setCommandValue(7, 1, 20); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"37 footswitch 2 momentary",
         [](SimUnitServices& p) { return p.setFootswitchMomentary(1, true); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"38 the global EQ",
         [](SimUnitServices& p) { return p.changeEq(2, number(3.0f)); },
         {{"Device_SettingChanged", From::Notify}}},
        {"39 the cursor",
         [=](SimUnitServices& p) { return p.moveCursor(hexamp, 1, 0, 1, 1); },
         {{"EditBuffer_OrvexCursorChange", From::Notify}}},
        {"40 the pedal",
         [](SimUnitServices& p) { return p.movePedal(2); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"41 footswitch 3 pressed",
         [](SimUnitServices& p) { return p.pressFootswitch(2); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"42 and 46 another snapshot",
         [](SimUnitServices& p) { return p.selectSnapshot(2); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"42 and 47 the same snapshot", [](SimUnitServices& p) { return p.selectSnapshot(2); }, {}},
        {"43 a snapshot renamed",
         [](SimUnitServices& p) { return p.renameSnapshot(1, "Bridge"); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"44 a snapshot copied",
         [](SimUnitServices& p) { return p.copySnapshot(0, 3); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"45 snapshots swapped",
         [](SimUnitServices& p) { return p.swapSnapshots(0, 1); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"1001 a knob",
         [=](SimUnitServices& p) { return p.turnKnob(grindle, 0, true, 0, 7.0f); },
         {{"EditBuffer_ParamChanged", From::Queue}}},
        {"1002 a block switched",
         [=](SimUnitServices& p) { return p.switchBlock(hexamp, false); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"1002 an input",
         [](SimUnitServices& p) { return p.selectInputOrOutput(0, 3); },
         {{"EditBuffer_ParamChanged", From::Notify}}},
        {"1003 a block added",
         [=](SimUnitServices& p) {
             // Segment 1 is path 0, where position 5 is still empty. The re-read of the
             // assignments follows the addition, so its did-change is the notice to wait for.
             return p.addBlock(1, 1, 5, std::uint32_t(KxOrvexDeviceBlockCode(7, "QS2_Tapeline", false)),
                               tapeline, 0xFFFFFFFF);
         },
         {{"EditBuffer_OrvexBlockAdded", From::Queue},
          {"EditBuffer_OrvexAssignmentsWillChange", From::Queue},
          {"EditBuffer_OrvexAssignmentsDidChange", From::Queue}}},
        {"1004 a block removed",
         [=](SimUnitServices& p) { return p.removeBlock(looper); },
         {{"EditBuffer_OrvexBlockRemoved", From::Queue}}},
        {"1005 a block moved",
         [=](SimUnitServices& p) { return p.moveBlock(grindle, 0, 0, 1); },
         {{"EditBuffer_OrvexSignalFlowWillChange", From::Notify},
          {"EditBuffer_OrvexSignalFlowDidChange", From::Queue}}},
        {"1000 another preset",
         [](SimUnitServices& p) { return p.selectPreset(0, 1); },
         {{"EditBuffer_PresetContentsWillChange", From::Notify},
          {"EditBuffer_DevicePresetChanged", From::Notify},
          {"EditBuffer_PresetContentsDidChange", From::Queue}}},
    };
    for (const PanelAction& action : actions) {
        SCOPED_TRACE(action.what);
        ASSERT_TRUE(action.act(panel()));
        // A row without notices passes null, which turns the wait into a plain pause.
        const std::vector<AppNote> notes = settle(action.notes.empty() ? nullptr : action.notes.back().name);
        for (const Expected& expected : action.notes) {
            EXPECT_NE(find(notes, expected.name), nullptr) << expected.name;
        }
        // The loop above finds what is missing; this one finds what is surplus or came from the
        // wrong thread. A name may come more than once, for instance when a snapshot change alters
        // several parameters.
        for (const AppNote& note : notes) {
            const auto expected = std::find_if(action.notes.begin(), action.notes.end(),
                                               [&](const Expected& e) { return note.name == e.name; });
            // This has to be an ASSERT because the next line dereferences the iterator.
            ASSERT_NE(expected, action.notes.end()) << "unexpected " << note.name;
            EXPECT_EQ(note.onQueue, expected->from == From::Queue) << note.name;
        }
        // Compared after each row, so that a difference is reported under the action that caused
        // it and is not carried unseen into the next.
        expectSameAsUnit();
    }
}

// Counts the notices of one name, for tests that need exactly one; find() stops at the first and
// would not show a second.
std::size_t countOf(const std::vector<AppNote>& notes, const char* name) {
    return std::size_t(
        std::count_if(notes.begin(), notes.end(), [name](const AppNote& note) { return note.name == name; }));
}

// More distinct parameter changes than the pool holds: the ones it cannot take are caught up by
// one re-read of the whole edit buffer.
TEST_F(DeviceEditTest, FortyKnobsTurnedAtOnceEndWithTheEditBufferTheUnits) {
    struct Knob {
        int blockId;
        std::uint32_t cabFlag;
        std::uint32_t index;
    };
    // The list has to hold different parameters, not one parameter many times, so that each takes
    // a place of its own in the pool: 8 x 3 for inputs and outputs, 2 x 2 for splits, 2 x 4 for
    // joins and 2 x 2 for two blocks, which is 24 + 4 + 8 + 4 = 40.
    std::vector<Knob> knobs;
    for (int io = 0; io < 8; ++io) {
        for (std::uint32_t index = 0; index < 3; ++index) {
            knobs.push_back({io, 0, index});
        }
    }
    for (int split = 8; split < 10; ++split) {
        knobs.push_back({split, 0, 0});
        knobs.push_back({split, 0, 1});
    }
    for (int join = 10; join < 12; ++join) {
        for (std::uint32_t index = 0; index < 4; ++index) {
            knobs.push_back({join, 0, index});
        }
    }
    for (int block : {unitBlockId(0, 0, 0), unitBlockId(0, 1, 1)}) {
        knobs.push_back({block, 0, 0});
        knobs.push_back({block, 0, 1});
    }
    // The test only means something when the pool overflows, so a change to the loops above that
    // shortens the list stops it here.
    ASSERT_EQ(knobs.size(), 40u);
    // One application first, so the burst gathers while the next one waits its turn.
    ASSERT_TRUE(panel().turnKnob(unitBlockId(0, 0, 0), 0, true, 0, 1.0f));
    // Polled every millisecond, not every ten, so that the burst starts soon after the first
    // application and falls into the wait before the next.
    for (int i = 0; i < 3000 && !seen("EditBuffer_ParamChanged"); ++i) {
        KxSleep(1);
    }
    // Takes away the notice of the first turn, so that what is counted below comes from the burst.
    m_app.take();
    // Every knob gets its own value, from 0.25 up to 10.0 for the fortieth, so a value stored
    // under the wrong parameter shows up. Quarter steps are exact in a float, so no rounding gets
    // into the comparison.
    float value = 0.25f;
    for (const Knob& knob : knobs) {
        ASSERT_TRUE(panel().turnKnob(knob.blockId, knob.cabFlag, true, knob.index, value)) << knob.blockId;
        value += 0.25f;
    }
    const std::vector<AppNote> notes = settle("EditBuffer_PresetContentsDidChange");
    expectSameAsUnit();
    // One pair for the whole burst: the changes that found no room share a single re-read and do
    // not each start one.
    EXPECT_EQ(countOf(notes, "EditBuffer_PresetContentsWillChange"), 1u);
    EXPECT_EQ(countOf(notes, "EditBuffer_PresetContentsDidChange"), 1u);
    const AppNote* did = find(notes, "EditBuffer_PresetContentsDidChange");
    ASSERT_NE(did, nullptr);
    EXPECT_TRUE(did->onQueue);
    EXPECT_EQ(did->payload.valueForKey("result").toInt32(), 0);
}

// A second block added while the first one's event still waits cannot be queued: a re-read
// brings it in.
TEST_F(DeviceEditTest, TwoBlocksAddedBehindASlowEventEndWithTheEditBufferTheUnits) {
    const int grindle = unitBlockId(0, 0, 0);
    // This turn is applied at once, and its notice marks the start of the wait that the next turn
    // has to sit out.
    ASSERT_TRUE(panel().turnKnob(grindle, 0, true, 0, 1.0f));
    for (int i = 0; i < 3000 && !seen("EditBuffer_ParamChanged"); ++i) {
        KxSleep(1);
    }
    m_app.take();
    // The next application waits 200 ms on the queue thread; both blocks arrive meanwhile.
    ASSERT_TRUE(panel().turnKnob(grindle, 0, true, 0, 2.0f));
    const std::uint32_t code = std::uint32_t(KxOrvexDeviceBlockCode(7, "QS2_Tapeline", false));
    // The first addition takes the place for a waiting event; the one after it finds that place
    // taken.
    ASSERT_TRUE(panel().addBlock(1, 1, 2, code, model("QS2_Tapeline"), 0xFFFFFFFF));
    ASSERT_TRUE(panel().addBlock(1, 1, 4, std::uint32_t(KxOrvexDeviceBlockCode(0, "QS2_Tweedle", false)),
                                 model("QS2_Tweedle"), 0xFFFFFFFF));
    const std::vector<AppNote> notes = settle("EditBuffer_PresetContentsDidChange");
    // The re-read comes once, and both blocks are there afterwards, whichever way each of them got
    // in.
    EXPECT_EQ(countOf(notes, "EditBuffer_PresetContentsWillChange"), 1u);
    EXPECT_EQ(countOf(notes, "EditBuffer_PresetContentsDidChange"), 1u);
    EXPECT_FALSE(editGroupAt(1, 0, 2).isEmpty());
    EXPECT_FALSE(editGroupAt(1, 0, 4).isEmpty());
    expectSameAsUnit();
}

// Returns a std::string of its own, so the result outlives the temporary KxString whose characters
// it is copied from.
std::string paramOf(const AppNote& note) {
    return note.payload.valueForKey("paramID").stringValue().c_str();
}

TEST_F(DeviceEditTest, ABlockMovedBetweenFootswitchesMovesTheCounts) {
    // blockCount() is indexed by number, with the footswitches in a row from kFootswitches on, so
    // adding 2 gives the third.
    const int footswitch1 = OrvexEditBufferContext::kFootswitches;
    const std::int32_t onFirst = m_context->blockCount(footswitch1);
    const std::int32_t onThird = m_context->blockCount(footswitch1 + 2);
    // The block moved below has to be on the first footswitch at the start, or the count could not
    // go down by one.
    ASSERT_GE(onFirst, 1);
    // The panel counts footswitches from 0 and "@fs_index" from 1: 2 goes in here and 3 is
    // reported below.
    ASSERT_TRUE(panel().assignFootswitch(2, unitBlockId(1, 1, 0)));
    const std::vector<AppNote> notes = settle("EditBuffer_ParamChanged");
    ASSERT_EQ(notes.size(), 1u);
    // For an assignment the paramID is the whole path of the member, DSP and group included, not
    // just its last part.
    const KxString member = KxString("dsp1.") + editGroupAt(1, 1, 0) + ".@fs_index";
    EXPECT_EQ(paramOf(notes[0]), member.c_str());
    EXPECT_EQ(notes[0].payload.valueForKey("value").toUInt32(), 3u);
    EXPECT_EQ(m_context->blockCount(footswitch1), onFirst - 1);
    EXPECT_EQ(m_context->blockCount(footswitch1 + 2), onThird + 1);
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, AControllerReportStoresOnlyWhatIsNew) {
    const int grindle = unitBlockId(0, 0, 0);
    // The path under which the controller is kept, in the form dsp0.block0.Gain; members such as
    // ".@max" are added to it.
    const std::string path = std::string("dsp0.") + editGroupAt(0, 0, 0).c_str() + ".Gain";
    // Only the maximum is new: only it is stored and reported.
    ASSERT_TRUE(panel().setControllerRange(grindle, 0, true, 0, number(0.0f), number(8.0f)));
    std::vector<AppNote> notes = settle("EditBuffer_ParamChanged");
    ASSERT_EQ(namesOf(notes), std::vector<std::string>{"EditBuffer_ParamChanged"});
    // The minimum was sent as well, but 0.0 is what the edit buffer already holds, so no ".@min"
    // notice may appear.
    EXPECT_EQ(paramOf(notes[0]), path + ".@max");
    EXPECT_EQ(editValue(-1, "controller", (path + ".@max").c_str()).toFloat(), 8.0f);
    expectSameAsUnit();

    // Nothing new: the application is told to refresh the parameter's view.
    ASSERT_TRUE(panel().setControllerRange(grindle, 0, true, 0, number(0.0f), number(8.0f)));
    notes = settle("Device_UIStateChanged");
    ASSERT_EQ(namesOf(notes), std::vector<std::string>{"Device_UIStateChanged"});
    EXPECT_EQ(notes[0].payload.valueForKey("object").stringValue(), KxString("controller-parameter"));
    EXPECT_EQ(notes[0].payload.valueForKey("attr").stringValue(), KxString("Gain"));

    // The tempo on MIDI CC 20 through input A: the same CC and range again is nothing new,
    // whatever width the edit buffer keeps the CC in.
    ASSERT_TRUE(panel().setGlobalControllerRange(0, 16, number(60.0f), number(180.0f)));
    notes = settle("Device_UIStateChanged");
    ASSERT_EQ(namesOf(notes), std::vector<std::string>{"Device_UIStateChanged"});
    EXPECT_EQ(notes[0].payload.valueForKey("attr").stringValue(), KxString("@tempo"));

    // Unassigned: gone from the controllers and from every snapshot.
    const std::int32_t controllers = m_context->blockCount(OrvexEditBufferContext::kControllers);
    // Shows that a snapshot holds the controller before it is unassigned; otherwise the null
    // checks in the loop below could pass without anything having been removed.
    ASSERT_FALSE(editValue(-1, "snapshot1", ("controllers." + path + ".@value").c_str()).isNull());
    // Controller 0 stands for none. The notice still carries the value 0, while the entry itself
    // is taken out and not stored with a 0.
    ASSERT_TRUE(panel().assignController(grindle, 0, true, 0, 0, 0));
    notes = settle("EditBuffer_ParamChanged");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(paramOf(notes[0]), path + ".@controller");
    EXPECT_EQ(notes[0].payload.valueForKey("value").toUInt32(), 0u);
    EXPECT_TRUE(editValue(-1, "controller", (path + ".@controller").c_str()).isNull());
    for (int snapshot = 0; snapshot < 8; ++snapshot) {
        const std::string group = "snapshot" + std::to_string(snapshot);
        // The key stops at the parameter, without ".@value", so the whole entry has to be gone and
        // not only its value.
        EXPECT_TRUE(editValue(-1, group.c_str(), ("controllers." + path).c_str()).isNull()) << group;
    }
    EXPECT_EQ(m_context->blockCount(OrvexEditBufferContext::kControllers), controllers - 1);
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, TheEditorsOwnSnapshotChangeIsReportedOnceAsItsOwn) {
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@current_snapshot", std::uint32_t(3)), 0);
    // Passing false makes settle() expect onDevice false on each notice, since the change was the
    // editor's. A second notice for the unit's confirmation would break the count of one.
    std::vector<AppNote> notes = settle("EditBuffer_ParamChanged", false);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(notes[0].onQueue);
    EXPECT_EQ(notes[0].payload.valueForKey("value").toUInt32(), 3u);
    EXPECT_EQ(editValue(-1, "global", "@current_snapshot").toUInt32(), 3u);
    expectSameAsUnit();
    // The next change made on the unit is the unit's again.
    ASSERT_TRUE(panel().selectSnapshot(4));
    // Back to the default of true: the mark that ties a report to the editor must not outlast the
    // editor's own change.
    notes = settle("EditBuffer_ParamChanged");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload.valueForKey("value").toUInt32(), 4u);
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, ACursorOnAnEmptyPositionHasNoGroup) {
    // DSP 1 ("AB"): segment 1 is path A, position 6 holds no block.
    ASSERT_TRUE(panel().moveCursor(-1, 1, 1, 1, 6));
    const std::vector<AppNote> notes = settle("EditBuffer_OrvexCursorChange");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(notes[0].onQueue);
    EXPECT_EQ(notes[0].payload.valueForKey("dsp").toUInt32(), 1u);
    EXPECT_EQ(notes[0].payload.valueForKey("groupID").stringValue(), KxString(""));
    EXPECT_EQ(notes[0].payload.valueForKey("path").toUInt32(), 0u);
    EXPECT_EQ(notes[0].payload.valueForKey("index").toUInt32(), 6u);
    // The cursor is also kept in the edit buffer's global group, and has to agree with the notice
    // there.
    EXPECT_EQ(editValue(-1, "global", "@cursor_group").stringValue(), KxString(""));
    EXPECT_EQ(editValue(-1, "global", "@cursor_position").toUInt32(), 6u);
}

TEST_F(DeviceEditTest, DuringASnapshotChangeTheSnapshotKeepsItsValues) {
    const int grindle = unitBlockId(0, 0, 0);
    // The value is held twice: as the block's own parameter and, under this key, in the current
    // snapshot. The test follows both copies.
    const std::string stored =
        std::string("controllers.dsp0.") + editGroupAt(0, 0, 0).c_str() + ".Gain.@value";
    const std::string snapshot =
        "snapshot" + std::to_string(editValue(-1, "global", "@current_snapshot").toUInt32());
    const float before = editValue(-1, snapshot.c_str(), stored.c_str()).toFloat();
    // The unit's reports between its snapshot change's beginning and end, as the Notify thread
    // hands them over.
    m_context->onSnapshotChangeBegins(0);
    ASSERT_TRUE(panel().turnKnob(grindle, 0, true, 0, before + 1.0f));
    settle("EditBuffer_ParamChanged");
    // Only the block's copy follows for now. If before is 5.0, the block reads 6.0 and the
    // snapshot still 5.0; after the change has ended, the next turn brings both to 7.0.
    EXPECT_EQ(editValue(0, editGroupAt(0, 0, 0).c_str(), "Gain").toFloat(), before + 1.0f);
    EXPECT_EQ(editValue(-1, snapshot.c_str(), stored.c_str()).toFloat(), before);
    // Code 47 ends it without a notice; the next value is the snapshot's again.
    m_context->onCurrentSnapshot(false, 0);
    ASSERT_TRUE(panel().turnKnob(grindle, 0, true, 0, before + 2.0f));
    settle("EditBuffer_ParamChanged");
    EXPECT_EQ(editValue(-1, snapshot.c_str(), stored.c_str()).toFloat(), before + 2.0f);
    // Compared only here, when the snapshot has taken the latest value too; in between, its copy
    // was held back on purpose.
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, ABlockThatOpensPathBBringsTheFlowAlong) {
    // DSP 1's only path-B block goes, which leaves it a single path; a block added on path B
    // opens it again, and the unit's notice of the new flow is dropped as the addition's echo.
    ASSERT_TRUE(panel().removeBlock(unitBlockId(1, 1, 0)));
    // The flow has to be read again before the block is added, so that the addition meets a single
    // path and the did-change taken here is not mistaken for a later one.
    settle("EditBuffer_OrvexSignalFlowDidChange");
    ASSERT_EQ(editValue(-1, "global", "@topology1").stringValue(), KxString("A"));
    // Segment 2 is path B, so the block is looked for at path 1, position 2.
    ASSERT_TRUE(panel().addBlock(1, 2, 2, std::uint32_t(KxOrvexDeviceBlockCode(7, "QS2_Tapeline", false)),
                                 model("QS2_Tapeline"), 0xFFFFFFFF));
    const std::vector<AppNote> notes = settle("EditBuffer_OrvexBlockAdded");
    EXPECT_NE(find(notes, "EditBuffer_OrvexBlockAdded"), nullptr);
    // The topology has to be right although the unit's own notice of it is dropped, so the
    // handling of the added block must have brought it in.
    EXPECT_EQ(editValue(-1, "global", "@topology1").stringValue(), KxString("AB"));
    EXPECT_FALSE(editGroupAt(1, 1, 2).isEmpty());
    expectSameAsUnit();
}

} // namespace

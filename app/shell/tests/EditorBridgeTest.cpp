/*
 * Drives an editor against a simulated unit and checks the order in which requests run, their
 * results arrive and notifications cross threads. Requests made on m_editor are queued and run one
 * after the other away from the GUI thread, and the next one starts only when the GUI thread has
 * taken the completion of the one before. A test therefore either withholds event processing to
 * look at a state in between, or calls waitIdle to let the queue drain. Notifications collect in
 * m_notes and other signals in m_log, whose take() also empties it. Connecting has already left a
 * note, so tests that count or index notes clear m_notes first.
 */
#include "app/shell/tests/EditorOnUnit.h"

#include "foundation/KxThreadPool.h"
#include "librarian/IKxEditorLibrarian.h"
#include "sim/floorunit/SimFrameLayer.h"

#include <QCoreApplication>
#include <QThread>

#include <gmock/gmock.h>

#include <algorithm>
#include <thread>

using ::testing::ElementsAre;

namespace {

// Scripts and the record of operations are both addressed by a channel and an opcode, so these
// values serve to choose a reply as well as to find a request afterwards.
constexpr std::uint16_t kLibrarianChannel = 2;
constexpr std::uint8_t kOpRenameSetlist = 3;
constexpr std::uint8_t kOpRenamePreset = 6;

// The library's and the unit's threads run on for that long while the GUI thread takes no
// events (virtual time: nothing real passes). The worker is off the clock while its event loop
// waits, and its wake-up by a posted request is not seen by the clock: until it has taken up the
// request, virtual time could pass without it. So the time counts from when the unit saw the
// request (the bus carries it only as time moves, so the wait steps virtual time).
void libraryRunsAlone(EditorTestMachine& machine, std::size_t requestsBefore, int ms) {
    // Limits the wait to 60000 steps of virtual time. If the unit never sees a request the helper
    // still returns without failing, and the expectations of the calling test have to show it.
    constexpr int kTakeUpBoundMs = 60000;
    for (int waited = 0; waited < kTakeUpBoundMs && machine.requestCount() == requestsBefore; ++waited) {
        KxSleep(1);
    }
    KxSleep(ms);
}

// The kind is captured by value because the script is kept by the frame layer and runs long after
// this function has returned. Each request gets a fresh answer in which only the kind is set.
SimFrameLayer::Script reply(SimFrameLayer::Reply::Kind kind) {
    return [kind](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply answer;
        answer.kind = kind;
        return answer;
    };
}

// Looks only at operations from position from onwards. Take that position from requestCount()
// before the action under test, or earlier traffic with the same opcode would count as a hit.
bool sawOp(EditorTestMachine& machine, std::size_t from, int channel, int opcode) {
    const auto ops = machine.opsSince(from);
    return std::find(ops.begin(), ops.end(), std::make_pair(channel, opcode)) != ops.end();
}

using EditorBridge = EditorOnUnit;

TEST_F(EditorBridge, TheSecondRequestStartsOnlyAfterTheFirstsCompletionReachedTheGuiThread) {
    // Has to be read before the first request is posted. Read later, it could already include that
    // request, and libraryRunsAlone would step through its whole bound waiting for another one.
    const std::size_t requestsBefore = m_machine->requestCount();
    m_editor->renamePreset(0, 0, "First");
    m_editor->renamePreset(0, 1, "Second");
    EXPECT_TRUE(m_editor->busy());
    EXPECT_EQ(m_editor->queuedRequests(), 2);
    libraryRunsAlone(*m_machine, requestsBefore, 3000);
    // The unit already has the first name, but its completion still waits for the GUI thread. The
    // count therefore stays at 2 instead of falling to 1, and the second slot keeps its old name
    // although 3000 ms of virtual time have passed.
    EXPECT_THAT(presetNames(0, 2), ElementsAre("First", "New Preset"));
    EXPECT_EQ(m_editor->queuedRequests(), 2);
    ASSERT_TRUE(waitIdle());
    EXPECT_THAT(presetNames(0, 2), ElementsAre("First", "Second"));
    EXPECT_EQ(m_editor->queuedRequests(), 0);
    EXPECT_THAT(m_log.take(), ElementsAre());
}

TEST_F(EditorBridge, ARefusedRequestMidQueueLetsTheNextRunAndItsErrorComesAfterwards) {
    // The script has to be in place before the requests are queued, since the worker may send them
    // at once. It answers setlist renames only, so the preset renames on both sides succeed
    // normally.
    m_machine->unit().frames().setScript(kLibrarianChannel, kOpRenameSetlist,
                                         reply(SimFrameLayer::Reply::Kind::Refuse));
    // Starts at -1, a value no queue length can have, so an error that never arrives is told apart
    // from one that arrives with an empty queue.
    int queuedAtError = -1;
    int32_t code = 0;
    QObject::connect(m_editor.get(), &Editor::error, m_editor.get(), [&](int32_t errorCode, QString) {
        queuedAtError = m_editor->queuedRequests();
        code = errorCode;
    });
    m_editor->renamePreset(0, 0, "A");
    m_editor->renameSetlist(1, "Refused");
    m_editor->renamePreset(0, 1, "B");
    ASSERT_TRUE(waitIdle());
    // The queue had moved on to the third request when the error reached its receivers.
    EXPECT_EQ(queuedAtError, 1);
    EXPECT_LT(code, 0);
    // The expected text is built from the code the signal delivered, so the test fixes the sign of
    // the code and the message but not the exact number. Being the only entry, it also shows that
    // the two successful renames log nothing.
    EXPECT_THAT(m_log.take(), ElementsAre("error " + std::to_string(code) + " Can not rename setlist."));
    EXPECT_THAT(presetNames(0, 2), ElementsAre("A", "B"));
    EXPECT_EQ(m_machine->unit().services().state().setlists[1].name, "SETLIST 2");
}

TEST_F(EditorBridge, ClearPresetsPutsTheResourcesDefaultPresetIntoTheSlots) {
    KxString defaultName;
    // The name is read from the resource file itself, so the test holds whatever that preset is
    // called. A failure ends the test here, before an empty name could be compared.
    ASSERT_EQ(m_editor->librarian()->getObjectName(
                  KxString(("file://" + m_machine->resources() + "default_preset.vxp").c_str()), defaultName),
              0);
    m_editor->renamePreset(2, 1, "Keep me not");
    m_editor->renamePreset(2, 2, "Keep me");
    ASSERT_TRUE(waitIdle());
    // The position of a flag is the slot it stands for, and the list may be shorter than the
    // setlist. Slot 0 is false and stays, slot 1 is true and is cleared, and slot 2 lies past the
    // end and keeps its name. One set flag gives one progress signal, with the value 1.
    m_editor->clearPresets(2, {false, true});
    ASSERT_TRUE(waitIdle());
    EXPECT_THAT(presetNames(2, 3), ElementsAre("New Preset", defaultName.c_str(), "Keep me"));
    EXPECT_THAT(m_log.take(), ElementsAre("presetOperationStarted", "presetOperationProgressChanged 1",
                                          "presetOperationFinished"));
}

TEST_F(EditorBridge, RequestIRNameIsOneSlotOfRequestIRNames) {
    putIR(5, "Hall");
    m_editor->requestIRName(5);
    m_editor->requestIRName(6);
    ASSERT_TRUE(waitIdle());
    // take() empties the log, so the comparison below sees only what the range requests added.
    const std::vector<std::string> singleLog = m_log.take();
    // The end of the range is exclusive: 5 to 6 asks for slot 5 alone. Slot 6 was never filled and
    // is reported as <EMPTY> instead of being left out.
    m_editor->requestIRNames(5, 6);
    m_editor->requestIRNames(6, 7);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(m_log.take(), singleLog);
    EXPECT_THAT(singleLog, ElementsAre("irName 5 Hall", "irName 6 <EMPTY>"));
}

TEST_F(EditorBridge, ConnectArrivesWithABareInteger) {
    const auto connect = std::find_if(m_notes.begin(), m_notes.end(),
                                      [](const ReceivedNote& note) { return note.name == "EdLib_Connect"; });
    // Ends the test if the note is missing, because the checks below dereference the iterator.
    ASSERT_NE(connect, m_notes.end());
    EXPECT_FALSE(connect->isMap);
    // A payload that is no dictionary travels in info and leaves the map empty. The type is
    // checked as well as the value, since toInt() would also give 0 for an invalid variant.
    EXPECT_EQ(connect->info.userType(), int(QMetaType::Int));
    EXPECT_EQ(connect->info.toInt(), 0);
    EXPECT_TRUE(connect->map.isEmpty());
    EXPECT_TRUE(connect->onGuiThread);
}

TEST_F(EditorBridge, PayloadsPostedFromAnotherThreadArriveOnTheGuiThreadInOrder) {
    m_notes.clear();
    constexpr int kNumbered = 200;
    // The payloads are locals of this thread and are gone once it is joined, before the GUI thread
    // takes any event. What arrives later can be right only if the values were taken over during
    // the call.
    std::thread poster([this] {
        KxVariant empty;
        empty.setToDictionary();
        m_editor->handleEdLibNotification("Test_Empty", &empty, nullptr);
        const KxVariant text("text");
        m_editor->handleEdLibNotification("Test_String", &text, nullptr);
        KxVariant partly;
        partly.setToDictionary();
        partly.valueForKey("a") = KxVariant(std::int32_t(1));
        // The 16-bit integer does not convert, and the conversion ends there: "a" is kept, while
        // "c" is lost although a bool would convert. The note then has isMap false but still
        // carries the one entry.
        partly.valueForKey("b") = KxVariant(std::int16_t(2));
        partly.valueForKey("c") = KxVariant(true);
        m_editor->handleEdLibNotification("Test_Int16", &partly, nullptr);
        KxVariant bytes;
        bytes.setToBuffer();
        bytes.setBufferData("xy", 2);
        m_editor->handleEdLibNotification("Test_Buffer", &bytes, nullptr);
        m_editor->handleEdLibNotification("Test_None", nullptr, nullptr);
        for (int i = 0; i < kNumbered; ++i) {
            const KxVariant index{std::int32_t(i)};
            m_editor->handleEdLibNotification("Test_Order", &index, nullptr);
        }
    });
    poster.join();
    ASSERT_TRUE(processEventsUntil([this] { return m_notes.size() >= std::size_t(5 + kNumbered); }));
    // The wait ends at 205 or more notes, five single ones and 200 numbered ones. The exact count
    // shows that nothing was delivered twice and makes the fixed indices below valid.
    ASSERT_EQ(m_notes.size(), std::size_t(5 + kNumbered));
    EXPECT_EQ(m_notes[0].name, "Test_Empty");
    // An empty dictionary and a missing payload both bring an empty map. Only isMap tells them
    // apart: true here, false for Test_None.
    EXPECT_TRUE(m_notes[0].isMap);
    EXPECT_FALSE(m_notes[0].info.isValid());
    EXPECT_TRUE(m_notes[0].map.isEmpty());
    EXPECT_EQ(m_notes[1].name, "Test_String");
    EXPECT_FALSE(m_notes[1].isMap);
    EXPECT_EQ(m_notes[1].info, QVariant(QString("text")));
    EXPECT_EQ(m_notes[2].name, "Test_Int16");
    EXPECT_FALSE(m_notes[2].isMap);
    EXPECT_FALSE(m_notes[2].info.isValid());
    EXPECT_EQ(m_notes[2].map, (QMap<QVariant, QVariant>{{QVariant(QString("a")), QVariant(1)}}));
    EXPECT_EQ(m_notes[3].name, "Test_Buffer");
    EXPECT_FALSE(m_notes[3].isMap);
    EXPECT_FALSE(m_notes[3].info.isValid());
    EXPECT_EQ(m_notes[4].name, "Test_None");
    EXPECT_FALSE(m_notes[4].isMap);
    for (int i = 0; i < kNumbered; ++i) {
        const ReceivedNote& note = m_notes[std::size_t(5 + i)];
        EXPECT_EQ(note.info.toInt(), i);
    }
    for (const ReceivedNote& note : m_notes) {
        EXPECT_TRUE(note.onGuiThread) << note.name.toStdString();
    }
}

// Every receiver sees the notifications of two posting threads in one order, each thread's in
// its own order and with its own values, also a receiver that lives outside the GUI thread.
TEST_F(EditorBridge, NotificationsOfTwoThreadsReachEveryReceiverInOneOrder) {
    constexpr int kEach = 300;
    // Reduces a note to the thread that posted it and its running number, which is enough to
    // compare whole sequences between receivers.
    struct Seen {
        int thread;
        int index;
        bool operator==(const Seen& other) const { return thread == other.thread && index == other.index; }
    };
    const auto seenOf = [](const QMap<QVariant, QVariant>& map) {
        return Seen{map.value(QStringLiteral("groupID")).toString() == "block1" ? 1 : 0,
                    map.value(QStringLiteral("value")).toInt()};
    };
    QObject guiReceiver;
    std::vector<Seen> onGui;
    QObject::connect(m_editor.get(), &Editor::edLibNotification, &guiReceiver,
                     [&](QString name, bool, QVariant, QMap<QVariant, QVariant> map) {
                         if (name == "Test_Param") {
                             onGui.push_back(seenOf(map));
                         }
                     });
    QThread otherThread;
    otherThread.start();
    QObject otherReceiver;
    // Qt chooses between a direct and a queued call by the thread the receiver lives in at the
    // time of the signal, so the move has to come before anything is posted.
    otherReceiver.moveToThread(&otherThread);
    std::vector<Seen> onOther;
    // This flag and onOther are written on the other thread without a lock. The test may read them
    // only after that thread has ended.
    bool otherOnItsThread = true;
    QObject::connect(m_editor.get(), &Editor::edLibNotification, &otherReceiver,
                     [&](QString name, bool, QVariant, QMap<QVariant, QVariant> map) {
                         if (name == "Test_Param") {
                             otherOnItsThread = otherOnItsThread && QThread::currentThread() == &otherThread;
                             onOther.push_back(seenOf(map));
                         }
                     });
    m_notes.clear();
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                KxVariant payload;
                payload.setToDictionary();
                payload.valueForKey("groupID") = KxVariant(t == 1 ? "block1" : "block0");
                payload.valueForKey("paramID") = KxVariant("gain");
                payload.valueForKey("dsp") = KxVariant(std::int32_t(0));
                payload.valueForKey("onDevice") = KxVariant(true);
                payload.valueForKey("value") = KxVariant(std::int32_t(i));
                m_editor->handleEdLibNotification("Test_Param", &payload, nullptr);
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(processEventsUntil([&] { return onGui.size() >= std::size_t(2 * kEach); }));
    // Runs on the other thread after everything posted to it before.
    QMetaObject::invokeMethod(
        &otherReceiver, [] {}, Qt::BlockingQueuedConnection);
    // quit() only asks the event loop to end and wait() blocks until the thread has finished. From
    // then on onOther can be read here, and otherReceiver can be destroyed without its thread
    // running.
    otherThread.quit();
    otherThread.wait();
    std::vector<Seen> recorded;
    for (const ReceivedNote& note : m_notes) {
        if (note.name == "Test_Param") {
            EXPECT_TRUE(note.isMap);
            EXPECT_EQ(note.map.size(), 5);
            EXPECT_EQ(note.map.value(QStringLiteral("paramID")), QVariant(QStringLiteral("gain")));
            recorded.push_back(seenOf(note.map));
        }
    }
    ASSERT_EQ(recorded.size(), std::size_t(2 * kEach));
    // The order in which the two threads interleave is free, so no fixed sequence is expected. The
    // receivers are compared with what the fixture recorded instead.
    EXPECT_TRUE(onGui == recorded);
    EXPECT_TRUE(onOther == recorded);
    EXPECT_TRUE(otherOnItsThread);
    // Holds the next number expected from each thread. If the notes begin with 0/0, 1/0, 0/1 the
    // counters stand at {2, 1} afterwards, and a lost, repeated or swapped note of either thread
    // breaks its own count.
    int next[2] = {0, 0};
    for (const Seen& seen : recorded) {
        EXPECT_EQ(seen.index, next[seen.thread]++) << "thread " << seen.thread;
    }
}

TEST_F(EditorBridge, AHandOffOnTheGuiThreadArrivesBeforeItReturns) {
    m_notes.clear();
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("index") = KxVariant(std::int32_t(4));
    m_editor->handleEdLibNotification("Test_Here", &payload, nullptr);
    // No events have been processed since the call, so the note can only have been delivered
    // inside it.
    ASSERT_EQ(m_notes.size(), std::size_t(1));
    EXPECT_EQ(m_notes[0].name, "Test_Here");
    EXPECT_EQ(m_notes[0].map, (QMap<QVariant, QVariant>{{QVariant(QString("index")), QVariant(4)}}));
    // Gives a second, queued copy of the same note the chance to turn up.
    processEventsFor(50);
    EXPECT_EQ(m_notes.size(), std::size_t(1));
}

TEST_F(EditorBridge, DestroyingTheBridgeDropsTheQueuedRequestsUnrun) {
    // This request may already be running when the editor goes, so the checks below look at
    // renames queued behind it. These cannot start, because the GUI thread takes no completion in
    // between.
    m_editor->requestIRNames(0, 1);
    m_editor->renamePreset(0, 1, "Never");
    m_editor->renameSetlist(0, "Never");
    m_editor->moveIR(0, 3);
    destroyEditor();
    // The state is read from the unit, which outlives the editor.
    const SimUnitState state = m_machine->unit().services().state();
    EXPECT_EQ(state.setlists[0].presets[1].name, "New Preset");
    EXPECT_EQ(state.setlists[0].name, "SETLIST 1");
}

TEST_F(EditorBridge, DestroyingTheBridgeWaitsForARequestThatAwaitsALateReply) {
    // With this kind the rename stays unanswered, which keeps the worker inside the request while
    // the editor is destroyed.
    m_machine->unit().frames().setScript(kLibrarianChannel, kOpRenamePreset,
                                         reply(SimFrameLayer::Reply::Kind::None));
    const std::size_t before = m_machine->requestCount();
    m_editor->renamePreset(0, 0, "Late");
    m_editor->renamePreset(0, 1, "Dropped");
    // Without this wait the editor could be destroyed before the first rename was sent, and no
    // request would be pending.
    ASSERT_TRUE(
        processEventsUntil([&] { return sawOp(*m_machine, before, kLibrarianChannel, kOpRenamePreset); }));
    // The destructor returns only once the unanswered request has run into the librarian's
    // time-out; the librarian is shut down after that, so nothing runs on a destroyed one.
    destroyEditor();
    // Exactly one rename may have gone out: the first was not sent again after its time-out, and
    // the second was dropped from the queue.
    const auto ops = m_machine->opsSince(before);
    EXPECT_EQ(
        std::count(ops.begin(), ops.end(), std::make_pair(int(kLibrarianChannel), int(kOpRenamePreset))), 1);
    EXPECT_EQ(m_machine->unit().services().state().setlists[0].presets[1].name, "New Preset");
}

TEST_F(EditorBridge, EveryNotificationOfTheUnitsTrafficArrivesAsAWholeMap) {
    m_editor->renamePreset(0, 3, "Renamed");
    m_editor->renameSetlist(2, "Gig");
    m_editor->movePreset(0, 3, 5);
    putIR(4, "Plate");
    m_editor->renameIR(4, "Spring");
    // The fifth flag stands for slot 4, the one filled and renamed just before, so the rename has
    // to be queued ahead of the clearing.
    m_editor->clearIRs({false, false, false, false, true});
    m_editor->loadEditBufferFrom(1, 2);
    // The calls below go to the librarian and the unit directly and bypass the queue, so it has to
    // be empty for the steps to happen in this order.
    ASSERT_TRUE(waitIdle());
    m_editor->setUILockout(true);
    m_editor->setUILockout(false);
    ASSERT_GE(m_editor->librarian()->setDeviceSetting(KxVariant("EQLowGain"), KxVariant(3.0f)), 0);
    // This change and the rename below start at the unit and not in the editor, so they cover
    // notifications that no request of the editor caused.
    ASSERT_TRUE(m_machine->unit().services().selectPreset(2, 3));
    ASSERT_TRUE(waitForNote("EditBuffer_PresetContentsDidChange"));
    ASSERT_TRUE(m_machine->unit().services().renamePreset(3, 0, "Panel"));
    ASSERT_TRUE(waitForNote("Librarian_OrvexPresetRenamed"));
    m_editor->librarian()->disconnect();
    ASSERT_TRUE(waitForNote("EdLib_Disconnect"));
    processEventsFor(500);
    std::vector<std::string> names;
    for (const ReceivedNote& note : m_notes) {
        EXPECT_TRUE(note.onGuiThread);
        // The connect note is left out because its payload is a bare integer and not a dictionary.
        if (note.name != "EdLib_Connect") {
            EXPECT_TRUE(note.isMap) << note.name.toStdString();
            names.push_back(note.name.toStdString());
        }
    }
    // The loop above would also pass if hardly anything had arrived. This list makes sure that the
    // steps really produced their notifications.
    for (const char* expected :
         {"Librarian_OrvexPresetRenamed", "Librarian_OrvexSetlistRenamed", "Librarian_OrvexPresetMoved",
          "Librarian_OrvexIRRenamed", "Librarian_OrvexIRDeleted", "EditBuffer_PresetContentsWillChange",
          "EditBuffer_PresetContentsDidChange", "Device_SettingChanged", "EdLib_Disconnect"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
}

} // namespace

// The librarian against the simulated unit through the whole stack, on virtual time: the
// handshake chain as the unit records it, the ways a connection ends, offline connections and
// the forwarding of what the contexts post.

#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/tests/LibrarianTestRig.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

namespace {

using ::testing::ElementsAre;

// Takes a librarian through connecting, losing the connection, staying offline and being refused.
// A test attaches the simulated unit, connects, and reads the outcome in three places: the return
// code, the notes recorded by the application, and the requests the unit recorded. Most tests
// empty the recorder with take() before the step they check, so that note counts belong to that
// step alone.
class LibrarianTest : public LibrarianFixture {
protected:
    // Sleeps on the platform clock until a note of that name came; false after 30 s.
    bool waitForNote(const char* name) {
        for (int i = 0; i < 3000; ++i) {
            // names() leaves the notes in the recorder, so the caller can still take() them once
            // the wait is over.
            const std::vector<std::string> names = m_app.names();
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                return true;
            }
            KxSleep(10);
        }
        return false;
    }

    // The pointers refer into the caller's vector, so that vector must outlive the result and stay
    // unchanged.
    static std::vector<const AppNote*> named(const std::vector<AppNote>& notes, const char* name) {
        std::vector<const AppNote*> found;
        for (const AppNote& note : notes) {
            if (note.name == name) {
                found.push_back(&note);
            }
        }
        return found;
    }

    // The offline edit buffer answers a reset with -8003 in its DidChange.
    void expectOfflineReset() {
        m_app.take();
        // The call itself returns 0 although the reset fails; the failure shows up solely in the
        // second note.
        EXPECT_EQ(m_librarian->resetEditBuffer(), 0);
        const std::vector<AppNote> notes = m_app.take();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[1].name, "EditBuffer_PresetContentsDidChange");
        EXPECT_EQ(notes[1].payload.valueForKey("result").toInt32(), -8003);
        EXPECT_FALSE(notes[1].payload.valueForKey("onDevice").toBool());
    }
};

TEST_F(LibrarianTest, FromAttachToConnectTheUnitSeesTheHandshakeChain) {
    const DEVHANDLE handle = activate();
    // Selected before the connect, so the locator checked further down has to come from the unit's
    // own state.
    ASSERT_TRUE(unit().services().selectPreset(2, 5));
    // Counted after the activation and the selection, so their traffic stays out of the
    // comparison.
    const std::size_t before = requestCount();
    ASSERT_EQ(connectDevice(handle), 0);
    // Order and count both matter here: one op 76, twelve op 24 reads for ids 34 to 44 and 73,
    // then 79, 23 and 254.
    EXPECT_THAT(requestsSince(before),
                ElementsAre("op 76 {}", "op 24 {118: 34}", "op 24 {118: 35}", "op 24 {118: 36}",
                            "op 24 {118: 37}", "op 24 {118: 38}", "op 24 {118: 39}", "op 24 {118: 40}",
                            "op 24 {118: 41}", "op 24 {118: 42}", "op 24 {118: 43}", "op 24 {118: 44}",
                            "op 24 {118: 73}", "op 79 nil", "op 23 nil", "op 254 {}"));
    const std::vector<AppNote> notes = m_app.take();
    // At least three notes must exist before the index size() - 2 is used. The last two are fixed:
    // the DidChange of the edit buffer, then the connect result.
    ASSERT_GE(notes.size(), 3u);
    const AppNote& did = notes[notes.size() - 2];
    EXPECT_EQ(did.name, "EditBuffer_PresetContentsDidChange");
    EXPECT_EQ(did.payload.valueForKey("result").toInt32(), 0);
    EXPECT_TRUE(did.payload.valueForKey("onDevice").toBool());
    EXPECT_EQ(notes.back().name, "EdLib_Connect");
    // The connect note carries a plain integer as its payload, not a dictionary with a "result"
    // key.
    EXPECT_EQ(bareInt(notes.back()), 0);
    EXPECT_TRUE(m_librarian->isConnected());
    EXPECT_EQ(m_librarian->editBufferLocator(), KxString("kxdevice://0x00210001:2162689/preset/2/5"));
    EXPECT_FALSE(unit().services().frontPanelLocked());
    // The unit's edit buffer: the default preset's blocks with the unit's block ids.
    const std::shared_ptr<OrvexEditBufferContext> context = m_librarian->currentContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->udid(), KxString("2162689"));
    const std::map<std::string, std::int32_t> ids = context->blockIds(0);
    EXPECT_EQ(ids.at("inputA"), 0);
    EXPECT_EQ(ids.at("split"), 8);
    KxString locator;
    EXPECT_EQ(m_librarian->currentPresetLocator(locator), 0);
    EXPECT_EQ(locator, KxString("kxdevice://0x00210001:2162689/preset/2/5"));
    bool valid = false;
    // Entry 13 is the bypass: the fresh unit's EQ is on.
    EXPECT_EQ(m_librarian->eqCacheEntry(13, &valid).toBool(), false);
    EXPECT_TRUE(valid);
    m_librarian->pellaneCacheEntry(0, &valid);
    EXPECT_TRUE(valid);
}

TEST_F(LibrarianTest, EveryEndOfAConnectionReachesTheApplicationOnce) {
    // The expected payload of a disconnect note. A service of -1 means the note must have no
    // "service" key, so its payload holds one entry; otherwise it holds two.
    struct Case {
        const char* name;
        std::function<void(LibrarianTest&)> end;
        std::int32_t event;
        std::int32_t service;
    };
    const Case cases[] = {
        {"disconnect", [](LibrarianTest& t) { EXPECT_EQ(t.m_librarian->disconnect(), 1); }, 0, -1},
        {"close: the librarian endpoint sends FIN",
         [](LibrarianTest& t) { t.unit().bus().sendFin(SimFloorUnitBus::kLibrarianEndpoint); }, 2, -1},
        {"abort: the editor endpoint falls silent",
         [](LibrarianTest& t) { t.unit().bus().setEndpointSilent(SimFloorUnitBus::kEditorEndpoint, true); },
         1, 0},
    };
    const DEVHANDLE handle = activate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(connectDevice(handle), 0);
        // Drops the notes of the connect, so the count below concerns this ending alone.
        m_app.take();
        c.end(*this);
        ASSERT_TRUE(waitForNote("EdLib_Disconnect"));
        // Gives a second disconnect note the chance to arrive; without it the check for exactly
        // one could pass too early.
        settleThreads();
        const std::vector<AppNote> notes = m_app.take();
        const std::vector<const AppNote*> ends = named(notes, "EdLib_Disconnect");
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0]->payload.valueForKey("event").toInt32(), c.event);
        EXPECT_EQ(ends[0]->payload.count(), c.service < 0 ? 1 : 2);
        if (c.service >= 0) {
            EXPECT_EQ(ends[0]->payload.valueForKey("service").toInt32(), c.service);
        }
        EXPECT_FALSE(m_librarian->isConnected());
        expectOfflineReset();
        // The center opens the unit anew for the next case; a silent endpoint stays silent, so that
        // case comes last.
        if (&c != &cases[2]) {
            // Activating handle 0 first drops the current device, so that the second call opens
            // the unit again.
            m_center->setActiveDevice(0u, false);
            ASSERT_EQ(m_center->setActiveDevice(handle, false), 0);
        }
    }
}

TEST_F(LibrarianTest, TheSameUdidComesBackToItsContext) {
    const DEVHANDLE handle = activate();
    ASSERT_EQ(connectDevice(handle), 0);
    const std::shared_ptr<OrvexEditBufferContext> first = m_librarian->currentContext();
    // The flag serves as a marker: it is still set after the disconnect, which shows that the
    // context outlives its connection.
    m_librarian->setEditBufferModified(true);
    m_librarian->disconnect();
    ASSERT_TRUE(waitForNote("EdLib_Disconnect"));
    EXPECT_TRUE(m_librarian->isEditBufferModified());
    m_app.take();
    ASSERT_EQ(connectDevice(handle), 0);
    // Compares the pointers, so a new context with equal contents would fail.
    EXPECT_EQ(m_librarian->currentContext(), first);
    EXPECT_TRUE(m_librarian->isConnected());
}

TEST_F(LibrarianTest, ConnectionsThatStayOfflineOrAreRefused) {
    const DEVHANDLE handle = activate();
    KxDevice* device = m_center->deviceForHandle(handle);
    // The order is editor, librarian, notification. The last argument of connect says how many of
    // these entries are passed.
    IDevicePort* ports[3] = {m_center->getDevicePort(handle, kEditorMode),
                             m_center->getDevicePort(handle, kLibrarianMode),
                             m_center->getDevicePort(handle, kOrvexNotificationMode)};
    const std::int32_t options[3] = {0, 0, 0};
    const std::size_t before = requestCount();

    // Two of the three ports and an empty udid: the connect reports success but stays offline. The
    // udid is then made from the id as eight hex digits, so 0x2100 gives "00002100".
    EXPECT_EQ(m_librarian->connect("", 0x2100, 0x2000000, options, ports, 2), 0);
    std::vector<AppNote> notes = m_app.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(bareInt(notes[0]), 0);
    EXPECT_FALSE(m_librarian->isConnected());
    EXPECT_EQ(m_librarian->currentUdid(), KxString("00002100"));
    expectOfflineReset();

    // This refusal differs from the offline case: it returns -8004 and posts no note. The request
    // count taken at the start covers both attempts, so neither of them reached the unit.
    EXPECT_EQ(m_librarian->connect("x", device->midiId(), 0x17FFFFF, options, ports, 3), -8004);
    EXPECT_TRUE(m_app.take().empty());
    EXPECT_EQ(requestsSince(before).size(), 0u);
}

TEST_F(LibrarianTest, AnEditorPortThatCannotOpenRefusesConnectsUntilDisconnect) {
    const std::vector<DEVHANDLE> handles = {activate()};
    // The Editor port opens anew for the service and the unit answers its handshake short.
    m_center->getDevicePort(handles[0], kEditorMode)->close();
    unit().setReplyFault(SimFloorUnitBus::kEditorEndpoint, SimFloorUnit::ReplyFault::ShortHeader);
    // The exact code is not fixed, just that it is negative; the note must carry the same value.
    const std::int32_t failed = connectDevice(handles[0]);
    EXPECT_LT(failed, 0);
    std::vector<AppNote> notes = m_app.take();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().name, "EdLib_Connect");
    EXPECT_EQ(bareInt(notes.back()), failed);
    // After the failed open, a further connect gets -8001 and one note with that code, until
    // disconnect clears the state.
    EXPECT_EQ(connectDevice(handles[0]), -8001);
    notes = m_app.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(bareInt(notes[0]), -8001);
    m_librarian->disconnect();
    ASSERT_TRUE(waitForNote("EdLib_Disconnect"));
    unit().setReplyFault(SimFloorUnitBus::kEditorEndpoint, SimFloorUnit::ReplyFault::None);
    m_app.take();
    // Checks that the -8001 refusal is gone once disconnect has run; the result of this connect is
    // otherwise left open.
    EXPECT_NE(connectDevice(handles[0]), -8001);
}

TEST_F(LibrarianTest, OnlyTheCurrentContextsNewsReachesTheApplication) {
    const DEVHANDLE handle = activate();
    ASSERT_EQ(connectDevice(handle), 0);
    // Holding the pointer keeps the first context usable after another one has become current.
    const std::shared_ptr<OrvexEditBufferContext> earlier = m_librarian->currentContext();
    m_librarian->disconnect();
    ASSERT_TRUE(waitForNote("EdLib_Disconnect"));
    const std::int32_t options[3] = {0, 0, 0};
    // Another udid with no ports gives an offline connection, which is enough to make a different
    // context current.
    ASSERT_EQ(m_librarian->connect("other", 0x2100, 0x2000000, options, nullptr, 0), 0);
    m_app.take();
    // Three posts follow and two notes are expected: this one, from the context that is no longer
    // current, must not get through.
    earlier->postParamChanged(false, 0, "block0", "Gain", KxVariant(0.5f));
    m_librarian->currentContext()->postParamChanged(false, 0, "block1", "Level", KxVariant(0.25f));
    KxVariant setting;
    setting.setToDictionary();
    // Posted straight to the notification center and tied to no context, so it is forwarded
    // whichever context is current.
    m_librarian->notificationCenter()->postNotification("Device_SettingChanged", nullptr, &setting, false);
    const std::vector<AppNote> notes = m_app.take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].payload.valueForKey("groupID").stringValue(), KxString("block1"));
    EXPECT_EQ(notes[1].name, "Device_SettingChanged");
}

TEST_F(LibrarianTest, TheFactoryAndASecondInitializeChangeNothing) {
    EXPECT_EQ(KxCreateEditorLibrarian(0), nullptr);
    EXPECT_EQ(KxCreateEditorLibrarian(2), nullptr);
    // The factory hands out the existing librarian for 1, not a new one; 0 and 2 give null.
    EXPECT_EQ(KxCreateEditorLibrarian(1), m_librarian);
    // A repeated initialize still returns 0. If it registered the forwarding again, the single
    // post below would reach the application twice.
    EXPECT_EQ(m_librarian->initialize("elsewhere"), 0);
    KxVariant payload;
    payload.setToDictionary();
    m_librarian->notificationCenter()->postNotification("Librarian_OrvexIRDeleted", nullptr, &payload, false);
    EXPECT_EQ(m_app.take().size(), 1u);
    // The udid before a first connect, held by a context that already exists and whose last result
    // is 0.
    EXPECT_EQ(m_librarian->currentUdid(), KxString("OFFLINE"));
    EXPECT_EQ(m_librarian->currentContext()->lastResult(), 0);

    // A separate librarian that was never initialized: connect fails with -8000, yet its delegate
    // still gets the result, and shutdown returns 0.
    OrvexEditorLibrarian fresh;
    AppRecorder app;
    fresh.setNotificationDelegate(&app, nullptr);
    const std::int32_t options[3] = {0, 0, 0};
    EXPECT_EQ(fresh.connect("x", 0x2100, 0x2000000, options, nullptr, 0), -8000);
    const std::vector<AppNote> notes = app.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(bareInt(notes[0]), -8000);
    EXPECT_EQ(fresh.shutdown(), 0);
}

} // namespace

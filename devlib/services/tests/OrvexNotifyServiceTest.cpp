/*
 * Runs OrvexNotifyService against a simulated unit and checks which delegate callback each
 * notification code ends in. The tests send notifications from the unit's side, and a recording
 * delegate logs the resulting callbacks in order of arrival. The fixture then hands back the log
 * of one delivery at a time, so an empty list means that the service swallowed the notification.
 * The tests cover the routing table, the refinement of code 23, ignore entries, waiting for a
 * code, and malformed frames.
 */
#include "devlib/services/OrvexNotifyService.h"
#include "devlib/services/OrvexServiceErr.h"
#include "devlib/services/tests/ServiceTestRig.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Call {
    int slot;
    // The code of slot 10, the flag of slot 23, else 0.
    std::uint32_t first;
    // The body's key 92, -1 when the body is no dictionary.
    std::int64_t mark;
};

// Slot numbers follow the order of the callbacks here and are not notification codes: code 20, for
// example, lands in slot 2.
class RecordingDelegate : public OrvexNotifySvcDelegate {
public:
    void onLibrarianReply(KxVariant& body) override { add(1, 0, body); }
    void onEditorReply(KxVariant& body) override { add(2, 0, body); }
    void onSetlistRenamed(KxVariant& body) override { add(3, 0, body); }
    void onNotification3(KxVariant& body) override { add(4, 0, body); }
    void onPresetSelected(KxVariant& body) override { add(5, 0, body); }
    void onPresetSaved(KxVariant& body) override { add(6, 0, body); }
    void onPresetRenamed(KxVariant& body) override { add(7, 0, body); }
    void onPresetMoved(KxVariant& body) override { add(8, 0, body); }
    void onDeviceSettingChanged(KxVariant& body) override { add(9, 0, body); }
    // Several codes share this callback, so the code it is given is recorded too; the tests could
    // not tell 1000 from 1005 by slot alone.
    void onEditBufferChanged(std::uint32_t code, KxVariant& body) override { add(10, code, body); }
    void onFootswitchAssigned(KxVariant& body) override { add(11, 0, body); }
    void onAssignmentsChanged(KxVariant& body) override { add(12, 0, body); }
    void onFootswitchUnassigned(KxVariant& body) override { add(13, 0, body); }
    void onFootswitchSettingsChanged(KxVariant& body) override { add(14, 0, body); }
    void onControllerAssignmentChanged(KxVariant& body) override { add(15, 0, body); }
    void onCommandAssigned(KxVariant& body) override { add(16, 0, body); }
    void onCommandValueChanged(KxVariant& body) override { add(17, 0, body); }
    void onGlobalEqChanged(KxVariant& body) override { add(18, 0, body); }
    void onCursorMoved(KxVariant& body) override { add(19, 0, body); }
    void onPedalStateChanged(KxVariant& body) override { add(20, 0, body); }
    void onFootswitchStateChanged(KxVariant& body) override { add(21, 0, body); }
    void onSnapshotChangeBegins(KxVariant& body) override { add(22, 0, body); }
    void onCurrentSnapshot(std::uint32_t flag, KxVariant& body) override { add(23, flag, body); }
    void onSnapshotRenamed(KxVariant& body) override { add(24, 0, body); }
    void onSnapshotCopied(KxVariant& body) override { add(25, 0, body); }
    void onSnapshotsSwapped(KxVariant& body) override { add(26, 0, body); }

    // Returns a copy taken under the lock, so the caller can inspect it while further callbacks
    // are being added.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    void add(int slot, std::uint32_t first, KxVariant& body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The type is tested before the key is read, because a malformed notification can deliver
        // a body that is no dictionary.
        m_calls.push_back(Call{
            slot, first, body.type() == KxVariant::TypeDictionary ? body.valueForKey(92u).toInt64() : -1});
    }

    std::mutex m_mutex;
    // In order of arrival, newest last; flush() relies on this to find its marker at the back.
    std::vector<Call> m_calls;
};

// The unit's Notify endpoint and the service on the notification port.
class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_notify.open(), 0); }
    void TearDown() override {
        EXPECT_EQ(m_notify.close(), 0);
        // Checked after the close, so errors raised by closing count as well.
        EXPECT_EQ(m_rig.unit().protocolErrors(), 0);
    }

    // Sends the notification, then a marker (code 1, never suppressed, with 92: -7), and waits for
    // the marker: every call before it is what the notification gave.
    std::vector<Call> deliver(std::uint32_t code, const Bytes& body) {
        EXPECT_TRUE(m_rig.frames().sendNotification(code, body));
        return flush();
    }
    // Also used on its own after frames were written straight to the bus, where deliver() has no
    // part.
    std::vector<Call> flush() {
        EXPECT_TRUE(m_rig.frames().sendNotification(1, SimFrameLayer::intMap({{92, -7}})));
        EXPECT_TRUE(waitUntil([&] {
            const std::vector<Call> calls = m_delegate.calls();
            // Both slot and mark are compared, because code 1 is itself under test: its own call
            // carries another mark, such as 1, and must not be taken for the marker.
            return !calls.empty() && calls.back().slot == 1 && calls.back().mark == -7;
        }));
        std::vector<Call> calls = m_delegate.calls();
        // After a timed-out wait the list can be empty, and pop_back() on an empty vector is
        // undefined.
        if (!calls.empty()) {
            calls.pop_back();
        }
        // Without this the old marker would still be at the back, and the next wait could succeed
        // before anything new had arrived.
        m_delegate.clear();
        return calls;
    }
    static Bytes marked(std::int64_t mark) { return SimFrameLayer::intMap({{92, mark}}); }

    ServiceTestRig m_rig;
    RecordingDelegate m_delegate;
    // Declared last, so it is built after the rig and the delegate it points to and destroyed
    // before them.
    OrvexNotifyService m_notify{&m_rig.owner(), &m_rig.notifyPort(), 1, 0, 0, &m_delegate};
};

TEST_F(NotifyTest, EveryCodeReachesItsSlot) {
    struct Row {
        std::uint32_t code;
        int slot;
        std::uint32_t first;
    };
    // Codes 46 and 47 share slot 23 and differ only in the flag, 1 or 0. Code 23 stays 23 here
    // because its body has no key 23 to refine it.
    const Row rows[] = {
        {1, 1, 0},   {20, 2, 0},  {2, 3, 0},   {3, 4, 0},    {4, 5, 0},        {5, 6, 0},
        {6, 7, 0},   {7, 8, 0},   {22, 9, 0},  {23, 10, 23}, {1000, 10, 1000}, {1005, 10, 1005},
        {31, 11, 0}, {32, 12, 0}, {33, 13, 0}, {37, 14, 0},  {34, 15, 0},      {35, 16, 0},
        {36, 17, 0}, {38, 18, 0}, {39, 19, 0}, {40, 20, 0},  {41, 21, 0},      {42, 22, 0},
        {46, 23, 1}, {47, 23, 0}, {43, 24, 0}, {44, 25, 0},  {45, 26, 0},
    };
    EXPECT_EQ(m_notify.name(), KxString("Notify"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const std::vector<Call> calls = deliver(row.code, marked(row.code));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, row.slot);
        EXPECT_EQ(calls[0].first, row.first);
        // The mark equals the code sent, which shows that the body belongs to this notification
        // and not to an earlier one.
        EXPECT_EQ(calls[0].mark, row.code);
    }
    // Codes without a slot, among them direct neighbours of routed ones: 21 lies between 20 and
    // 22, and 1006 follows 1005.
    for (const std::uint32_t dropped : {0u, 8u, 21u, 48u, 999u, 1006u}) {
        SCOPED_TRACE(dropped);
        EXPECT_TRUE(deliver(dropped, marked(1)).empty());
    }
}

TEST_F(NotifyTest, Code23IsRefinedByItsBody) {
    // Pairs of the body's key 23 and the code the delegate should get; values 4 and 6 leave the
    // code at 23.
    const std::pair<std::int64_t, std::uint32_t> rows[] = {{0, 1000}, {1, 1005}, {2, 1003}, {3, 1004},
                                                           {4, 23},   {5, 1002}, {6, 23},   {7, 1001}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        // Left to the steps after the loop, because a load also affects a later notification.
        if (row.second == 1003) {
            continue;
        }
        const std::vector<Call> calls = deliver(23, SimFrameLayer::intMap({{23, row.first}}));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, row.second);
    }
    // A load (1003) drops the one change notice (1005) that follows it within a second.
    std::vector<Call> calls = deliver(23, SimFrameLayer::intMap({{23, 2}}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 10);
    EXPECT_EQ(calls[0].first, 1003u);
    // Value 1 refines to 1005, so this is the change notice that the load drops.
    EXPECT_TRUE(deliver(23, SimFrameLayer::intMap({{23, 1}})).empty());
    // The drop is used up by now, so a second 1005 gets through, here sent under its own code.
    calls = deliver(1005, marked(0));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 1005u);
}

TEST_F(NotifyTest, SuppressionAndIgnoreEntries) {
    m_notify.ignoreAll(1000);
    EXPECT_TRUE(deliver(31, marked(0)).empty());
    // Codes 20 and 1 pass although the window that dropped 31 is still open.
    EXPECT_EQ(deliver(20, marked(0)).size(), 1u);
    EXPECT_EQ(deliver(1, marked(0)).size(), 1u);
    // A selection or save waits for these; only an entry of their own drops them.
    EXPECT_EQ(deliver(4, SimFrameLayer::intMap({{24, 0}, {25, 1}})).size(), 1u);
    // With true the entry is one-shot: the first code 5 uses it up and the second passes.
    m_notify.ignoreNotification(5, true, 1000);
    EXPECT_TRUE(deliver(5, SimFrameLayer::intMap({{24, 0}, {25, 1}})).empty());
    EXPECT_EQ(deliver(5, SimFrameLayer::intMap({{24, 0}, {25, 1}})).size(), 1u);
    KxSleep(1000);
    EXPECT_FALSE(m_notify.shouldIgnore(31)) << "the first test after the window ends it";
    EXPECT_EQ(deliver(31, marked(0)).size(), 1u);

    // With false the entry survives a match and drops every code 33 until its time runs out.
    m_notify.ignoreNotification(33, false, 500);
    EXPECT_TRUE(deliver(33, marked(0)).empty());
    EXPECT_TRUE(deliver(33, marked(0)).empty());
    KxSleep(501);
    EXPECT_EQ(deliver(33, marked(0)).size(), 1u);
    m_notify.ignoreNotification(33, false, 500);
    // Asking does not use up this entry, so the false result below comes from removeIgnore().
    EXPECT_TRUE(m_notify.shouldIgnore(33));
    m_notify.removeIgnore(33);
    EXPECT_FALSE(m_notify.shouldIgnore(33));

    m_notify.ignoreParamNotifications(true, 1000);
    for (const std::uint32_t code : {31u, 33u, 34u, 35u, 36u, 37u}) {
        // shouldIgnore() is no pure query: a match consumes a one-shot entry, so the same question
        // gets the opposite answer the second time.
        EXPECT_TRUE(m_notify.shouldIgnore(code)) << code;
        EXPECT_FALSE(m_notify.shouldIgnore(code)) << code << " was one-shot";
    }
    m_notify.ignorePresetNotifications(false, 1000);
    EXPECT_TRUE(m_notify.shouldIgnore(1004));
    EXPECT_TRUE(m_notify.shouldIgnore(23));
    EXPECT_FALSE(m_notify.shouldIgnore(22));
    // The window is far longer than the remaining steps, so the false results below come from
    // clearIgnores() and not from expiry.
    m_notify.ignoreAll(5000);
    m_notify.clearIgnores();
    EXPECT_FALSE(m_notify.shouldIgnore(1004));
    EXPECT_FALSE(m_notify.shouldIgnore(31));
}

TEST_F(NotifyTest, WaitingForACode) {
    // Preparing comes before sending, so an arrival ahead of the wait is remembered; the first
    // wait then returns 0 and uses it up, and the second times out.
    m_notify.prepareWait(40);
    EXPECT_EQ(deliver(40, marked(0)).size(), 1u);
    EXPECT_EQ(m_notify.waitForNotification(40, 100), 0);
    EXPECT_EQ(m_notify.waitForNotification(40, 100), kServiceWaitTimeout);

    // A code without a slot still wakes its waiter.
    m_notify.prepareWait(8);
    EXPECT_TRUE(deliver(8, marked(0)).empty());
    EXPECT_EQ(m_notify.waitForNotification(8, 100), 0);

    // Waiters are woken before the ignore test.
    m_notify.ignoreAll(1000);
    // The waiter is registered for the refined code: 23 with value 0 becomes 1000. A timeout of 0
    // is enough, as deliver() returns only after the later marker has come through.
    m_notify.prepareWait(1000);
    EXPECT_TRUE(deliver(23, SimFrameLayer::intMap({{23, 0}})).empty());
    EXPECT_EQ(m_notify.waitForNotification(1000, 0), 0);
    m_notify.clearIgnores();
}

TEST_F(NotifyTest, MalformedNotificationsChangeNothing) {
    const Bytes frames[] = {
        // A document that is no map.
        {0, 0, 4, 0, 1, 0, 0, 0, 0x05},
        // A truncated map.
        {0, 0, 4, 0, 2, 0, 0, 0, 0x82, 0x69},
        // No payload.
        {0, 0, 4, 0, 0, 0, 0, 0},
        // Code 23 with a body that is no map.
        {0, 0, 4, 0, 5, 0, 0, 0, 0x82, 0x69, 0x17, 0x6A, 0x02},
    };
    for (const Bytes& frame : frames) {
        // Written straight to the endpoint, bypassing sendNotification(), so that the bytes arrive
        // exactly as listed.
        m_rig.unit().bus().write(SimFloorUnitBus::kNotifyEndpoint, frame.data(), frame.size());
    }
    const std::vector<Call> calls = flush();
    // Only the last frame produces a call: with no map to refine it the code stays 23, and the
    // recorded mark is -1. The marker sent by flush() also shows that delivery goes on after the
    // bad frames.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 10);
    EXPECT_EQ(calls[0].first, 23u);
    EXPECT_EQ(calls[0].mark, -1);
    EXPECT_TRUE(m_notify.isReceiving());
}

} // namespace

// The device library's notices become signals, queued to the GUI thread for a receiver there.

#include "updater/app/DevLibListener.h"
#include "updater/app/tests/UpdaterQtTest.h"

#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// One signal as the receiver saw it. A handle of 0 and a progress of -1 mean that the signal
// carried none.
struct Received {
    std::string signal;
    DEVHANDLE handle;
    float progress;
    bool onGuiThread;
};

// Turns each listener signal into a record. The object belongs to the thread that creates it, here
// the one running the tests, and its slots run there when events are processed.
class Receiver : public QObject {
public:
    explicit Receiver(DevLibListener& listener) {
        // A local of the constructor, yet usable later: the [=] lambdas below copy it, together
        // with the receiver pointer it holds.
        const auto record = [this](const char* name, DEVHANDLE handle = 0, float progress = -1) {
            // thread() is the thread this object belongs to, so the flag is true only if the slot
            // runs there and not on the notifying thread.
            m_received.push_back({name, handle, progress, QThread::currentThread() == thread()});
        };
        // A direct connection would run the slot on the thread that emits. Queued, the signal
        // becomes an event for the receiver's thread and waits there until events are processed.
        const auto queued = Qt::QueuedConnection;
        connect(
            &listener, &DevLibListener::deviceConnect, this, [=](DEVHANDLE h) { record("connect", h); },
            queued);
        connect(
            &listener, &DevLibListener::deviceDisconnect, this, [=](DEVHANDLE h) { record("disconnect", h); },
            queued);
        connect(
            &listener, &DevLibListener::deviceState, this, [=] { record("state"); }, queued);
        connect(
            &listener, &DevLibListener::deviceBricked, this, [=] { record("bricked"); }, queued);
        connect(
            &listener, &DevLibListener::deviceForceUpdate, this, [=] { record("forceUpdate"); }, queued);
        connect(
            &listener, &DevLibListener::deviceUpdateStarting, this, [=] { record("updateStarting"); },
            queued);
        // The 0 only fills the handle's place so that the progress can be passed as the third
        // argument.
        connect(
            &listener, &DevLibListener::deviceUpdateStatus, this,
            [=](float p) { record("updateStatus", 0, p); }, queued);
        connect(
            &listener, &DevLibListener::deviceUpdateCanceled, this, [=] { record("updateCanceled"); },
            queued);
        connect(
            &listener, &DevLibListener::deviceUpdateFailed, this, [=] { record("updateFailed"); }, queued);
        connect(
            &listener, &DevLibListener::deviceUpdateFinished, this, [=] { record("updateFinished"); },
            queued);
        // Unlike the update signals above, the three environment signals name the device they
        // concern.
        connect(
            &listener, &DevLibListener::deviceVerifyingEnvironment, this,
            [=](DEVHANDLE h) { record("verifying", h); }, queued);
        connect(
            &listener, &DevLibListener::deviceVerifiedEnvironment, this,
            [=](DEVHANDLE h) { record("verified", h); }, queued);
        connect(
            &listener, &DevLibListener::deviceInvalidEnvironment, this,
            [=](DEVHANDLE h) { record("invalid", h); }, queued);
    }
    // Needs no lock: the queued slots and the tests touch it on the same thread.
    std::vector<Received> m_received;
};

// Sends each notice from a new thread, runs events until its signal arrives, then checks signal,
// thread, handle and log line before the next one.
TEST(DevLibListener, EachNoticeGivesItsSignalOnTheGuiThread) {
    // The spellings matter: "Device_Bricked" has an underscore, and "DeviceUpdateCancelled" has
    // two l's where its signal has one.
    const struct {
        const char* notice;
        const char* signal;
        bool carriesHandle;
    } rows[] = {
        {"DeviceConnect", "connect", true},
        {"DeviceDisconnect", "disconnect", true},
        {"DeviceState", "state", false},
        {"Device_Bricked", "bricked", false},
        {"DeviceForceUpdate", "forceUpdate", false},
        {"DeviceUpdateStarting", "updateStarting", false},
        {"DeviceUpdateCancelled", "updateCanceled", false},
        {"DeviceUpdateFailed", "updateFailed", false},
        {"DeviceUpdateFinished", "updateFinished", false},
        {"DeviceVerifyingEnvironment", "verifying", true},
        {"DeviceVerifiedEnvironment", "verified", true},
        {"DeviceInvalidEnvironment", "invalid", true},
    };
    DevLibListener listener;
    Receiver receiver(listener);
    QtMessageCatcher messages;
    DEVHANDLE handle = 40;
    for (const auto& row : rows) {
        // The rows get handles 41 to 52, so a handle or log line left from an earlier row cannot
        // match.
        ++handle;
        // Called as the library calls it: on a thread of its own.
        std::thread([&] {
            // The lambda reads handle and row by reference; the join right after keeps both
            // unchanged while the thread uses them.
            listener.handleKxDeviceLibNotification(handle, row.notice, KxVariant(), nullptr);
        }).join();
        ASSERT_TRUE(runEventsUntil([&] { return !receiver.m_received.empty(); })) << row.notice;
        ASSERT_EQ(receiver.m_received.size(), 1u) << row.notice;
        // Copied, because the clear on the next line would leave a reference dangling.
        const Received got = receiver.m_received.front();
        receiver.m_received.clear();
        EXPECT_EQ(got.signal, row.signal);
        EXPECT_TRUE(got.onGuiThread) << row.notice;
        // A signal without a handle shows the default 0 although the notice had one: DeviceState
        // is sent with 43 and recorded with 0.
        EXPECT_EQ(got.handle, row.carriesHandle ? handle : 0u) << row.notice;
        const QString line = QString("%1 DEVHANDLE %2").arg(row.notice).arg(handle);
        EXPECT_EQ(messages.linesWith(line).size(), 1) << row.notice;
    }
    // One line for each of the twelve rows, so no notice is logged twice.
    EXPECT_EQ(messages.linesWith("DevLibListener::handleKxDeviceLibNotification").size(), 12);
}

// Four notices go in and two signals come out: both progress notices emit, while the unknown name
// and the lower-case one do not.
TEST(DevLibListener, ProgressPassesItsFloatAndIsNotLogged) {
    DevLibListener listener;
    Receiver receiver(listener);
    QtMessageCatcher messages;
    std::thread([&] {
        listener.handleKxDeviceLibNotification(3, "DeviceUpdateStatus", KxVariant(0.5f), nullptr);
        listener.handleKxDeviceLibNotification(3, "DeviceUpdateStatus", KxVariant(7), nullptr);
        listener.handleKxDeviceLibNotification(3, "DeviceInterlockHeld", KxVariant(), nullptr);
        // Differs from "DeviceConnect" only in case, so a match that ignored case would add a
        // third signal.
        listener.handleKxDeviceLibNotification(3, "deviceconnect", KxVariant(), nullptr);
    }).join();
    ASSERT_TRUE(runEventsUntil([&] { return receiver.m_received.size() >= 2; }));
    // The wait ends at two signals, so events run once more to let a surplus one arrive before the
    // exact count is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(receiver.m_received.size(), 2u);
    EXPECT_EQ(receiver.m_received[0].signal, "updateStatus");
    EXPECT_FLOAT_EQ(receiver.m_received[0].progress, 0.5f);
    // An integer is no float: the progress reads 0.
    EXPECT_FLOAT_EQ(receiver.m_received[1].progress, 0.0f);
    EXPECT_TRUE(messages.linesWith("DeviceUpdateStatus").isEmpty());
    // The other two names are logged, and emit nothing.
    EXPECT_EQ(messages.linesWith("DeviceInterlockHeld DEVHANDLE 3").size(), 1);
}

} // namespace

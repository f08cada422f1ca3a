/*
 * Tests the message port against a simulated floor unit, from opening and mode changes to reads,
 * failures and observers. A test builds a rig first, since ports reach the unit through the router
 * and the channel set up there. It then compares several views of one step: the returned code, the
 * handshake bytes the unit received and the notices an observer recorded. Two further observer
 * classes change the port's observer list while a notification is running. The tests finish by
 * checking that the unit saw no protocol errors.
 */
#include "devlib/channel/KxOrvexMsgPort.h"

#include "devlib/channel/tests/ChannelTestRig.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kEditor = SimFloorUnitBus::kEditorEndpoint;
constexpr std::uint16_t kLibrarian = SimFloorUnitBus::kLibrarianEndpoint;
constexpr std::uint16_t kNotify = SimFloorUnitBus::kNotifyEndpoint;

// Eight header bytes with a length of 1 at offset 4, then one payload byte that repeats the
// channel: handshakeOf(1, 6) gives 1 0 6 0 1 0 0 0 6.
Bytes handshakeOf(std::uint8_t kind, std::uint8_t channel) {
    return {kind, 0, channel, 0, 1, 0, 0, 0, channel};
}

struct Notice {
    std::string name;
    std::uint32_t oldMode;
    std::uint32_t newMode;
};

// Keeps the notices in order of arrival. The accessors return copies made under the mutex, so a
// test can look at them while another thread notifies.
class RecordingObserver : public IDevicePortObserver {
public:
    void handlePortNotification(IDevicePort*, const KxString& name, const KxVariant& info) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back(Notice{name.c_str(), info.valueForKey("oldMode").toUInt32(),
                                   info.valueForKey("newMode").toUInt32()});
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> names;
        for (const Notice& notice : m_notices) {
            names.push_back(notice.name);
        }
        return names;
    }
    std::vector<Notice> notices() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Notice> m_notices;
};

std::unique_ptr<KxOrvexMsgPort> librarianPort() {
    return std::make_unique<KxOrvexMsgPort>(kLibrarianMode, 0, kLibrarian, 4000, 1000);
}

// The three ports of the unit, each with its handshake from its own router address; a second
// open sends nothing.
TEST(KxOrvexMsgPort, EachPortOpensWithTheHandshakeOfItsMode) {
    ChannelTestRig rig;
    KxOrvexMsgPort editor(kEditorMode, 2, kEditor, 4000, 1000);
    KxOrvexMsgPort notification(kOrvexNotificationMode, 1, kNotify, 4000, 1000);
    std::unique_ptr<KxOrvexMsgPort> librarian = librarianPort();
    RecordingObserver observer;
    librarian->addObserver(&observer);
    // The second add of the same observer has no effect: the list of names below holds each notice
    // once.
    librarian->addObserver(&observer);

    EXPECT_EQ(editor.open(), 0);
    EXPECT_EQ(notification.open(), 0);
    EXPECT_EQ(librarian->open(), 0);
    EXPECT_EQ(librarian->open(), 2);
    EXPECT_EQ(editor.open(), 2);

    const std::vector<SimFloorUnit::Handshake> handshakes = rig.unit().handshakes();
    ASSERT_EQ(handshakes.size(), 3u);
    EXPECT_EQ(handshakes[0].endpoint, kEditor);
    // The port's second argument shows in the host address: 2 gives 0x2002 and 1 gives 0x2001,
    // while the librarian port with 0 gets 0x2080.
    EXPECT_EQ(handshakes[0].host, 0x2002);
    EXPECT_EQ(handshakes[0].bytes, handshakeOf(1, 6));
    EXPECT_EQ(handshakes[1].endpoint, kNotify);
    EXPECT_EQ(handshakes[1].host, 0x2001);
    EXPECT_EQ(handshakes[1].bytes, handshakeOf(1, 4));
    EXPECT_EQ(handshakes[2].endpoint, kLibrarian);
    EXPECT_EQ(handshakes[2].host, 0x2080);
    EXPECT_EQ(handshakes[2].bytes, handshakeOf(1, 2));
    EXPECT_EQ(librarian->mode(), kLibrarianMode);
    EXPECT_EQ(observer.names(),
              (std::vector<std::string>{"WillOpen", "DidOpen", "WillChangePortMode", "DidChangePortMode"}));
    // Opening announces a mode change too, here from the port's mode to itself, so old and new are
    // equal.
    EXPECT_EQ(observer.notices()[2].oldMode, static_cast<std::uint32_t>(kLibrarianMode));
    EXPECT_EQ(observer.notices()[2].newMode, static_cast<std::uint32_t>(kLibrarianMode));

    observer.clear();
    EXPECT_EQ(librarian->close(), 0);
    EXPECT_EQ(librarian->close(), 0);
    EXPECT_EQ(observer.names(), (std::vector<std::string>{"WillClose", "DidClose"}));
    // Destroying the port sends a last notice, so it is done while the observer still lives; at
    // the end of the scope the observer, declared later, would go first.
    librarian.reset();
    EXPECT_EQ(observer.names().back(), "WillDestroy");
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

TEST(KxOrvexMsgPort, ModeChangesOfTheLibrarianPort) {
    ChannelTestRig rig;
    std::unique_ptr<KxOrvexMsgPort> librarian = librarianPort();
    ASSERT_EQ(librarian->open(), 0);
    RecordingObserver observer;
    librarian->addObserver(&observer);

    for (KxPortMode refused :
         {kEditorMode, kOrvexNotificationMode, kNoMode, kHidMode, static_cast<KxPortMode>(-1)}) {
        SCOPED_TRACE(refused);
        observer.clear();
        // A refused change is still announced, so WillChangePortMode arrives without its
        // DidChangePortMode. The port keeps its mode and stays usable, which lets one port serve
        // the whole loop.
        EXPECT_EQ(librarian->changeMode(refused), kPortModeNotAllowed);
        ASSERT_EQ(observer.names(), std::vector<std::string>{"WillChangePortMode"});
        EXPECT_EQ(observer.notices()[0].oldMode, static_cast<std::uint32_t>(kLibrarianMode));
        EXPECT_EQ(observer.notices()[0].newMode, static_cast<std::uint32_t>(refused));
    }
    EXPECT_EQ(rig.unit().handshakes().size(), 1u) << "nothing was sent";
    EXPECT_EQ(librarian->mode(), kLibrarianMode);

    observer.clear();
    EXPECT_EQ(librarian->changeMode(kDeviceInfoMode), 0);
    EXPECT_EQ(librarian->mode(), kDeviceInfoMode);
    EXPECT_EQ(observer.names(), (std::vector<std::string>{"WillChangePortMode", "DidChangePortMode"}));
    EXPECT_EQ(observer.notices()[1].oldMode, static_cast<std::uint32_t>(kLibrarianMode));
    EXPECT_EQ(observer.notices()[1].newMode, static_cast<std::uint32_t>(kDeviceInfoMode));
    ASSERT_EQ(rig.unit().handshakes().size(), 2u);
    EXPECT_EQ(rig.unit().handshakes()[1].bytes, handshakeOf(1, 5));
    // The device-information reply: a header of length 24 and six words, the firmware fifth.
    const std::uint8_t* reply = librarian->replyBuffer();
    EXPECT_EQ(reply[4], 24);
    EXPECT_EQ(reply[8], 0x41);
    EXPECT_EQ(reply[9], 0x42);
    // The fifth word starts after 8 header bytes and four words of 4 bytes, at 8 + 16 = 24; its
    // first and last bytes are checked.
    EXPECT_EQ(reply[8 + 16], 0x20);
    EXPECT_EQ(reply[8 + 19], 0x02);

    // The update handshake gets no reply.
    EXPECT_EQ(librarian->changeMode(kUpdateMode), 0);
    EXPECT_EQ(librarian->mode(), kUpdateMode);
    // The first byte is 0 here, where the handshakes that expect a reply carry 1.
    EXPECT_EQ(rig.unit().handshakes().back().bytes, handshakeOf(0, 3));
    librarian->removeObserver(&observer);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

TEST(KxOrvexMsgPort, ReadsAndWritesOfAPortThatIsNotOpen) {
    ChannelTestRig rig;
    std::unique_ptr<KxOrvexMsgPort> librarian = librarianPort();
    std::uint8_t buffer[8];
    EXPECT_EQ(librarian->read(buffer, 8), -1);
    EXPECT_EQ(librarian->readExact(buffer, 8), -1);
    EXPECT_EQ(librarian->write(buffer, 8), -1);
    EXPECT_NE(librarian->stream(), nullptr);

    // A device address without a route fails the bus part.
    RecordingObserver observer;
    KxOrvexMsgPort nowhere(kLibrarianMode, 0, 0x5000, 4000, 1000);
    nowhere.addObserver(&observer);
    EXPECT_EQ(nowhere.open(), kPortBusFailure);
    // The failure comes before the connection stands, so neither DidOpen nor a mode change is
    // announced.
    EXPECT_EQ(observer.names(), std::vector<std::string>{"WillOpen"});
    EXPECT_EQ(nowhere.write(buffer, 8), -1);
    nowhere.removeObserver(&observer);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

TEST(KxOrvexMsgPort, ReadExactOnAConnectionThatClosesEarly) {
    ChannelTestRig rig;
    KxOrvexMsgPort editor(kEditorMode, 2, kEditor, 4000, 1000);
    ASSERT_EQ(editor.open(), 0);
    const std::uint8_t five[5] = {1, 2, 3, 4, 5};
    rig.unit().bus().write(kEditor, five, sizeof five);
    rig.unit().bus().sendFin(kEditor);
    std::uint8_t buffer[8] = {};
    // Eight bytes are asked for and five arrive before the stream ends: the result is the error
    // code and not 5, yet the five bytes are in the buffer.
    EXPECT_EQ(editor.readExact(buffer, 8), kPortShortRead);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_EQ(editor.close(), 0);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// The unit's switches, each on a unit of its own.
TEST(KxOrvexMsgPort, HandshakeFailuresFromTheUnit) {
    struct Case {
        SimFloorUnit::ReplyFault fault;
        std::int32_t result;
    };
    const Case cases[] = {
        {SimFloorUnit::ReplyFault::EmptyReply, kPortEmptyReply},
        {SimFloorUnit::ReplyFault::ShortHeader, kPortShortReply},
        {SimFloorUnit::ReplyFault::FinBeforeHandshake, kPortShortWrite},
        // The connection's heartbeat gives up on the silent endpoint.
        {SimFloorUnit::ReplyFault::NoReply, kPortShortReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        ChannelTestRig rig;
        rig.unit().setReplyFault(kLibrarian, c.fault);
        std::unique_ptr<KxOrvexMsgPort> librarian = librarianPort();
        RecordingObserver observer;
        librarian->addObserver(&observer);
        EXPECT_EQ(librarian->open(), c.result);
        EXPECT_EQ(librarian->mode(), kLibrarianMode);
        // DidOpen is there because the connection itself came up; the failure falls in the mode
        // change, which therefore stays without its second notice.
        EXPECT_EQ(observer.names(), (std::vector<std::string>{"WillOpen", "DidOpen", "WillChangePortMode"}));
        librarian->removeObserver(&observer);
        // The port is destroyed first, so errors this causes at the unit are counted as well.
        librarian.reset();
        EXPECT_EQ(rig.unit().protocolErrors(), 0);
    }
}

TEST(KxOrvexMsgPort, AReplyLongerThanTheBufferKeepsTheStreamInStep) {
    ChannelTestRig rig;
    rig.unit().setReplyFault(kLibrarian, SimFloorUnit::ReplyFault::LongReply);
    std::unique_ptr<KxOrvexMsgPort> librarian = librarianPort();
    ASSERT_EQ(librarian->open(), 0);
    const std::uint8_t* reply = librarian->replyBuffer();
    // The length tells what the unit sent, not what was kept: bytes 0x88 and 0x13 make 0x1388,
    // which is 5000.
    EXPECT_EQ(reply[4] | reply[5] << 8, 5000);
    EXPECT_EQ(reply[KxOrvexMsgPort::kReplyBufferSize - 1], 3);
    const std::uint8_t next[2] = {0xAB, 0xCD};
    rig.unit().bus().write(kLibrarian, next, sizeof next);
    std::uint8_t buffer[2] = {};
    // The part of the reply that did not fit has been read off the stream; otherwise these two
    // bytes would come from it and not be AB CD.
    EXPECT_EQ(librarian->readExact(buffer, 2), 2);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(buffer[1], 0xCD);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// An observer that, on its first notice, has another thread add a second observer and gives it
// time to try.
class AddingObserver : public RecordingObserver {
public:
    AddingObserver(IDevicePort* port, IDevicePortObserver* late) : m_port(port), m_late(late) {}
    ~AddingObserver() override {
        // The thread works on this object, so it has to end before the object does.
        if (m_thread != nullptr) {
            WaitForSingleObject(m_thread, INFINITE);
            CloseHandle(m_thread);
        }
    }
    void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) override {
        RecordingObserver::handlePortNotification(port, name, info);
        if (m_thread == nullptr) {
            // Only the first notice starts the thread. The callback sleeps and does not wait for
            // it, so it returns even if addObserver blocks until the notification is over.
            m_thread = CreateThread(nullptr, 0, adder, this, 0, nullptr);
            Sleep(100);
        }
    }

private:
    static DWORD adder(LPVOID self) {
        AddingObserver* observer = static_cast<AddingObserver*>(self);
        observer->m_port->addObserver(observer->m_late);
        return 0;
    }

    IDevicePort* m_port;
    IDevicePortObserver* m_late;
    HANDLE m_thread = nullptr;
};

// Removes itself from the port in its callback, on the notifying thread.
class LeavingObserver : public RecordingObserver {
public:
    // Calls back into the port from inside its own notification, which must not deadlock.
    void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) override {
        RecordingObserver::handlePortNotification(port, name, info);
        port->removeObserver(this);
    }
};

TEST(KxOrvexMsgPort, AnObserverAddedDuringANotificationMissesIt) {
    ChannelTestRig rig;
    std::unique_ptr<KxOrvexMsgPort> librarian = librarianPort();
    RecordingObserver late;
    LeavingObserver leaving;
    {
        // The inner scope matters: the destructor of first waits for the adding thread, so the
        // call that adds late has returned before the checks that follow.
        AddingObserver first(librarian.get(), &late);
        librarian->addObserver(&first);
        librarian->addObserver(&leaving);
        librarian->notifyObservers("Ping", KxVariant());
        librarian->removeObserver(&first);
        EXPECT_EQ(first.names(), std::vector<std::string>{"Ping"});
    }
    EXPECT_TRUE(late.names().empty());
    EXPECT_EQ(leaving.names(), std::vector<std::string>{"Ping"});
    librarian->notifyObservers("Pong", KxVariant());
    EXPECT_EQ(late.names(), std::vector<std::string>{"Pong"});
    EXPECT_EQ(leaving.names(), std::vector<std::string>{"Ping"});
    // The observer was declared after the port and is destroyed before it, so the port must let go
    // of it here.
    librarian->removeObserver(&late);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

} // namespace

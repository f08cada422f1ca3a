/*
 * Runs the Windows MIDI port against the simulated unit in virtual time. A port is searched for by
 * its input and output names, opened, used to send and poll SysEx messages, and closed; the tests
 * check the result of each step, also when it is called too early or after the unit is gone. Send
 * durations are compared on the same virtual clock.
 */
#include "updater/engines/KxSystemMidiMsgPort.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinSync.h"
#include "updater/engines/KxMidiErr.h"
#include "updater/engines/tests/MidiUnitFixture.h"

namespace {

// The universal identity request, addressed to all devices by 0x7F. The unit answers it with two
// messages, told apart by their fifth byte.
const std::uint8_t kIdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

class SystemMidiPort : public MidiUnitFixture {
protected:
    std::unique_ptr<KxSystemMidiMsgPort> port(const char* in = "Kelto 5", const char* out = "Kelto 5") {
        return std::make_unique<KxSystemMidiMsgPort>(nullptr, kUpdateMode, in, out);
    }
    // The next message, polled as the device does (false after a virtual second).
    static bool next(KxSystemMidiMsgPort& p, std::vector<std::uint8_t>& out) {
        for (int i = 0; i < 100; ++i) {
            std::uint8_t buffer[128];
            const std::int32_t n = p.readSysEx(buffer, sizeof buffer);
            if (n > 0) {
                // readSysEx can return more than it copied, so the length is capped at the buffer
                // size.
                out.assign(buffer, buffer + (n < 128 ? n : 128));
                return true;
            }
            Sleep(10);
        }
        return false;
    }
};

TEST_F(SystemMidiPort, FindsOpensAndReassemblesTheUnitsReplies) {
    plug();
    auto p = port();
    // Opening before a search finds no ports to open.
    EXPECT_EQ(p->open(), KxERR_MIDI_NO_PORTS);
    ASSERT_EQ(p->initializeForPlatform(), 0);
    // A repeated search lets the earlier ports go (the leak checker would see them).
    ASSERT_EQ(p->initializeForPlatform(), 0);
    ASSERT_EQ(p->open(), 0);
    // A second open is not an error: it returns a positive 2.
    EXPECT_EQ(p->open(), 2);
    EXPECT_EQ(p->sendSysEx(kIdentityRequest, sizeof kIdentityRequest), 0);
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(next(*p, reply));
    EXPECT_EQ(reply.size(), 17u);
    EXPECT_EQ(reply[4], 0x02);
    ASSERT_TRUE(next(*p, reply));
    EXPECT_EQ(reply[4], 0x11);
    EXPECT_EQ(p->close(), 0);
    EXPECT_EQ(p->sendSysEx(kIdentityRequest, sizeof kIdentityRequest), KxERR_MIDI_PORT_NOT_OPEN);
    EXPECT_EQ(m_unit->protocolErrors(), 0);
}

TEST_F(SystemMidiPort, NamesMatchExactlyAndBothDevicesAreNeeded) {
    plug();
    // Case counts, and so does the trailing space in the next line.
    EXPECT_EQ(port("kelto 5", "Kelto 5")->initializeForPlatform(), KxERR_MIDI_NO_DEVICE);
    EXPECT_EQ(port("Kelto 5", "Kelto 5 ")->initializeForPlatform(), KxERR_MIDI_NO_DEVICE);
    EXPECT_EQ(linesWith("no match for system midi in Kelto 5, looking for kelto 5"), 1);
    unplug();
    EXPECT_EQ(port()->initializeForPlatform(), KxERR_MIDI_NO_DEVICE);
}

TEST_F(SystemMidiPort, ALongMessageWaitsAtMostTwiceItsWireTime) {
    plug();
    auto p = port();
    ASSERT_EQ(p->initializeForPlatform(), 0);
    ASSERT_EQ(p->open(), 0);
    // Not the unit's own traffic: it counts as a protocol error there, which is not the point.
    std::vector<std::uint8_t> bytes(300, 0x01);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    const std::uint64_t before = KxClock::now();
    EXPECT_EQ(p->sendSysEx(bytes.data(), 300), 0);
    const std::uint64_t waited = KxClock::now() - before;
    // MIDI sends 31250 bits a second and ten bits per byte, so 300 bytes take 96 ms and twice that
    // is 192 ms.
    EXPECT_GE(waited, 100u * 1000000);
    EXPECT_LE(waited, 200u * 1000000);
    EXPECT_EQ(linesWith("Timed out sending midi sysex!"), 0);
    EXPECT_EQ(m_unit->protocolErrors(), 1);
}

TEST_F(SystemMidiPort, AHeldCompletionTimesOutAndBlocksTheNextSend) {
    plug();
    m_unit->setHoldCompletions(true);
    auto p = port();
    ASSERT_EQ(p->initializeForPlatform(), 0);
    ASSERT_EQ(p->open(), 0);
    const std::uint64_t before = KxClock::now();
    // The send still returns 0 after its timeout. Six bytes need about 1.9 ms on the wire, doubled
    // and rounded up to 4.
    EXPECT_EQ(p->sendSysEx(kIdentityRequest, sizeof kIdentityRequest), 0);
    EXPECT_EQ(KxClock::now() - before, 4u * 1000000);
    EXPECT_EQ(linesWith("Timed out sending midi sysex!"), 1);
    EXPECT_EQ(p->sendSysEx(kIdentityRequest, sizeof kIdentityRequest), KxERR_MIDI_SYSEX_IN_FLIGHT);
    // Closing gives the held header back.
    EXPECT_EQ(p->close(), 0);
    ASSERT_EQ(p->open(), 0);
    m_unit->setHoldCompletions(false);
    EXPECT_EQ(p->sendSysEx(kIdentityRequest, sizeof kIdentityRequest), 0);
}

TEST_F(SystemMidiPort, AnUnpluggedUnitAnswersNoDeviceAndTheOpenStartsAfresh) {
    plug();
    auto p = port();
    ASSERT_EQ(p->initializeForPlatform(), 0);
    ASSERT_EQ(p->open(), 0);
    EXPECT_EQ(p->sendSysEx(kIdentityRequest, sizeof kIdentityRequest), 0);
    // The replies arrive while the port is still open, so the empty read below shows that
    // reopening discarded them.
    Sleep(100);
    // Replies not read before a close and open are gone.
    EXPECT_EQ(p->close(), 0);
    ASSERT_EQ(p->open(), 0);
    std::uint8_t buffer[128];
    EXPECT_EQ(p->readSysEx(buffer, sizeof buffer), 0);
    unplug();
    EXPECT_EQ(p->sendSysEx(kIdentityRequest, sizeof kIdentityRequest), KxERR_MIDI_NO_DEVICE);
    EXPECT_EQ(p->close(), 0);
    // The earlier search still counts, so the error is the missing device and not
    // KxERR_MIDI_NO_PORTS.
    EXPECT_EQ(p->open(), KxERR_MIDI_NO_DEVICE);
}

} // namespace

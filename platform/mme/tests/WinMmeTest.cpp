/*
 * Exercises the winmm calls in both directions against a recording device that the fixture
 * registers with MmeMidiSystem. Output goes from the midiOut calls to the recorder's methods,
 * while input goes from MmeMidiSystem::send through the queued headers to the callback, which
 * keeps a copy for the test to compare. Both records are guarded by a mutex because they are
 * filled outside the test's own thread. The tests sleep to let clock time pass and deliveries
 * happen, then check the records and the header flags.
 */
#include "platform/mme/WinMme.h"
#include "platform/mme/MmeMidiSystem.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinSync.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The device end of an output handle. Bytes and arrival time are stored under one lock, so
// received[i] and at[i] belong to the same message; hold is atomic because it is read without that
// lock.
class Recorder : public MmeMidiSystem::Endpoint {
public:
    void longMessage(const std::uint8_t* bytes, std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.emplace_back(bytes, bytes + length);
        at.push_back(KxClock::now());
    }
    void shortMessage(std::uint32_t packed) override {
        std::lock_guard<std::mutex> lock(mutex);
        shorts.push_back(packed);
    }
    bool holdsCompletions() override { return hold; }
    std::mutex mutex;
    std::vector<Bytes> received;
    std::vector<std::uint64_t> at;
    std::vector<std::uint32_t> shorts;
    std::atomic<bool> hold{false};
};

// What the callback saw, in order. Its address travels as the instance value, so it must outlive
// the open handle.
struct Returned {
    std::mutex mutex;
    std::vector<std::pair<UINT, Bytes>> calls;
};

// Only MIM_LONGDATA carries bytes to copy; other messages are stored with an empty vector, so the
// position in calls still shows the order.
void callback(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR parameter1, DWORD_PTR) {
    auto* returned = reinterpret_cast<Returned*>(instance);
    Bytes bytes;
    if (message == MIM_LONGDATA) {
        auto* header = reinterpret_cast<MIDIHDR*>(parameter1);
        // The recorded count decides the length, not the buffer's size: a 1024-byte buffer holding
        // the last 452 bytes of a message yields 452.
        bytes.assign(header->lpData, header->lpData + header->dwBytesRecorded);
    }
    std::lock_guard<std::mutex> lock(returned->mutex);
    returned->calls.emplace_back(message, bytes);
}

// Searches the input list by name, since other devices may be listed too, and answers 0xFFFF when
// no name matches. The tests open outputs with the same id.
UINT idOf(const std::u16string& name) {
    for (UINT id = 0; id < midiInGetNumDevs(); ++id) {
        MIDIINCAPSW caps{};
        if (midiInGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname) {
            return id;
        }
    }
    return 0xFFFF;
}

class WinMme : public ::testing::Test {
protected:
    void SetUp() override {
        m_key = MmeMidiSystem::addDevice(u"Test Port", m_device);
        m_id = idOf(u"Test Port");
        ASSERT_NE(m_id, 0xFFFFu);
    }
    // Also runs after the test that has already removed the device, so the key is then removed
    // twice.
    void TearDown() override { MmeMidiSystem::removeDevice(m_key); }

    // Declared first, so it is constructed before the other members and destroyed after them.
    KxVirtualTimeScope m_time;
    std::shared_ptr<Recorder> m_device = std::make_shared<Recorder>();
    std::uint64_t m_key = 0;
    UINT m_id = 0;
};

TEST_F(WinMme, InputArrivesInTheQueuedBuffersOneMessageOrOneBufferEach) {
    HMIDIIN in = nullptr;
    Returned returned;
    ASSERT_EQ(midiInOpen(&in, m_id, reinterpret_cast<DWORD_PTR>(&callback),
                         reinterpret_cast<DWORD_PTR>(&returned), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    HMIDIIN second = nullptr;
    // An input device admits one open handle at a time.
    EXPECT_EQ(midiInOpen(&second, m_id, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    // Needs three of the 1024-byte buffers: 1024 + 1024 + 452 = 2500.
    Bytes sysex(2500, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    const Bytes small = {0xF0, 0x01, 0xF7};
    MmeMidiSystem::send(m_key, sysex.data(), sysex.size());
    MmeMidiSystem::send(m_key, small.data(), small.size());
    // Nothing is lost while no buffer is queued.
    Sleep(10);
    std::vector<char> storage(5 * 1024);
    MIDIHDR headers[5] = {};
    for (int i = 0; i < 5; ++i) {
        headers[i].lpData = storage.data() + i * 1024;
        headers[i].dwBufferLength = 1024;
        // The zeroed flags mark the header as not prepared, so queueing it is refused until the
        // next call prepares it.
        EXPECT_EQ(midiInAddBuffer(in, &headers[i], sizeof headers[i]), MIDIERR_UNPREPARED);
        ASSERT_EQ(midiInPrepareHeader(in, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
        ASSERT_EQ(midiInAddBuffer(in, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
    }
    Sleep(10);
    {
        // The lock must be let go before midiInReset below: that calls back on this thread, and
        // the callback takes the same mutex.
        std::lock_guard<std::mutex> lock(returned.mutex);
        // One open message, three parts of the long message and one short message; the fifth
        // buffer stays queued.
        ASSERT_EQ(returned.calls.size(), 5u);
        EXPECT_EQ(returned.calls[0].first, UINT(MIM_OPEN));
        Bytes joined;
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(returned.calls[static_cast<std::size_t>(i)].first, UINT(MIM_LONGDATA));
            joined.insert(joined.end(), returned.calls[static_cast<std::size_t>(i)].second.begin(),
                          returned.calls[static_cast<std::size_t>(i)].second.end());
        }
        EXPECT_EQ(returned.calls[1].second.size(), 1024u);
        EXPECT_EQ(joined, sysex);
        // The small message starts a buffer of its own instead of filling the 572 bytes left in
        // the third.
        EXPECT_EQ(returned.calls[4].second, small);
    }
    // A buffer still queued keeps the handle open until a reset gives it back.
    EXPECT_EQ(midiInClose(in), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    // Can be checked without a sleep, as the reset hands the buffer back before it returns.
    EXPECT_NE(headers[4].dwFlags & MHDR_DONE, 0u);
    EXPECT_EQ(headers[4].dwBytesRecorded, 0u);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInStart(in), MMSYSERR_INVALHANDLE);
}

TEST_F(WinMme, ALongMessageCompletesAtTheWiresPaceUnlessTheDeviceHoldsIt) {
    HMIDIOUT out = nullptr;
    Returned returned;
    ASSERT_EQ(midiOutOpen(&out, m_id, reinterpret_cast<DWORD_PTR>(&callback),
                          reinterpret_cast<DWORD_PTR>(&returned), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    char bytes[300] = {};
    MIDIHDR header{};
    header.lpData = bytes;
    header.dwBufferLength = sizeof bytes;
    ASSERT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    const std::uint64_t sent = KxClock::now();
    ASSERT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
    // The header is still queued from the first send, so it can't be sent again yet.
    EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MIDIERR_STILLPLAYING);
    Sleep(150);
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        ASSERT_EQ(m_device->received.size(), 1u);
        // 300 bytes take 100 ms, or 3 bytes per millisecond. The exact comparison relies on
        // virtual time; real scheduling would add jitter.
        EXPECT_EQ(m_device->at[0] - sent, 100u * 1000000);
    }
    EXPECT_NE(header.dwFlags & MHDR_DONE, 0u);
    const BYTE note[3] = {0x90, 0x40, 0x7F};
    // The status byte goes lowest: 0x90, 0x40 and 0x7F pack to 0x7F4090.
    EXPECT_EQ(midiOutShortMsg(out, DWORD(note[0]) | DWORD(note[1]) << 8 | DWORD(note[2]) << 16),
              MMSYSERR_NOERROR);
    m_device->hold = true;
    ASSERT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
    // Ten times what the message needs on the wire, so only the hold can explain the missing
    // completion.
    Sleep(1000);
    EXPECT_EQ(header.dwFlags & MHDR_DONE, 0u);
    EXPECT_EQ(midiOutClose(out), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_NE(header.dwFlags & MHDR_DONE, 0u);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    std::lock_guard<std::mutex> lock(m_device->mutex);
    // Still one: the held message was given back by the reset without reaching longMessage.
    EXPECT_EQ(m_device->received.size(), 1u);
    EXPECT_EQ(m_device->shorts, std::vector<std::uint32_t>{0x7F4090});
}

TEST_F(WinMme, ARemovedDeviceLeavesTheListAndItsHandlesAnswerNoDevice) {
    const UINT before = midiOutGetNumDevs();
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, m_id, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    MmeMidiSystem::removeDevice(m_key);
    EXPECT_EQ(midiOutGetNumDevs(), before - 1);
    EXPECT_EQ(idOf(u"Test Port"), 0xFFFFu);
    char bytes[3] = {};
    MIDIHDR header{};
    header.lpData = bytes;
    header.dwBufferLength = sizeof bytes;
    // Preparing still succeeds with the device gone; only the sends report it missing.
    ASSERT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MIDIERR_NODEVICE);
    EXPECT_EQ(midiOutShortMsg(out, 0x90), MIDIERR_NODEVICE);
    // The refused header was not queued, so closing isn't answered with MIDIERR_STILLPLAYING.
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    MIDIOUTCAPSW caps{};
    EXPECT_EQ(midiOutGetDevCapsW(before + 5, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

} // namespace

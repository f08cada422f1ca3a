#include "devlib/channel/WindowsUsbBulkMsgChannel.h"

#include "devlib/bus/BspConnection.h"
#include "devlib/bus/MsgRouter.h"
#include "devlib/channel/tests/ChannelTestRig.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinTime.h"
#include "sim/floorunit/SimBusRecord.h"
#include "testsupport/KxTestBytes.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// A read answer of the library: {size, 1155, 1} and the bytes after it.
std::vector<std::uint8_t> readReply(std::uint32_t size, const std::vector<std::uint8_t>& data) {
    KxTestBytes reply = KxTestWords({size, KxVaderadadoLibrary::kMessageBusRecords, 1});
    reply.insert(reply.end(), data.begin(), data.end());
    return reply;
}

// A SYN from the unit's librarian endpoint to a local endpoint of the router.
std::vector<std::uint8_t> synTo(std::uint16_t destination) {
    SimBusRecord record;
    record.kind = 2;
    record.source = 1007;
    record.destination = destination;
    record.window = 512;
    record.sequence = 7;
    record.flags = kSimBusSyn;
    record.credit = 4096;
    return SimBusEncodeRecord(record);
}

bool waitFor(const std::function<bool()>& check) {
    for (int i = 0; i < 200 && !check(); ++i) {
        Sleep(10);
    }
    return check();
}

TEST(WindowsUsbBulkMsgChannel, OpensOnceAndStopsWithinOneTask) {
    ChannelTestRig rig;
    VaderadadoSpy& spy = VaderadadoSpy::instance();
    WindowsUsbBulkMsgChannel& channel = rig.channel();
    EXPECT_EQ(channel.state(), WindowsUsbBulkMsgChannel::RUNNING);
    EXPECT_TRUE(channel.bulkInThreadRunning());
    EXPECT_EQ(channel.Open(), 0) << "already running";
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        EXPECT_EQ(spy.dataCallbacksRegistered, 1);
    }

    const std::uint64_t start = GetTickCount64();
    channel.Close();
    EXPECT_EQ(channel.state(), WindowsUsbBulkMsgChannel::STOPPED);
    EXPECT_LE(GetTickCount64() - start, 210u) << "one 200 ms task and one 10 ms poll";
    EXPECT_FALSE(channel.bulkInThreadRunning());
    const std::uint32_t runs = channel.taskRuns();
    Sleep(1000);
    EXPECT_EQ(channel.taskRuns(), runs) << "the task no longer runs";
    channel.Close();
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        EXPECT_EQ(spy.dataCallbacksRemoved, 2) << "Close unregisters in every case";
        EXPECT_EQ(spy.dataCallbacksRegistered, 1);
    }
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// Open waits for the task's step to RUNNING, not for a 500 ms sleep: on virtual time the task has
// run once when it returns, and the channel carries data at once.
TEST(WindowsUsbBulkMsgChannel, OpenReturnsAtTheTasksFirstStep) {
    KxVirtualTimeScope time;
    const std::uint64_t start = GetTickCount64();
    ChannelTestRig rig;
    WindowsUsbBulkMsgChannel& channel = rig.channel();
    EXPECT_EQ(channel.state(), WindowsUsbBulkMsgChannel::RUNNING);
    EXPECT_EQ(channel.taskRuns(), 1u);
    EXPECT_LT(GetTickCount64() - start, 400u) << "virtual time: one 200 ms period, no 500 ms sleep";
    channel.Close();
    EXPECT_EQ(channel.state(), WindowsUsbBulkMsgChannel::STOPPED);
    EXPECT_EQ(channel.taskRuns(), 2u) << "Close returns at the task's step to STOPPED";
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// A channel of the router that keeps every packet until told to complete it.
struct HoldingChannel {
    static std::int32_t deliver(MsgChannel* channel, MsgPacket* packet) {
        HoldingChannel* self = static_cast<HoldingChannel*>(channel->owner);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->held.push_back(packet);
        return 0;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }

    std::mutex mutex;
    std::vector<MsgPacket*> held;
    MsgChannel record{nullptr, 512, deliver, nullptr, this};
};

// The rig with a router channel at 0x0500 that holds what the channel hands in, and scripted
// reads that carry a SYN to it.
class HeldReads : public ::testing::Test {
protected:
    HeldReads() {
        m_holder.record.router = MsgRouter_Get();
        m_routed = MsgRouter_AddRoutingEntry(MsgRouter_Get(), 0x0500, 0x0000, 0, &m_holder.record) == 0;
    }
    ~HeldReads() override {
        completeHeld();
        MsgRouter_RemoveRoutingEntries(MsgRouter_Get(), &m_holder.record);
        EXPECT_EQ(m_rig.unit().protocolErrors(), 0);
    }
    void SetUp() override { ASSERT_TRUE(m_routed); }

    // `count` reads of the SYN; a header that does not count it says 12.
    void scriptReads(std::size_t count, bool counted = true) {
        const std::uint32_t size = 12 + (counted ? static_cast<std::uint32_t>(m_record.size()) : 0);
        std::lock_guard<std::mutex> lock(m_spy.mutex);
        for (std::size_t i = 0; i < count; ++i) {
            m_spy.scriptedReads.emplace_back(0, readReply(size, m_record));
        }
    }
    std::size_t scriptedLeft() {
        std::lock_guard<std::mutex> lock(m_spy.mutex);
        return m_spy.scriptedReads.size();
    }
    int reads() {
        std::lock_guard<std::mutex> lock(m_spy.mutex);
        return m_spy.reads;
    }
    // Completes the packets held so far, which gives their receive transfers back.
    void completeHeld() {
        std::vector<MsgPacket*> held;
        {
            std::lock_guard<std::mutex> lock(m_holder.mutex);
            held.swap(m_holder.held);
        }
        for (MsgPacket* packet : held) {
            MsgPacket_Complete(packet, 0);
        }
    }

    const std::vector<std::uint8_t> m_record = synTo(0x0500);
    ChannelTestRig m_rig;
    VaderadadoSpy& m_spy = VaderadadoSpy::instance();
    HoldingChannel m_holder;
    bool m_routed = false;
};

// Only a reply longer than its 12-byte header carries data: a SYN behind a header that says 12
// reaches nobody, the same SYN inside a header that counts it opens the local endpoint.
TEST_F(HeldReads, AReplyOfTwelveBytesCarriesNothing) {
    const int readsBefore = reads();
    scriptReads(1, false);
    ASSERT_TRUE(waitFor([&] { return scriptedLeft() == 0 && reads() > readsBefore + 1; }));
    EXPECT_EQ(m_holder.count(), 0u);
    scriptReads(1);
    EXPECT_TRUE(waitFor([&] { return m_holder.count() == 1; }));
}

// More transfers waiting than one run of reads takes are all read on the same wake-up: the ones
// after the run do not wait for the next 100 ms poll.
TEST_F(HeldReads, TransfersBeyondOneRunOfReadsAreReadAtOnce) {
    constexpr std::size_t kWaiting = 8;
    // No data callback comes for these: the thread finds them at its poll.
    scriptReads(kWaiting);
    ASSERT_TRUE(waitFor([&] { return m_holder.count() >= 1; }));
    const ULONGLONG first = GetTickCount64();
    ASSERT_TRUE(waitFor([&] { return m_holder.count() == kWaiting; }));
    EXPECT_LT(GetTickCount64() - first, 100u);
}

// With every receive transfer held by the router, the next transfer waiting in the library is
// not read (read, it would be dropped and its connection lost): it is read as soon as the router
// gives one transfer back.
TEST_F(HeldReads, AReadWaitsWhileTheRouterHoldsEveryReceiveTransfer) {
    constexpr std::size_t kTransfers = WindowsUsbBulkMsgChannel::kTransfers;
    scriptReads(kTransfers + 2);
    ASSERT_TRUE(waitFor([&] { return m_holder.count() == kTransfers; }));
    EXPECT_EQ(m_rig.channel().freeReceiveTransfers(), 0);
    // Several polls of the bulk-in thread pass without a read.
    Sleep(300);
    EXPECT_EQ(scriptedLeft(), 2u) << "read with no receive transfer to carry it";
    std::vector<MsgPacket*> first;
    {
        std::lock_guard<std::mutex> lock(m_holder.mutex);
        first.swap(m_holder.held);
    }
    MsgPacket_Complete(first.front(), 0);
    EXPECT_TRUE(waitFor([&] { return m_holder.count() == 1; }))
        << "the next read after one transfer came back";
    for (std::size_t i = 1; i < first.size(); ++i) {
        MsgPacket_Complete(first[i], 0);
    }
    EXPECT_TRUE(waitFor([&] { return m_holder.count() == 2; }));
    completeHeld();
    EXPECT_TRUE(
        waitFor([&] { return m_rig.channel().freeReceiveTransfers() == static_cast<int>(kTransfers); }));
}

struct Completion {
    int calls = 0;
    std::int32_t result = 1;
    static void complete(void* user, MsgPacket*, std::int32_t result) {
        Completion* self = static_cast<Completion*>(user);
        ++self->calls;
        self->result = result;
    }
};

// One message {12 + n, 1155, 0} per packet, completed when handed over; a packet beyond the
// transfer's room (MTU + 4) is refused with -9103 and left to its sender.
TEST(WindowsUsbBulkMsgChannel, SendsOnePacketPerMessage) {
    ChannelTestRig rig(512, false);
    VaderadadoSpy& spy = VaderadadoSpy::instance();
    std::vector<std::uint8_t> record = synTo(1007);
    Completion completion;
    MsgPacket packet{};
    packet.complete = Completion::complete;
    packet.user = &completion;
    MsgFragment fragments[2] = {{record.data(), 8},
                                {record.data() + 8, static_cast<std::uint32_t>(record.size() - 8)}};
    packet.fragments = fragments;
    packet.totalLength = static_cast<std::uint32_t>(record.size());
    MsgChannel* channel = rig.channel().channelRecord();
    EXPECT_EQ(WindowsUsbBulkMsgChannel::HandleQueueOutPkt(channel, &packet), 0);
    EXPECT_EQ(completion.calls, 1);
    EXPECT_EQ(completion.result, 0);
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        ASSERT_EQ(spy.writes.size(), 1u);
        KxTestBytes expected = KxTestWords({12 + 20, KxVaderadadoLibrary::kMessageBusRecords, 0});
        expected.insert(expected.end(), record.begin(), record.end());
        EXPECT_EQ(spy.writes[0], expected);
    }
    EXPECT_EQ(rig.unit().bus().stats(1007).opens, 1u) << "the unit took the SYN";

    std::vector<std::uint8_t> large(517, 0);
    MsgFragment whole{large.data(), 517};
    packet.fragments = &whole;
    packet.totalLength = 517;
    EXPECT_EQ(WindowsUsbBulkMsgChannel::HandleQueueOutPkt(channel, &packet), kChannelNoTransmitTransfer);
    EXPECT_EQ(completion.calls, 1);
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        EXPECT_EQ(spy.writes.size(), 1u);
    }
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

TEST(WindowsUsbBulkMsgChannel, AFailedReadEndsTheBulkInThread) {
    ChannelTestRig rig;
    VaderadadoSpy& spy = VaderadadoSpy::instance();
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        spy.scriptedReads.emplace_back(0x80000001u, std::vector<std::uint8_t>());
    }
    EXPECT_TRUE(waitFor([&] { return !rig.channel().bulkInThreadRunning(); }));
    EXPECT_EQ(rig.channel().state(), WindowsUsbBulkMsgChannel::RUNNING);
    int reads = 0;
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        reads = spy.reads;
    }
    Sleep(500);
    std::lock_guard<std::mutex> lock(spy.mutex);
    EXPECT_EQ(spy.reads, reads) << "nothing reads any more";
}

TEST(WindowsUsbBulkMsgChannel, AnMtuAboveTheBulkInBufferIsCut) {
    WindowsUsbBulkMsgChannel channel(nullptr, nullptr, 8192);
    EXPECT_EQ(channel.maxTransferSize(), WindowsUsbBulkMsgChannel::kLargestMtu);
    EXPECT_STREQ(WindowsUsbBulkMsgChannel::stateName(9), "UNKNOWN");
}

} // namespace

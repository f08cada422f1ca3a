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

// Only a reply longer than its 12-byte header carries data: a SYN behind a header that says 12
// reaches nobody, the same SYN inside a header that counts it opens the local endpoint.
TEST(WindowsUsbBulkMsgChannel, AReplyOfTwelveBytesCarriesNothing) {
    ChannelTestRig rig;
    VaderadadoSpy& spy = VaderadadoSpy::instance();
    HoldingChannel holder;
    holder.record.router = MsgRouter_Get();
    ASSERT_EQ(MsgRouter_AddRoutingEntry(MsgRouter_Get(), 0x0500, 0x0000, 0, &holder.record), 0);
    const std::vector<std::uint8_t> record = synTo(0x0500);
    int readsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        spy.scriptedReads.emplace_back(0, readReply(12, record));
        readsBefore = spy.reads;
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(spy.mutex);
        return spy.scriptedReads.empty() && spy.reads > readsBefore + 1;
    }));
    EXPECT_EQ(holder.count(), 0u);
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        spy.scriptedReads.emplace_back(0, readReply(12 + static_cast<std::uint32_t>(record.size()), record));
    }
    EXPECT_TRUE(waitFor([&] { return holder.count() == 1; }));
    for (MsgPacket* packet : holder.held) {
        MsgPacket_Complete(packet, 0);
    }
    MsgRouter_RemoveRoutingEntries(MsgRouter_Get(), &holder.record);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// More transfers waiting than one run of reads takes are all read on the same wake-up: the ones
// after the run do not wait for the next 100 ms poll.
TEST(WindowsUsbBulkMsgChannel, TransfersBeyondOneRunOfReadsAreReadAtOnce) {
    ChannelTestRig rig;
    VaderadadoSpy& spy = VaderadadoSpy::instance();
    HoldingChannel holder;
    holder.record.router = MsgRouter_Get();
    ASSERT_EQ(MsgRouter_AddRoutingEntry(MsgRouter_Get(), 0x0500, 0x0000, 0, &holder.record), 0);
    const std::vector<std::uint8_t> record = synTo(0x0500);
    constexpr int kWaiting = 8;
    {
        // No data callback comes for these: the thread finds them at its poll.
        std::lock_guard<std::mutex> lock(spy.mutex);
        for (int i = 0; i < kWaiting; ++i) {
            spy.scriptedReads.emplace_back(0,
                                           readReply(12 + static_cast<std::uint32_t>(record.size()), record));
        }
    }
    ASSERT_TRUE(waitFor([&] { return holder.count() >= 1; }));
    const ULONGLONG first = GetTickCount64();
    ASSERT_TRUE(waitFor([&] { return holder.count() == std::size_t(kWaiting); }));
    EXPECT_LT(GetTickCount64() - first, 100u);
    for (MsgPacket* packet : holder.held) {
        MsgPacket_Complete(packet, 0);
    }
    MsgRouter_RemoveRoutingEntries(MsgRouter_Get(), &holder.record);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// With every receive transfer held by the router, the next transfer waiting in the library is
// not read (read, it would be dropped and its connection lost): it is read as soon as the router
// gives one transfer back.
TEST(WindowsUsbBulkMsgChannel, AReadWaitsWhileTheRouterHoldsEveryReceiveTransfer) {
    ChannelTestRig rig;
    VaderadadoSpy& spy = VaderadadoSpy::instance();
    HoldingChannel holder;
    holder.record.router = MsgRouter_Get();
    ASSERT_EQ(MsgRouter_AddRoutingEntry(MsgRouter_Get(), 0x0500, 0x0000, 0, &holder.record), 0);
    const std::vector<std::uint8_t> record = synTo(0x0500);
    constexpr std::size_t kTransfers = WindowsUsbBulkMsgChannel::kTransfers;
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        for (std::size_t i = 0; i < kTransfers + 2; ++i) {
            spy.scriptedReads.emplace_back(0,
                                           readReply(12 + static_cast<std::uint32_t>(record.size()), record));
        }
    }
    ASSERT_TRUE(waitFor([&] { return holder.count() == kTransfers; }));
    EXPECT_EQ(rig.channel().freeReceiveTransfers(), 0);
    // Several polls of the bulk-in thread pass without a read.
    Sleep(300);
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        EXPECT_EQ(spy.scriptedReads.size(), 2u) << "read with no receive transfer to carry it";
    }
    std::vector<MsgPacket*> first;
    {
        std::lock_guard<std::mutex> lock(holder.mutex);
        first.swap(holder.held);
    }
    MsgPacket_Complete(first.front(), 0);
    EXPECT_TRUE(waitFor([&] { return holder.count() == 1; })) << "the next read after one transfer came back";
    for (std::size_t i = 1; i < first.size(); ++i) {
        MsgPacket_Complete(first[i], 0);
    }
    EXPECT_TRUE(waitFor([&] { return holder.count() == 2; }));
    for (MsgPacket* packet : holder.held) {
        MsgPacket_Complete(packet, 0);
    }
    EXPECT_TRUE(
        waitFor([&] { return rig.channel().freeReceiveTransfers() == static_cast<int>(kTransfers); }));
    MsgRouter_RemoveRoutingEntries(MsgRouter_Get(), &holder.record);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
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

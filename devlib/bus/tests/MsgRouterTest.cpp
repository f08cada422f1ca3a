/*
 * Checks the router from outside: how it splits buffers, picks routes, edits path headers, fills
 * its table, binds local indexes, runs timers and counts its users. The helpers build records byte
 * by byte, pass sends them in through a BusTestChannel and waits for the buffer's return, and the
 * channel's recorded deliveries and release codes are then compared. The fixture holds one router
 * on virtual time for each test. Tests that add routes remove them before their channels are
 * destroyed, since the router lives until TearDown.
 */
#include "devlib/bus/MsgRouter.h"
#include "devlib/bus/BspConnection.h"
#include "devlib/bus/BspTimer.h"
#include "devlib/bus/tests/BusTestChannel.h"
#include "platform/win32/KxClock.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Low byte first: 0x03ED goes out as ED 03.
void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// One router record of the given kind and payload, padded unless asked not to.
Bytes record(std::uint32_t kind, std::uint16_t destination, const Bytes& payload, bool pad = true) {
    Bytes out;
    // The kind sits in the top four bits and the payload size in the low ones, without the 8
    // header bytes or the padding. Kind 1 with one payload byte gives 0x18000001, stored as 01 00
    // 00 18.
    std::uint32_t word0 = (kind << 28) | 0x08000000 | static_cast<std::uint32_t>(payload.size());
    put16(out, static_cast<std::uint16_t>(word0));
    put16(out, static_cast<std::uint16_t>(word0 >> 16));
    put16(out, 0x0001);
    put16(out, destination);
    out.insert(out.end(), payload.begin(), payload.end());
    if (pad) {
        // The 0xAA filler differs from the zeros that BusTestChannel pads with, so padded tails of
        // input and output must not be compared.
        out.resize((out.size() + 3) & ~std::size_t{3}, 0xAA);
    }
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

class RouterTest : public ::testing::Test {
protected:
    // The clock turns virtual before the router starts and turns back only after it has ended, so
    // the router's whole life runs on one kind of time.
    void SetUp() override {
        KxClock::setVirtual(true);
        ASSERT_EQ(MsgRouter_Init(kBspRouterAddress), 0);
        m_router = MsgRouter_Get();
    }
    void TearDown() override {
        EXPECT_EQ(MsgRouter_Term(), 0);
        KxClock::setVirtual(false);
    }

    std::unique_ptr<BusTestChannel> channel(std::uint32_t mtu) {
        return std::make_unique<BusTestChannel>(m_router, mtu, nullptr);
    }

    // Hands the buffer in and waits until the router gave it back.
    static void pass(BusTestChannel& channel, const Bytes& bytes, std::uint32_t type = kMsgBufferRecords) {
        // Counting from the releases so far lets a test call pass several times on one channel.
        std::size_t before = channel.releases().size();
        channel.inject(bytes, type);
        // The check enters the channel's lock a second time on the thread that already holds it. A
        // failed assertion leaves only pass, not the calling test.
        ASSERT_TRUE(channel.waitUntil([&] { return channel.releases().size() == before + 1; }, 1000));
    }

    BspRouter* m_router = nullptr;
};

TEST_F(RouterTest, SplitsRecordsAtTheirPaddedSizes) {
    Bytes one = record(1, 0x0005, Bytes(1, 0x11));
    Bytes four = record(1, 0x0006, Bytes(4, 0x22));
    Bytes six = record(1, 0x0007, Bytes(6, 0x33));
    Bytes tooLong = record(1, 0x0008, Bytes(40, 0x44));
    // The header still announces 40 payload bytes, but only 12 of them follow, so the record runs
    // past the end of the buffer.
    tooLong.resize(20);
    struct Case {
        const char* name;
        Bytes buffer;
        std::vector<std::size_t> offsets;
        std::vector<std::size_t> sizes;
    };
    // The records take 8+1, 8+4 and 8+6 bytes, padded to 12, 12 and 16, hence the offsets 0, 12
    // and 24 and the unpadded sizes 9, 12 and 14. The 5 trailing bytes cannot hold a header. The
    // unpadded last record has 10 bytes where its padded size needs 12, so it is not expected to
    // arrive.
    const std::vector<Case> cases = {
        {"three records and 5 trailing bytes",
         join({one, four, six, Bytes(5, 0x55)}),
         {0, 12, 24},
         {9, 12, 14}},
        {"a last record longer than the rest", join({one, four, tooLong}), {0, 12}, {9, 12}},
        {"fewer than 8 bytes", Bytes(7, 0), {}, {}},
        {"an unpadded last record", join({one, record(1, 0x0009, Bytes(2, 0x66), false)}), {0}, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new channel for each case starts with empty delivery and release lists.
        std::unique_ptr<BusTestChannel> device = channel(0xFFFF);
        ASSERT_EQ(MsgRouter_AddRoutingEntry(m_router, 0x0000, 0x0FFF, 0, device->channel()), 0);
        pass(*device, c.buffer);
        std::vector<Bytes> delivered = device->delivered();
        ASSERT_EQ(delivered.size(), c.offsets.size());
        for (std::size_t i = 0; i < delivered.size(); ++i) {
            Bytes expected(c.buffer.begin() + static_cast<long>(c.offsets[i]),
                           c.buffer.begin() + static_cast<long>(c.offsets[i] + c.sizes[i]));
            // Only the unpadded size is compared, because the delivered tail is filled with zeros
            // instead of the buffer's own padding.
            EXPECT_EQ(Bytes(delivered[i].begin(), delivered[i].begin() + static_cast<long>(c.sizes[i])),
                      expected);
        }
        // The buffer comes back once with 0 even when its tail held no complete record.
        EXPECT_EQ(device->releases(), std::vector<std::int32_t>{0});
        MsgRouter_RemoveRoutingEntries(m_router, device->channel());
    }
}

TEST_F(RouterTest, RefusesBuffersOfAnotherTypeAndEmptyOnes) {
    std::unique_ptr<BusTestChannel> device = channel(0xFFFF);
    MsgRouter_AddRoutingEntry(m_router, 0x0000, 0x0FFF, 0, device->channel());
    // The record is well formed, so the type alone is the reason for the refusal. A refused buffer
    // is still given back, which is what lets pass return.
    pass(*device, record(1, 0x0005, Bytes(4, 1)), 1);
    pass(*device, Bytes{});
    EXPECT_EQ(device->releases(), (std::vector<std::int32_t>{kBspBadBuffer, kBspBadBuffer}));
    EXPECT_EQ(device->deliveredCount(), 0u);
    MsgRouter_RemoveRoutingEntries(m_router, device->channel());
}

TEST_F(RouterTest, TheSmallestMatchingMaskWinsThenTheEarliestEntry) {
    std::unique_ptr<BusTestChannel> wide = channel(0xFFFF);
    std::unique_ptr<BusTestChannel> narrow = channel(0xFFFF);
    std::unique_ptr<BusTestChannel> later = channel(0xFFFF);
    // The router already has a route for 0x2001. Its channel is kept here because the entry is
    // removed below and has to be added again at the end.
    MsgChannel* endpoints = MsgRouter_FindRoute(m_router, 0x2001);
    ASSERT_NE(endpoints, nullptr);
    MsgRouter_AddRoutingEntry(m_router, 0x0000, 0x0FFF, 0, wide->channel());
    MsgRouter_AddRoutingEntry(m_router, 0x0300, 0x00FF, 1, narrow->channel());
    MsgRouter_AddRoutingEntry(m_router, 0x0300, 0x00FF, 0, later->channel());
    // All three entries match 0x03ED. The two with mask 0x00FF beat the one with 0x0FFF, and
    // narrow wins between them because it was added first. 0x0123 fits only the wide entry, and
    // 0x1000 lies just above its range.
    EXPECT_EQ(MsgRouter_FindRoute(m_router, 0x03ED), narrow->channel());
    EXPECT_EQ(MsgRouter_FindRoute(m_router, 0x0123), wide->channel());
    EXPECT_EQ(MsgRouter_FindRoute(m_router, 0x1000), nullptr);

    // Without the endpoint table's entry, 0x2001 matches nothing and is dropped.
    MsgRouter_RemoveRoutingEntries(m_router, endpoints);
    EXPECT_EQ(MsgRouter_FindRoute(m_router, 0x2001), nullptr);
    // A record without a route does not stop the rest of its buffer: the second one still arrives
    // and the release code stays 0.
    pass(*narrow, join({record(1, 0x2001, Bytes(4, 7)), record(1, 0x03ED, Bytes(4, 8))}));
    EXPECT_EQ(narrow->delivered().size(), 1u);
    EXPECT_EQ(wide->deliveredCount() + later->deliveredCount(), 0u);
    EXPECT_EQ(narrow->releases(), std::vector<std::int32_t>{0});

    MsgRouter_RemoveRoutingEntries(m_router, narrow->channel());
    EXPECT_EQ(MsgRouter_FindRoute(m_router, 0x03ED), later->channel());
    MsgRouter_RemoveRoutingEntries(m_router, later->channel());
    MsgRouter_RemoveRoutingEntries(m_router, wide->channel());
    // Puts the endpoint table's route back, so the router is left with the route it started with.
    EXPECT_EQ(MsgRouter_AddRoutingEntry(m_router, kBspRouterAddress, 0x00FF, 0, endpoints), 0);
}

TEST_F(RouterTest, KindTwoRecordsCountTheHopAndNarrowTheWindow) {
    std::unique_ptr<BusTestChannel> device = channel(512);
    MsgRouter_AddRoutingEntry(m_router, 0x0300, 0x00FF, 0, device->channel());
    Bytes path = {0, 0x5A, 0x00, 0x10, 0, 1, 0, 0x01, 0, 0, 0, 0};
    pass(*device, record(2, 0x03ED, path));
    ASSERT_EQ(device->delivered().size(), 1u);
    Bytes sent = device->delivered()[0];
    // The payload starts at byte 8 of the record. The hop count there goes from 0 to 1, the 0x5A
    // after it is cleared, and the low-byte-first window 0x1000, or 4096, shrinks to the channel's
    // MTU of 512.
    EXPECT_EQ(sent[8], 1);
    EXPECT_EQ(sent[9], 0);
    EXPECT_EQ(sent[10] | (sent[11] << 8), 512);

    // Towards the endpoint table (MTU 0xFFFF) the window stays; the record is changed in place.
    pass(*device, record(2, 0x2002, path));
    // This record goes to the endpoint table and not to the device, so the released buffer is the
    // place to see the change.
    Bytes local = device->lastReleased();
    EXPECT_EQ(local[8], 1);
    EXPECT_EQ(local[10] | (local[11] << 8), 4096);

    // A kind-2 record without room for its path header is dropped untouched.
    Bytes shortRecord = record(2, 0x03ED, Bytes{9, 9});
    pass(*device, shortRecord);
    // The count is still 1 from the first record, so neither the local record nor the short one
    // reached the device.
    EXPECT_EQ(device->delivered().size(), 1u);
    EXPECT_EQ(device->lastReleased(), shortRecord);
    MsgRouter_RemoveRoutingEntries(m_router, device->channel());
}

TEST_F(RouterTest, TheTableHoldsSixtyFourEntries) {
    std::unique_ptr<BusTestChannel> device = channel(0xFFFF);
    // The endpoint table's entry is the first.
    for (int i = 1; i < 64; ++i) {
        ASSERT_EQ(MsgRouter_AddRoutingEntry(m_router, static_cast<std::uint16_t>(i), 0, 0, device->channel()),
                  0);
    }
    // The 63 entries added above and the router's own make 64. The refused entry must leave no
    // route behind, and removal by channel then frees all 63 places at once.
    EXPECT_EQ(MsgRouter_AddRoutingEntry(m_router, 0x0100, 0, 0, device->channel()), kBspTableFull);
    EXPECT_EQ(MsgRouter_FindRoute(m_router, 0x0100), nullptr);
    MsgRouter_RemoveRoutingEntries(m_router, device->channel());
    EXPECT_EQ(MsgRouter_AddRoutingEntry(m_router, 0x0100, 0, 0, device->channel()), 0);
    MsgRouter_RemoveRoutingEntries(m_router, device->channel());
}

TEST_F(RouterTest, BindingClaimsLocalIndexes) {
    std::vector<BspConnection*> connections;
    for (int i = 0; i < 115; ++i) {
        connections.push_back(BspConnection_New(16, 16));
        ASSERT_NE(connections.back(), nullptr);
    }
    std::uint16_t address = 0;
    // Only the low byte of the requested address counts, so 0x0302 binds index 2. Another
    // connection cannot take that index, but its holder may bind it again.
    EXPECT_EQ(BspConnection_Bind(connections[0], 0x0302, &address), 0);
    EXPECT_EQ(address, 0x2002);
    EXPECT_EQ(BspConnection_Bind(connections[1], 2, nullptr), kBspInUse);
    EXPECT_EQ(BspConnection_Bind(connections[0], 2, &address), 0);
    EXPECT_EQ(BspConnection_Bind(connections[1], 0, &address), 0);
    EXPECT_EQ(address, 0x2080);
    EXPECT_EQ(BspConnection_Bind(connections[2], 0, &address), 0);
    EXPECT_EQ(address, 0x2081);
    // Index 0 asks for a free one from 0x80 up to 0xEF, which is 112 places. Connections 1 to 112
    // fill them, so connection 113 finds none, while 0xF0 can still be had by asking for it.
    for (int i = 3; i < 113; ++i) {
        ASSERT_EQ(BspConnection_Bind(connections[i], 0, &address), 0);
    }
    EXPECT_EQ(address, 0x20EF);
    EXPECT_EQ(BspConnection_Bind(connections[113], 0, nullptr), kBspNoResource);
    EXPECT_EQ(BspConnection_Bind(connections[114], 0xF0, &address), 0);
    BspConnection_Free(connections[1]);
    // Cleared so that the final loop does not free it twice. Freeing it gave index 0x80 back, and
    // the next automatic bind gets it.
    connections[1] = nullptr;
    EXPECT_EQ(BspConnection_Bind(connections[113], 0, &address), 0);
    EXPECT_EQ(address, 0x2080);
    for (BspConnection* connection : connections) {
        BspConnection_Free(connection);
    }
}

struct Fired {
    // Atomic because callbacks raise it while the test sleeps and reads it.
    std::atomic<int> count{0};
};

void countFire(BspTimer* timer) {
    ++static_cast<Fired*>(timer->user)->count;
}

TEST_F(RouterTest, TimersFireOnTheRoutersList) {
    Fired fired;
    BspTimer timer;
    BspTimer_Init(&timer, MsgRouter_TimerList(m_router), countFire, &fired, 0);
    // A timer that was initialised but not started must stay quiet.
    Sleep(100);
    EXPECT_EQ(fired.count, 0);
    BspTimer_Start(&timer, 0, 20);
    Sleep(205);
    // A period of 20 ms fits ten times into 205 ms; one firing more or less is accepted for the
    // edges.
    EXPECT_GE(fired.count, 9);
    EXPECT_LE(fired.count, 11);
    BspTimer_Disarm(&timer);
    int disarmed = fired.count;
    Sleep(100);
    EXPECT_EQ(fired.count, disarmed);
    // Starting a disarmed timer must not make it fire, so the count stays where it was.
    BspTimer_Start(&timer, 1, 0);
    Sleep(100);
    EXPECT_EQ(fired.count, disarmed);
    // The timer and its counter live on this stack frame, so the timer is stopped before they go.
    BspTimer_Stop(&timer);
}

// Does without the fixture, whose own MsgRouter_Init would keep the count above zero and the last
// Term out of reach.
TEST(RouterLifetime, InitCountsAndTheLastTermDestroys) {
    KxVirtualTimeScope virtualTime;
    EXPECT_EQ(MsgRouter_Init(kBspRouterAddress), 0);
    BspRouter* router = MsgRouter_Get();
    EXPECT_EQ(MsgRouter_Init(kBspRouterAddress), 0);
    EXPECT_EQ(MsgRouter_Get(), router);
    EXPECT_EQ(MsgRouter_Term(), 0);
    EXPECT_EQ(MsgRouter_Get(), router);
    EXPECT_EQ(MsgRouter_Term(), 0);
    EXPECT_EQ(MsgRouter_Get(), nullptr);
    // One Term more than there were Inits is reported as -1, and without a router no connection
    // can be made.
    EXPECT_EQ(MsgRouter_Term(), -1);
    EXPECT_EQ(BspConnection_New(64, 64), nullptr);
}

} // namespace

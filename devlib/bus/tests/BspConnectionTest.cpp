/*
 * Exercises connections end to end (open, transfer, credit, sequence numbers, heartbeats, failure,
 * close) by passing records through the router to a test channel. With a simulated unit behind the
 * channel, the peer answers by itself; with a null unit, the test plays the peer and injects
 * records built by peerRecord. Calls that would block the test run in a Blocked thread while the
 * test thread supplies the event that lets them return. The virtual clock is set before the router
 * starts, and teardown runs from connections to routes, channel, unit and router.
 */
#include "devlib/bus/BspConnection.h"
#include "devlib/bus/MsgRouter.h"
#include "devlib/bus/tests/BusTestChannel.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "sim/floorunit/SimFloorUnitBus.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A call that blocks, run on a thread of its own.
class Blocked {
public:
    // The thread starts in the constructor body, after the initializers of m_result and m_thread
    // have run, so run never sees a half-built object. It keeps this pointer, which is why copying
    // is deleted.
    explicit Blocked(std::function<std::int32_t()> call) : m_call(std::move(call)) {
        m_thread = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    // Joins before the members go, so leaving a scope waits for the call. Locals that the call
    // captures by reference must therefore be declared before the Blocked object.
    ~Blocked() {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

    bool done() { return WaitForSingleObject(m_thread, 0) == WAIT_OBJECT_0; }
    // m_result is a plain integer; waiting for the thread to end first is what makes the read
    // valid. It may be called more than once.
    std::int32_t result() {
        WaitForSingleObject(m_thread, INFINITE);
        return m_result;
    }

private:
    static DWORD run(LPVOID self) {
        Blocked* blocked = static_cast<Blocked*>(self);
        blocked->m_result = blocked->m_call();
        return 0;
    }

    std::function<std::int32_t()> m_call;
    std::int32_t m_result = 0;
    HANDLE m_thread = nullptr;
};

// Polls on the platform clock.
bool waitFor(const std::function<bool()>& check, DWORD timeoutMs = 2000) {
    // The check runs before the deadline is looked at, so even a timeout of 0 tests the condition
    // once.
    std::uint64_t deadline = GetTickCount64() + timeoutMs;
    while (!check()) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(1);
    }
    return true;
}

// The i / 251 term breaks the 256-byte period of i * 7: with seed 3, byte 0 is 3 and byte 256 is 3
// + 1792 + 1, which is 4 modulo 256. Data shifted by 256 bytes thus fails a comparison.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    }
    return bytes;
}

// The high nibble of byte 3 tells the two layouts apart: 2 is a SYN record, whose four extra bytes
// move the flags from offset 11 to 15.
std::uint8_t flagsOf(const Bytes& record) {
    return record[(record[3] >> 4) == 2 ? 15 : 11];
}

// The low 16 bits hold the length after the first 8 bytes, so the rest of the header comes off: 12
// for a SYN, else 8. A plain record of length 504 carries 496 bytes. The result is unsigned, so
// the length must be at least that header size.
std::uint32_t payloadOf(const Bytes& record) {
    return static_cast<std::uint32_t>(record[0] | (record[1] << 8)) - ((record[3] >> 4) == 2 ? 12u : 8u);
}

std::size_t countFlag(const std::vector<Bytes>& records, std::uint8_t flag) {
    std::size_t count = 0;
    for (const Bytes& record : records) {
        count += (flagsOf(record) & flag) != 0 ? 1 : 0;
    }
    return count;
}

// A record from a device endpoint to the host.
Bytes peerRecord(bool syn, std::uint16_t source, std::uint16_t destination, std::uint8_t sequence,
                 std::uint8_t flags, std::uint32_t credit, std::uint16_t window = 512) {
    Bytes out;
    // The length covers the header alone, since no payload is added. A SYN starts 0C 00 00 28 and
    // has 20 bytes in total; another record starts 08 00 00 18 and has 16.
    std::uint32_t word0 = (syn ? 0x28000000u : 0x18000000u) | (syn ? 12u : 8u);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(word0 >> (8 * i)));
    }
    out.insert(out.end(),
               {static_cast<std::uint8_t>(source), static_cast<std::uint8_t>(source >> 8),
                static_cast<std::uint8_t>(destination), static_cast<std::uint8_t>(destination >> 8)});
    // Only a SYN carries the window, so the window argument has no effect on other records.
    if (syn) {
        out.insert(out.end(),
                   {0, 0, static_cast<std::uint8_t>(window), static_cast<std::uint8_t>(window >> 8)});
    }
    out.insert(out.end(), {0, sequence, 0, flags});
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(credit >> (8 * i)));
    }
    return out;
}

// Gives each test its own router, unit and channel. Connections from make are owned here and freed
// in TearDown, so a test must not free them itself.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        KxClock::setVirtual(true);
        ASSERT_EQ(MsgRouter_Init(kBspRouterAddress), 0);
        m_router = MsgRouter_Get();
        attachUnit();
    }

    // Connections are freed while the channel still exists, because packets of theirs may still be
    // with it. The router ends last, when nothing is attached to it.
    void TearDown() override {
        for (BspConnection* connection : m_connections) {
            BspConnection_Free(connection);
        }
        detachUnit();
        EXPECT_EQ(MsgRouter_Term(), 0);
        KxClock::setVirtual(false);
    }

    // The mask gives the address bits that may vary: the second entry reaches 0x0000 to 0x0FFF, so
    // 0x1000 has no route. The channel keeps a raw pointer to the unit, so the unit is made first.
    void attachUnit() {
        m_unit = std::make_unique<SimFloorUnitBus>();
        m_device = std::make_unique<BusTestChannel>(m_router, 512, m_unit.get());
        MsgRouter_AddRoutingEntry(m_router, 0x0300, 0x00FF, 0, m_device->channel());
        MsgRouter_AddRoutingEntry(m_router, 0x0000, 0x0FFF, 0, m_device->channel());
    }

    // Routes go first so that the router no longer finds the channel, then the channel, then the
    // unit it points to. The error count is read once the channel is gone and can bring no more
    // records.
    void detachUnit() {
        MsgRouter_RemoveRoutingEntries(m_router, m_device->channel());
        m_device.reset();
        EXPECT_EQ(m_unit->protocolErrors(), 0);
        m_unit.reset();
    }

    // The connection is stored before Bind is checked, so it is freed even when binding fails.
    // Several connections of one test may pass index 0, so a test that needs the address asks
    // BspConnection_LocalAddress.
    BspConnection* make(std::uint32_t receiveSize = 4096, std::uint16_t index = 0) {
        BspConnection* connection = BspConnection_New(receiveSize, 4096);
        m_connections.push_back(connection);
        EXPECT_EQ(BspConnection_Bind(connection, index, nullptr), 0);
        return connection;
    }

    // Failures are reported with EXPECT because the fatal ASSERT macros need a function that
    // returns void. The connection comes back even when the connect failed.
    BspConnection* open(std::uint16_t peer = SimFloorUnitBus::kEditorEndpoint,
                        std::uint32_t receiveSize = 4096) {
        BspConnection* connection = make(receiveSize);
        EXPECT_EQ(BspConnection_Connect(connection, peer), 0);
        return connection;
    }

    // Filtering by the data flag leaves out the SYN, FIN, keep-alive and window update records
    // that share the channel.
    std::vector<Bytes> dataRecords() {
        std::vector<Bytes> records;
        for (const Bytes& record : m_device->delivered()) {
            if ((flagsOf(record) & kBspFlagData) != 0) {
                records.push_back(record);
            }
        }
        return records;
    }

    BspRouter* m_router = nullptr;
    // Declared before m_device so that it also outlives it in plain member destruction.
    std::unique_ptr<SimFloorUnitBus> m_unit;
    std::unique_ptr<BusTestChannel> m_device;
    std::vector<BspConnection*> m_connections;
};

TEST_F(PeerTest, OpensWithTheSynTheUnitExpects) {
    BspConnection* connection = make(4096, 2);
    // Set before the connect because the request for heartbeats travels in the SYN.
    BspConnection_SetHeartbeat(connection, 4000, 1000);
    ASSERT_EQ(BspConnection_Connect(connection, SimFloorUnitBus::kEditorEndpoint), 0);
    // The connection hands its records to the route's channel itself, so no forwarding step
    // counts a hop: the path header leaves with hop 0 and the route's MTU as the window.
    const Bytes syn = {0x0C, 0x00, 0x00, 0x28, 0x02, 0x20, 0xED, 0x03, 0x00, 0x00,
                       0x00, 0x02, 0x00, 0x01, 0x00, 0x21, 0x00, 0x10, 0x00, 0x00};
    // In the layout of peerRecord, the expected bytes are length 12, source 0x2002, destination
    // 0x03ED, window 512, sequence 1, flags 0x21 and credit 0x1000, which equals the 4096-byte
    // receive size.
    ASSERT_FALSE(m_device->delivered().empty());
    EXPECT_EQ(m_device->delivered()[0], syn);
    EXPECT_EQ(BspConnection_State(connection), kBspOpen);
    EXPECT_TRUE(m_unit->isOpen(SimFloorUnitBus::kEditorEndpoint));
    EXPECT_TRUE(m_unit->stats(SimFloorUnitBus::kEditorEndpoint).hostAskedHeartbeat);
}

TEST_F(PeerTest, CarriesDataBothWaysAndClosesAfterThePeersAnswer) {
    BspConnection* connection = open();
    Bytes toUnit = pattern(1000, 3);
    ASSERT_EQ(BspConnection_Write(connection, toUnit.data(), 1000), 1000);
    ASSERT_TRUE(
        m_unit->waitUntil([&] { return m_unit->available(SimFloorUnitBus::kEditorEndpoint) == 1000; }, 2000));
    EXPECT_EQ(m_unit->read(SimFloorUnitBus::kEditorEndpoint, 4096), toUnit);

    Bytes toHost = pattern(3000, 9);
    m_unit->write(SimFloorUnitBus::kEditorEndpoint, toHost.data(), toHost.size());
    Bytes received(3000);
    // 3000 bytes do not fit one 512-byte packet, so a single Read has to gather several of them
    // before it returns.
    ASSERT_EQ(BspConnection_Read(connection, received.data(), 3000), 3000);
    EXPECT_EQ(received, toHost);

    // In state 3 close sends FIN and returns once the unit's FIN has come back.
    EXPECT_EQ(BspConnection_Close(connection), 0);
    EXPECT_EQ(BspConnection_State(connection), kBspClosed);
    EXPECT_FALSE(m_unit->isOpen(SimFloorUnitBus::kEditorEndpoint));
    EXPECT_EQ(m_unit->stats(SimFloorUnitBus::kEditorEndpoint).finsIn, 1u);
}

TEST_F(PeerTest, ClosesAfterThePeerHasClosed) {
    BspConnection* connection = open();
    m_unit->write(SimFloorUnitBus::kEditorEndpoint, "last words", 10);
    // The FIN follows the data, so once the state shows it the ten bytes are already in the
    // receive ring. They stay readable, and Read returns short instead of waiting for the other
    // ten.
    m_unit->sendFin(SimFloorUnitBus::kEditorEndpoint);
    ASSERT_TRUE(waitFor([&] { return BspConnection_State(connection) == kBspPeerClosed; }));
    char text[20] = {};
    EXPECT_EQ(BspConnection_Read(connection, text, 20), 10);
    EXPECT_STREQ(text, "last words");
    EXPECT_EQ(BspConnection_Write(connection, "x", 1), kBspProtocolError);
    EXPECT_EQ(BspConnection_Close(connection), 0);
    EXPECT_EQ(BspConnection_State(connection), kBspClosed);
    // Close has returned, so the channel must have given back its last packet. The unit may count
    // the FIN a little later, hence the wait below.
    EXPECT_EQ(m_device->inFlight(), 0);
    ASSERT_TRUE(
        m_unit->waitUntil([&] { return m_unit->stats(SimFloorUnitBus::kEditorEndpoint).finsIn == 1; }, 100));
    EXPECT_EQ(BspConnection_Close(connection), 0);
}

TEST_F(PeerTest, LargeWritesLeaveInWindowSizedPacketsFourAtATime) {
    BspConnection* connection = open();
    // Held only after the open, so the SYN is not among the counted packets. A held packet stays
    // in flight and uses up one of the four places.
    m_device->holdCompletions(true);
    Bytes data = pattern(4096, 1);
    ASSERT_EQ(BspConnection_Write(connection, data.data(), 4096), 4096);
    ASSERT_TRUE(waitFor([&] { return m_device->inFlight() == 4; }));
    // Time in which a fifth packet would show up. Write has already returned for 4096 bytes
    // although only 4 * 496 = 1984 have left; the rest waits in the ring.
    Sleep(100);
    EXPECT_EQ(m_device->inFlight(), 4);
    EXPECT_EQ(dataRecords().size(), 4u);
    m_device->holdCompletions(false);

    ASSERT_TRUE(
        m_unit->waitUntil([&] { return m_unit->available(SimFloorUnitBus::kEditorEndpoint) == 4096; }, 2000));
    EXPECT_EQ(m_unit->read(SimFloorUnitBus::kEditorEndpoint, 4096), data);
    std::vector<Bytes> records = dataRecords();
    // A record without payload takes 16 bytes, so a 512-byte window leaves 496. Eight full packets
    // carry 3968 bytes and the ninth the remaining 128.
    ASSERT_EQ(records.size(), 9u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(payloadOf(records[i]), i < 8 ? 496u : 4096u - 8 * 496);
    }
    EXPECT_EQ(m_device->mostInFlight(), 4);
}

TEST_F(PeerTest, NeverSendsBeyondThePeersCredit) {
    BspConnection* connection = open();
    Bytes data = pattern(8192, 5);
    // Returns once the first 4096 bytes (all the credit) have gone and the rest is in the ring.
    ASSERT_EQ(BspConnection_Write(connection, data.data(), 8192), 8192);
    ASSERT_TRUE(
        m_unit->waitUntil([&] { return m_unit->available(SimFloorUnitBus::kEditorEndpoint) == 4096; }, 2000));
    // The unit has not read yet and so has granted no new credit; the pause gives wrongly sent
    // bytes time to arrive.
    Sleep(500);
    EXPECT_EQ(m_unit->available(SimFloorUnitBus::kEditorEndpoint), 4096u);
    // Reading empties the unit's ring, and the credit this returns releases the second half.
    Bytes received = m_unit->read(SimFloorUnitBus::kEditorEndpoint, 4096);
    ASSERT_TRUE(
        m_unit->waitUntil([&] { return m_unit->available(SimFloorUnitBus::kEditorEndpoint) == 4096; }, 2000));
    Bytes rest = m_unit->read(SimFloorUnitBus::kEditorEndpoint, 4096);
    received.insert(received.end(), rest.begin(), rest.end());
    EXPECT_EQ(received, data);
    for (const Bytes& record : dataRecords()) {
        EXPECT_LE(payloadOf(record), 496u);
    }
}

TEST_F(PeerTest, SequenceNumbersWrapBothWays) {
    m_unit->setStartSequence(SimFloorUnitBus::kEditorEndpoint, 250);
    BspConnection* connection = open();
    Bytes toHost = pattern(100, 2);
    // One packet per write. The unit's SYN takes 250, so the ten packets run from 251 through 255
    // and 0 to 4, which the last check expects.
    for (std::size_t i = 0; i < 100; i += 10) {
        m_unit->write(SimFloorUnitBus::kEditorEndpoint, toHost.data() + i, 10);
    }
    Bytes received(100);
    ASSERT_EQ(BspConnection_Read(connection, received.data(), 100), 100);
    EXPECT_EQ(received, toHost);
    EXPECT_EQ(m_unit->stats(SimFloorUnitBus::kEditorEndpoint).lastUnitSequence, 4);

    // The flush after each byte keeps writes from merging into one packet, so the host's 8-bit
    // sequence number passes 255 as well. The delivered count above 256 confirms it.
    for (int i = 0; i < 300; ++i) {
        std::uint8_t byte = static_cast<std::uint8_t>(i);
        ASSERT_EQ(BspConnection_Write(connection, &byte, 1), 1);
        ASSERT_EQ(BspConnection_Flush(connection, true), 0);
    }
    ASSERT_TRUE(
        m_unit->waitUntil([&] { return m_unit->available(SimFloorUnitBus::kEditorEndpoint) == 300; }, 2000));
    EXPECT_GT(m_device->deliveredCount(), 256u);
    EXPECT_EQ(BspConnection_State(connection), kBspOpen);
}

TEST_F(PeerTest, ViolationsFailTheConnectionAndWakeItsWaiters) {
    struct Case {
        const char* name;
        std::uint32_t receiveSize;
        std::function<void(SimFloorUnitBus&, std::uint16_t)> fault;
    };
    const std::vector<Case> cases = {
        {"a sequence gap", 4096,
         [](SimFloorUnitBus& unit, std::uint16_t address) {
             unit.skipSequence(address);
             unit.write(address, "x", 1);
         }},
        {"a payload beyond the free ring", 256,
         [](SimFloorUnitBus& unit, std::uint16_t address) { unit.sendOversized(address); }},
        {"a SYN on the open connection", 4096,
         [](SimFloorUnitBus& unit, std::uint16_t address) { unit.sendStraySyn(address); }},
    };
    // Raised before use, so the cases run at 0x0311 to 0x0313. A new endpoint per case keeps one
    // broken connection from affecting the next.
    std::uint16_t address = 0x0310;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++address;
        m_unit->addEndpoint(address);
        // Without credit the writer blocks once the ring is full.
        m_unit->setNoCredit(address, true);
        BspConnection* connection = open(address, c.receiveSize);
        Bytes data(8192, 1);
        Blocked reader([&] {
            std::uint8_t buffer[10];
            return BspConnection_Read(connection, buffer, 10);
        });
        Blocked writer([&] { return BspConnection_Write(connection, data.data(), 8192); });
        // Both threads must be blocked before the fault comes; otherwise they would merely find
        // the failed state and the wake-up would go untested. The 8192 bytes exceed the 4096-byte
        // send ring, so the writer cannot finish.
        Sleep(200);
        EXPECT_FALSE(reader.done());
        EXPECT_FALSE(writer.done());
        c.fault(*m_unit, address);
        EXPECT_EQ(reader.result(), kBspProtocolError);
        EXPECT_EQ(writer.result(), kBspProtocolError);
        EXPECT_EQ(BspConnection_State(connection), kBspProtocolError);
        // A failed connection closes at once with 0, without an answer from the peer.
        EXPECT_EQ(BspConnection_Close(connection), 0);
    }
}

TEST_F(PeerTest, AConnectionWhoseChannelIsGoneSendsNothingThroughItsSuccessor) {
    // The unit goes and another comes at the same routing entries, likely in the freed memory:
    // the open connection's next packet must neither touch the freed channel nor reach the new
    // unit, whose endpoint it never opened.
    BspConnection* connection = open();
    // The new entries have the same ids and masks as the old ones, so the address alone cannot
    // show the change; the serial kept with the route does.
    detachUnit();
    attachUnit();
    Blocked reader([&] {
        std::uint8_t buffer[10];
        return BspConnection_Read(connection, buffer, 10);
    });
    const Bytes data = pattern(100, 5);
    // The return value is left unchecked; the reader's result, the state and the new channel's
    // count decide the test.
    BspConnection_Write(connection, data.data(), 100);
    EXPECT_EQ(reader.result(), kBspNoRoute);
    EXPECT_EQ(BspConnection_State(connection), kBspNoRoute);
    EXPECT_EQ(m_device->deliveredCount(), 0u);
    EXPECT_EQ(BspConnection_Close(connection), 0);
}

TEST_F(PeerTest, AReconnectWaitsForThePacketsStillInFlight) {
    BspConnection* connection = open();
    m_device->holdCompletions(true);
    Bytes first = pattern(1000, 4);
    ASSERT_EQ(BspConnection_Write(connection, first.data(), 1000), 1000);
    // 1000 bytes make packets of 496, 496 and 8, which is below the limit of four, so all three
    // are with the channel.
    ASSERT_TRUE(waitFor([&] { return m_device->inFlight() == 3; }));
    m_unit->sendStraySyn(SimFloorUnitBus::kEditorEndpoint);
    ASSERT_TRUE(waitFor([&] { return BspConnection_State(connection) == kBspProtocolError; }));
    {
        // Runs in a thread because Connect cannot return until this thread releases the held
        // packets. The block ends with the join, so the connection is idle before the next write.
        Blocked reconnect(
            [&] { return BspConnection_Connect(connection, SimFloorUnitBus::kLibrarianEndpoint); });
        Sleep(100);
        EXPECT_FALSE(reconnect.done());
        m_device->holdCompletions(false);
        EXPECT_EQ(reconnect.result(), 0);
    }
    // More than the ring holds, so that wrong ring counters would overwrite unsent bytes.
    Bytes second = pattern(12000, 8);
    // The 12000 bytes need several rounds of credit, which the unit grants as the loop below
    // reads. Writing on this thread would block before the first read.
    Blocked writer([&] { return BspConnection_Write(connection, second.data(), 12000); });
    Bytes received;
    while (received.size() < second.size()) {
        ASSERT_TRUE(m_unit->waitUntil(
            [&] { return m_unit->available(SimFloorUnitBus::kLibrarianEndpoint) != 0; }, 2000));
        Bytes part = m_unit->read(SimFloorUnitBus::kLibrarianEndpoint, 4096);
        received.insert(received.end(), part.begin(), part.end());
    }
    EXPECT_EQ(writer.result(), 12000);
    EXPECT_EQ(received, second);
    // The packets held during the reconnect still reach the old endpoint unchanged, and none of
    // their bytes turn up in the second stream.
    EXPECT_EQ(m_unit->read(SimFloorUnitBus::kEditorEndpoint, 4096), first);
}

TEST_F(PeerTest, AFinAnsweringTheSynFailsTheConnect) {
    m_unit->setFinOnSyn(SimFloorUnitBus::kLibrarianEndpoint, true);
    BspConnection* connection = make();
    EXPECT_EQ(BspConnection_Connect(connection, SimFloorUnitBus::kLibrarianEndpoint), kBspProtocolError);
    // 0x1000 lies just above the range of the routing entries. The second connect replaces the
    // earlier failure with its own.
    EXPECT_EQ(BspConnection_Connect(connection, 0x0FFF + 1), kBspNoRoute);
    EXPECT_EQ(BspConnection_State(connection), kBspNoRoute);
}

TEST_F(PeerTest, ASilentPeerTimesOutAfterItsHeartbeats) {
    BspConnection* connection = make();
    BspConnection_SetHeartbeat(connection, 4000, 1000);
    ASSERT_EQ(BspConnection_Connect(connection, SimFloorUnitBus::kEditorEndpoint), 0);
    std::uint64_t start = GetTickCount64();
    m_unit->setSilent(true);
    std::uint8_t byte = 0;
    EXPECT_EQ(BspConnection_Read(connection, &byte, 1), kBspTimedOut);
    std::uint64_t elapsed = GetTickCount64() - start;
    // The peer falls silent right after the open, so the 4000 ms limit runs from about start; 50
    // ms either way allows for tick steps.
    EXPECT_GE(elapsed, 3950u);
    EXPECT_LE(elapsed, 4050u);
    EXPECT_EQ(BspConnection_Write(connection, "x", 1), kBspTimedOut);
    std::uint32_t keepAlives = m_unit->stats(SimFloorUnitBus::kEditorEndpoint).keepAlivesIn;
    // Keep-alives are due at about 1000, 2000 and 3000 ms. A fourth falls together with the
    // time-out and may or may not be sent.
    EXPECT_GE(keepAlives, 3u);
    EXPECT_LE(keepAlives, 4u);
}

// The tick that times a silent peer out also sends the interval's keep-alive from the router
// thread; freeing the connection at once must wait for the channel to give that packet back.
// Each round meets a fresh unit, which knows nothing of the connection freed before.
TEST_F(PeerTest, FreeingATimedOutConnectionWaitsForItsLastKeepAlive) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        // Made directly and not through make, since the round frees it itself and TearDown would
        // free it a second time.
        BspConnection* connection = BspConnection_New(4096, 4096);
        ASSERT_EQ(BspConnection_Bind(connection, 0, nullptr), 0);
        // Equal values make the time-out and a keep-alive fall due on the same tick, which is the
        // overlap wanted here.
        BspConnection_SetHeartbeat(connection, 100, 100);
        ASSERT_EQ(BspConnection_Connect(connection, SimFloorUnitBus::kEditorEndpoint), 0);
        m_unit->setSilent(true);
        std::uint8_t byte = 0;
        EXPECT_EQ(BspConnection_Read(connection, &byte, 1), kBspTimedOut);
        BspConnection_Free(connection);
        EXPECT_EQ(m_device->inFlight(), 0);
        detachUnit();
        attachUnit();
    }
}

TEST_F(PeerTest, KeepAlivesHoldAnIdleConnectionOpen) {
    BspConnection* connection = make();
    BspConnection_SetHeartbeat(connection, 4000, 1000);
    ASSERT_EQ(BspConnection_Connect(connection, SimFloorUnitBus::kEditorEndpoint), 0);
    // Two and a half times the 4000 ms limit, so the connection survives only if the unit's
    // keep-alives restart it. About ten are due; nine allows for the edges.
    Sleep(10000);
    EXPECT_EQ(BspConnection_State(connection), kBspOpen);
    SimFloorUnitBus::Stats stats = m_unit->stats(SimFloorUnitBus::kEditorEndpoint);
    EXPECT_GE(stats.keepAlivesIn, 9u);
    EXPECT_GE(stats.keepAlivesOut, 9u);
}

TEST_F(PeerTest, ASynFromThePeerNegotiatesHeartbeats) {
    // The null unit means nothing answers by itself, so the test decides what the peer sends and
    // when.
    BusTestChannel raw(m_router, 512, nullptr);
    MsgRouter_AddRoutingEntry(m_router, 0x0400, 0x00FF, 0, raw.channel());
    const std::uint16_t peer = 0x0401;
    struct Case {
        const char* name;
        std::uint8_t flags;
        std::size_t keepAlivesAfter1500;
        std::size_t keepAlivesAfter2500;
        std::int32_t stateAfter4500;
    };
    const std::vector<Case> cases = {
        {"with the heartbeat request", kBspFlagSyn | kBspFlagHeartbeatRequest, 1, 2, kBspTimedOut},
        {"without it", kBspFlagSyn, 0, 0, kBspPeerOpened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspConnection* connection = make();
        std::uint16_t local = BspConnection_LocalAddress(connection);
        // Open and close actively once, so that the connection knows the peer and its route.
        BspConnection_SetHeartbeat(connection, 9000, 9000);
        std::size_t before = raw.deliveredCount();
        {
            Blocked connect([&] { return BspConnection_Connect(connection, peer); });
            // The SYN must have left before the answer is injected, or the connection would not
            // yet be waiting for one.
            ASSERT_TRUE(raw.waitUntil([&] { return raw.deliveredCount() == before + 1; }, 1000));
            raw.inject(peerRecord(true, peer, local, 7, kBspFlagSyn, 4096));
            ASSERT_EQ(connect.result(), 0);
        }
        raw.inject(peerRecord(false, peer, local, 8, kBspFlagFin, 4096));
        ASSERT_TRUE(waitFor([&] { return BspConnection_State(connection) == kBspPeerClosed; }));
        ASSERT_EQ(BspConnection_Close(connection), 0);
        // Clears the local heartbeat so that what follows depends on the flags of the peer's SYN
        // alone.
        BspConnection_SetHeartbeat(connection, 0, 0);

        // Taken again after the close, so the SYN and FIN of the first round stay out of the
        // counts.
        before = raw.deliveredCount();
        raw.inject(peerRecord(true, peer, local, 20, c.flags, 4096));
        ASSERT_TRUE(waitFor([&] { return BspConnection_State(connection) == kBspPeerOpened; }));
        // The countdowns start with the next packet received and the next packet sent.
        raw.inject(peerRecord(false, peer, local, 21, kBspFlagKeepAlive, 4096));
        // The empty read makes the connection send a window update, the packet that starts the
        // send countdown. The wait below makes sure it has left before time is measured.
        EXPECT_EQ(BspConnection_Read(connection, nullptr, 0), 0);
        ASSERT_TRUE(raw.waitUntil([&] { return raw.deliveredCount() == before + 1; }, 100));
        auto keepAlives = [&] {
            std::vector<Bytes> all = raw.delivered();
            return countFlag(std::vector<Bytes>(all.begin() + static_cast<long>(before), all.end()),
                             kBspFlagKeepAlive);
        };
        Sleep(1500);
        EXPECT_EQ(keepAlives(), c.keepAlivesAfter1500);
        Sleep(1000);
        EXPECT_EQ(keepAlives(), c.keepAlivesAfter2500);
        Sleep(2000);
        EXPECT_EQ(BspConnection_State(connection), c.stateAfter4500);
        // A timed-out connection, whose state is negative, closes with 0. One in kBspPeerOpened
        // refuses the close.
        EXPECT_EQ(BspConnection_Close(connection), c.stateAfter4500 < 0 ? 0 : kBspProtocolError);
    }
    MsgRouter_RemoveRoutingEntries(m_router, raw.channel());
}

TEST_F(PeerTest, APeerWindowWithoutRoomForPayloadCarriesNoData) {
    BusTestChannel raw(m_router, 512, nullptr);
    MsgRouter_AddRoutingEntry(m_router, 0x0400, 0x00FF, 0, raw.channel());
    BspConnection* connection = make();
    {
        Blocked connect([&] { return BspConnection_Connect(connection, 0x0401); });
        ASSERT_TRUE(raw.waitUntil([&] { return raw.deliveredCount() == 1; }, 1000));
        // A window of 16 equals the size of a record without payload, so 16 - 16 leaves no room
        // for data.
        raw.inject(
            peerRecord(true, 0x0401, BspConnection_LocalAddress(connection), 7, kBspFlagSyn, 4096, 16));
        ASSERT_EQ(connect.result(), 0);
    }
    ASSERT_EQ(BspConnection_Write(connection, "abc", 3), 3);
    ASSERT_EQ(BspConnection_Flush(connection, false), 0);
    Sleep(100);
    // The single record is the SYN; neither the write nor the flush has sent anything more.
    EXPECT_EQ(raw.deliveredCount(), 1u);
    // The bytes can never leave, so only the peer's FIN lets the connection close.
    raw.inject(peerRecord(false, 0x0401, BspConnection_LocalAddress(connection), 8, kBspFlagFin, 4096));
    ASSERT_TRUE(waitFor([&] { return BspConnection_State(connection) == kBspPeerClosed; }));
    EXPECT_EQ(BspConnection_Close(connection), 0);
    MsgRouter_RemoveRoutingEntries(m_router, raw.channel());
}

TEST_F(PeerTest, RecordsTooShortForTheirHeadersAreDropped) {
    BusTestChannel raw(m_router, 512, nullptr);
    BspConnection* connection = make();
    std::uint16_t local = BspConnection_LocalAddress(connection);
    Bytes syn = peerRecord(true, 0, local, 7, kBspFlagSyn, 4096);
    Bytes shortSyn(syn.begin(), syn.begin() + 16);
    // The length is lowered to match the cut: 8 + 8 is the 16 bytes present. The record is
    // consistent in itself and fails only because a SYN header needs 12. The data record is cut
    // likewise, to 8 + 4.
    shortSyn[0] = 8;
    Bytes shortData = peerRecord(false, 0, local, 8, kBspFlagData, 4096);
    shortData.resize(12);
    shortData[0] = 4;
    for (const Bytes& record : {shortSyn, shortData}) {
        std::size_t before = raw.releases().size();
        raw.inject(record);
        // The buffer's release shows that the router has finished with the record, so an unchanged
        // state means it was dropped and not merely still queued.
        ASSERT_TRUE(raw.waitUntil([&] { return raw.releases().size() == before + 1; }, 1000));
        EXPECT_EQ(BspConnection_State(connection), kBspClosed);
    }
    // The same SYN at full length opens the connection, which shows that the cut alone caused the
    // drop.
    raw.inject(syn);
    EXPECT_TRUE(waitFor([&] { return BspConnection_State(connection) == kBspPeerOpened; }));
}

TEST_F(PeerTest, AnEmptyReadSchedulesAWindowUpdateAtTheNextTick) {
    BspConnection* connection = open();
    // Lets the traffic of the open settle, so that the count taken next is stable.
    Sleep(50);
    std::uint32_t before = m_unit->stats(SimFloorUnitBus::kEditorEndpoint).windowUpdatesIn;
    EXPECT_EQ(BspConnection_Read(connection, nullptr, 0), 0);
    Sleep(30);
    EXPECT_EQ(m_unit->stats(SimFloorUnitBus::kEditorEndpoint).windowUpdatesIn, before + 1);
}

TEST_F(PeerTest, CallsOutsideTheOpenStateAreRefused) {
    BspConnection* connection = make();
    EXPECT_EQ(BspConnection_Write(connection, "x", 1), kBspProtocolError);
    // On this closed connection the bad arguments are reported, not the state.
    EXPECT_EQ(BspConnection_Skip(connection, 4, 0), kBspBadArgument);
    EXPECT_EQ(BspConnection_Skip(connection, -1, 1), kBspBadArgument);
    EXPECT_EQ(BspConnection_Read(connection, nullptr, 4), 0);
    EXPECT_EQ(BspConnection_Close(connection), 0);
}

} // namespace

TEST_F(PeerTest, AbortWakesABlockedReaderAndCloseThenOnlyResets) {
    BspConnection* connection = open();
    Blocked reader([&] {
        char byte = 0;
        return BspConnection_Read(connection, &byte, 1);
    });
    // Gives the reader time to block, so that Abort has a waiter to wake.
    Sleep(50);
    EXPECT_FALSE(reader.done());
    EXPECT_EQ(BspConnection_Abort(connection), 0);
    EXPECT_EQ(reader.result(), kBspAborted);
    // The first failure sticks.
    EXPECT_EQ(BspConnection_Abort(connection), 0);
    EXPECT_EQ(BspConnection_State(connection), kBspAborted);
    EXPECT_EQ(BspConnection_Write(connection, "x", 1), kBspAborted);
    // Close clears the failure and returns without the peer's FIN, unlike a close in the open
    // state.
    EXPECT_EQ(BspConnection_Close(connection), 0);
    EXPECT_EQ(BspConnection_State(connection), kBspClosed);
}

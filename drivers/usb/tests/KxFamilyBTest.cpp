// Family B's device bus over its unit's own USB face, on the driver bench with an application
// handle and callback requests as the back-end keeps them: IM_KX_TSL packets leave as one bulk
// transfer each and malformed ones are refused; the unit's packets reach the application whose
// 256 addresses they are for as type-5 callbacks, once each and in order whether the packet or
// the request comes first; oversized transfers are dropped whole, inbound packets wait while
// every outbound buffer is held and refuse IM_KX_TSL once half the inbound ring is full; a
// callback buffer too small fails and frees the packet; a closed context stays until its packets
// are back. Through the real library and back-end: the echo peer's replies reach the
// application's callback. Every test ends with no protocol error and the tags at 0.

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxChannelAppContext.h"
#include "drivers/usb/KxFamilyBDevice.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxAsioAreaHost.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "drivers/usb/tests/KxPendingCallback.h"
#include "drivers/usb/tests/KxProductStreamRun.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinSync.h"
#include "sim/machine/SimMachine.h"
#include "sim/products/SimProductBUsb.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes data(std::size_t length, std::uint8_t seed = 1) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i);
    }
    return bytes;
}

// IM_KX_TSL {s, 1154, 0, packet}; s is the whole length unless given.
Bytes tsl(const Bytes& packet, std::uint32_t size = 0) {
    Bytes message(12);
    vaderadadoStoreU32(message.data(), size != 0 ? size : static_cast<std::uint32_t>(12 + packet.size()));
    vaderadadoStoreU32(message.data() + 4, IM_KX_TSL);
    message.insert(message.end(), packet.begin(), packet.end());
    return message;
}

// The type-5 record of a packet.
Bytes record(const Bytes& packet) {
    Bytes bytes(12);
    vaderadadoStoreU32(bytes.data(), static_cast<std::uint32_t>(12 + packet.size()));
    vaderadadoStoreU32(bytes.data() + 4, 5);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
}

template <typename F> bool eventually(F done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        Sleep(10);
    }
    return done();
}

class KxFamilyBBench : public ::testing::Test {
protected:
    void SetUp() override {
        auto usb = SimUsbDevice::create(SimProductBUsb::descriptors(), m_unit);
        ASSERT_EQ(STATUS_SUCCESS, m_bench.plug(usb));
        m_device = dynamic_cast<KxFamilyBDevice*>(m_bench.object());
        ASSERT_NE(nullptr, m_device);
        m_app = m_bench.open();
        ASSERT_NE(INVALID_HANDLE_VALUE, m_app);
        const KxDriverTestBench::Reply id =
            KxDriverTestBench::control(m_app, KX_IOCTL_GET_APP_CONTEXT, {}, 4);
        ASSERT_TRUE(id.ok);
        m_id = vaderadadoLoadU32(id.data.data());
        // The first callback request only arms the context.
        PendingCallback arm(m_bench, m_id);
        EXPECT_FALSE(arm.wait().ok);
    }
    void TearDown() override {
        for (UCHAR* buffer : m_held) {
            m_device->OutboundPort().ReturnBuffer(buffer);
        }
        if (m_app != INVALID_HANDLE_VALUE) {
            CloseHandle(m_app);
        }
        m_bench.unplug();
        EXPECT_EQ(0u, m_unit->protocolErrors());
    }
    KxDriverTestBench::Reply send(const Bytes& message) {
        return KxDriverTestBench::control(m_app, KX_IOCTL_MESSAGE, message, 16);
    }
    void holdOutboundBuffers() {
        while (UCHAR* buffer = m_device->OutboundPort().GetFreeBuffer()) {
            m_held.push_back(buffer);
        }
    }
    void returnOutboundBuffers() {
        for (UCHAR* buffer : m_held) {
            m_device->OutboundPort().ReturnBuffer(buffer);
        }
        m_held.clear();
        m_device->SignalWorker();
    }
    std::uint16_t address(std::uint32_t low) const { return static_cast<std::uint16_t>(m_id * 256 + low); }

    std::shared_ptr<SimProductBUsb> m_unit = std::make_shared<SimProductBUsb>();
    KxDriverTestBench m_bench;
    KxFamilyBDevice* m_device = nullptr;
    HANDLE m_app = INVALID_HANDLE_VALUE;
    std::uint32_t m_id = 0;
    std::vector<UCHAR*> m_held;
};

} // namespace

TEST_F(KxFamilyBBench, TheBusMaximumIsTheSmallerBulkPacket) {
    const KxDriverTestBench::Reply reply = send({12, 0, 0, 0, 0x86, 0x02, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(16u, reply.bytes);
    EXPECT_EQ(16u, vaderadadoLoadU32(reply.data.data()));
    EXPECT_EQ(646u, vaderadadoLoadU32(reply.data.data() + 4));
    EXPECT_EQ(512u, vaderadadoLoadU32(reply.data.data() + 12));
    EXPECT_EQ(KxUsbChannelDevice::kDefaultAppBuffers, m_device->AppBufferCount());
    EXPECT_TRUE(m_unit->streamRequests().empty()) << "no stream request before a start";
}

// A 4-byte packet with s = 24 leaves as one 12-byte transfer; malformed messages are refused and
// send nothing.
TEST_F(KxFamilyBBench, APacketLeavesAsOneTransferAndMalformedMessagesAreRefused) {
    const Bytes packet = SimProductBUsb::packet(0x0010, data(4));
    ASSERT_TRUE(send(tsl(packet, 24)).ok);
    ASSERT_TRUE(eventually([&] { return m_unit->packets().size() == 1; }));
    EXPECT_EQ(packet, m_unit->packets()[0]);
    EXPECT_EQ((std::vector<std::uint32_t>{12}), m_unit->transferLengths());

    const Bytes big = SimProductBUsb::packet(0x0010, data(505));
    Bytes shortMessage = tsl(packet, 16);
    shortMessage.resize(16);
    const struct {
        const char* what;
        Bytes message;
    } rows[] = {
        {"shorter than 20 bytes", shortMessage},
        {"a size below 20", tsl(packet, 19)},
        {"a size past the input", tsl(packet, 25)},
        {"a packet above 512 bytes", tsl(big)},
        {"a packet longer than the message", tsl(SimProductBUsb::packet(0x0010, data(8)), 24)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const KxDriverTestBench::Reply reply = send(row.message);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), reply.error);
    }
    Sleep(50);
    EXPECT_EQ(1u, m_unit->packets().size());
    EXPECT_TRUE(eventually([&] { return m_device->OutboundPort().IsIdle(); }));
}

// 13 + 3 + 12 bytes give packets of 13 and 12 bytes; the application's 256 addresses are its own
// (a packet for the next id reaches no one), each packet one type-5 callback.
TEST_F(KxFamilyBBench, InboundPacketsReachTheirApplicationAsTypeFiveCallbacks) {
    const Bytes first = SimProductBUsb::packet(address(0x00), data(5));
    const Bytes second = SimProductBUsb::packet(address(0xFF), data(4, 0x40));
    const Bytes other = SimProductBUsb::packet(static_cast<std::uint16_t>((m_id + 1) * 256), data(4));
    ASSERT_TRUE(m_unit->sendPackets({first, second}));
    ASSERT_TRUE(m_unit->sendPackets({other}));
    for (const Bytes& expected : {first, second}) {
        PendingCallback callback(m_bench, m_id);
        const KxDriverTestBench::Reply& reply = callback.wait();
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(record(expected), reply.data);
    }
    // Nothing else: the next request ends after the context's 1 s of quiet.
    PendingCallback quiet(m_bench, m_id);
    EXPECT_FALSE(quiet.wait().ok);
    EXPECT_EQ(0u, m_device->InboundBytes());
    EXPECT_TRUE(eventually([&] { return m_device->OutboundPort().IsIdle(); }));
}

// Packets go out once each and in order whether they wait for the request or the request waits
// for them, also while the unit sends during the reads; several pending requests share them out.
TEST_F(KxFamilyBBench, PacketsReachTheRequestsInOrderAndOnceWhicheverComesFirst) {
    std::vector<Bytes> packets;
    for (std::uint8_t i = 0; i < 96; ++i) {
        packets.push_back(SimProductBUsb::packet(address(i), data(4 + (i % 7) * 4, i)));
    }
    for (std::size_t i = 0; i < 32; ++i) {
        ASSERT_TRUE(m_unit->sendPackets({packets[i]}));
    }
    std::atomic<bool> sent{true};
    std::thread unit([&] {
        for (std::size_t i = 32; i < packets.size(); ++i) {
            sent = sent && m_unit->sendPackets({packets[i]});
        }
    });
    for (const Bytes& expected : packets) {
        PendingCallback callback(m_bench, m_id);
        const KxDriverTestBench::Reply& reply = callback.wait();
        ASSERT_TRUE(reply.ok);
        ASSERT_EQ(record(expected), reply.data);
    }
    unit.join();
    EXPECT_TRUE(sent);

    std::vector<Bytes> shared;
    {
        std::vector<std::unique_ptr<PendingCallback>> callbacks;
        for (int i = 0; i < 4; ++i) {
            callbacks.push_back(std::make_unique<PendingCallback>(m_bench, m_id));
        }
        ASSERT_TRUE(eventually([&] {
            ULONG pending = 0;
            m_device->AppContexts().ForEach(
                [&](KxAppContext* context) { pending += context->PendingRequests(); });
            return pending == 4;
        }));
        for (std::size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(m_unit->sendPackets({packets[i]}));
        }
        for (auto& callback : callbacks) {
            const KxDriverTestBench::Reply& reply = callback->wait();
            ASSERT_TRUE(reply.ok);
            shared.push_back(reply.data);
        }
    }
    std::vector<Bytes> expected;
    for (std::size_t i = 0; i < 4; ++i) {
        expected.push_back(record(packets[i]));
    }
    std::sort(shared.begin(), shared.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, shared);
    EXPECT_TRUE(eventually([&] { return m_device->OutboundPort().IsIdle(); }));
}

TEST_F(KxFamilyBBench, ATransferAboveTheMaximumPacketIsDroppedWhole) {
    Bytes transfer = SimProductBUsb::packet(address(1), data(4));
    transfer.resize(600, 0);
    ASSERT_TRUE(m_unit->sendTransfer(transfer));
    PendingCallback quiet(m_bench, m_id);
    EXPECT_FALSE(quiet.wait().ok);
    EXPECT_EQ(0u, m_device->InboundBytes());
}

// With every outbound buffer held an inbound packet waits in the ring; one returned buffer lets
// it go to the application.
TEST_F(KxFamilyBBench, WithEveryOutboundBufferHeldAnInboundPacketWaits) {
    holdOutboundBuffers();
    EXPECT_EQ(127u, m_held.size());
    const Bytes packet = SimProductBUsb::packet(address(7), data(4));
    ASSERT_TRUE(m_unit->sendPackets({packet}));
    ASSERT_TRUE(eventually([&] { return m_device->InboundBytes() == 12; }));
    Sleep(100);
    EXPECT_EQ(12u, m_device->InboundBytes());
    PendingCallback callback(m_bench, m_id);
    m_device->OutboundPort().ReturnBuffer(m_held.back());
    m_held.pop_back();
    m_device->SignalWorker();
    const KxDriverTestBench::Reply& reply = callback.wait();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(record(packet), reply.data);
    EXPECT_EQ(0u, m_device->InboundBytes());
}

// At half the inbound ring IM_KX_TSL is refused with no memory until the ring drains.
TEST_F(KxFamilyBBench, HalfAFullInboundRingHoldsOffTheApplication) {
    holdOutboundBuffers();
    const Bytes packet = SimProductBUsb::packet(address(9), data(504));
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(m_unit->sendPackets({packet}));
    }
    ASSERT_TRUE(eventually([&] { return m_device->InboundBytes() >= 0x8000; }));
    const Bytes out = tsl(SimProductBUsb::packet(0x0001, data(4)));
    const KxDriverTestBench::Reply refused = send(out);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), refused.error);
    returnOutboundBuffers();
    ASSERT_TRUE(eventually([&] { return m_device->InboundBytes() < 0x8000; }));
    EXPECT_TRUE(send(out).ok);
    ASSERT_TRUE(eventually([&] { return m_unit->packets().size() == 1; }));
}

// A 40-byte packet needs a callback buffer of 52 bytes: 51 fails and the packet is released.
TEST_F(KxFamilyBBench, ACallbackBufferTooSmallFailsAndReleasesThePacket) {
    const Bytes first = SimProductBUsb::packet(address(2), data(32));
    const Bytes second = SimProductBUsb::packet(address(3), data(32, 0x50));
    ASSERT_TRUE(m_unit->sendPackets({first}));
    ASSERT_TRUE(eventually([&] { return m_device->InboundBytes() == 0; }));
    {
        PendingCallback small(m_bench, m_id, 51);
        const KxDriverTestBench::Reply& reply = small.wait();
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(0u, reply.bytes);
    }
    EXPECT_TRUE(eventually([&] { return m_device->OutboundPort().IsIdle(); }));
    ASSERT_TRUE(m_unit->sendPackets({second}));
    PendingCallback fits(m_bench, m_id, 52);
    const KxDriverTestBench::Reply& reply = fits.wait();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(record(second), reply.data);
}

// A context whose packet is still on the wire when its handle closes stays retired until the
// write comes back, and the stream thread then destroys it.
TEST_F(KxFamilyBBench, AClosedContextWithAPacketInFlightGoesOnlyOnceItReturns) {
    m_bench.usb()->holdOut(SimProductBUsb::kBusOut, true);
    ASSERT_TRUE(send(tsl(SimProductBUsb::packet(0x0020, data(16)))).ok);
    ASSERT_TRUE(eventually([&] { return m_bench.usb()->heldOut(SimProductBUsb::kBusOut) == 1; }));
    CloseHandle(m_app);
    m_app = INVALID_HANDLE_VALUE;
    EXPECT_EQ(1u, m_device->RetiredContexts());
    // Within the write's time-out: the buffer is still out.
    Sleep(500);
    EXPECT_EQ(1u, m_device->RetiredContexts());
    m_bench.usb()->holdOut(SimProductBUsb::kBusOut, false);
    ASSERT_TRUE(eventually([&] { return m_unit->packets().size() == 1; }));
    Sleep(11000);
    EXPECT_EQ(0u, m_device->RetiredContexts());
}

// The OUT packet follows the capture lengths: 288 bytes with none recorded, 120 after a 1200-byte
// IN packet (20 frames of 20 channels).
TEST_F(KxFamilyBBench, OutPacketsFollowTheCaptureLengths) {
    EXPECT_EQ(288u, m_device->GetOutPacketSize(0));
    const ULONG lengths[] = {1200, 0, 360};
    m_device->RecordCapturePacketSizes(lengths, 3);
    EXPECT_EQ(120u, m_device->GetOutPacketSize(0));
    EXPECT_EQ(36u, m_device->GetOutPacketSize(1));
    EXPECT_EQ(288u, m_device->GetOutPacketSize(2));
}

namespace {

class KxFamilyBChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        ASSERT_TRUE(m_machine.start());
        ASSERT_EQ(VADERADADO_OK, m_machine.openPipe(&KxFamilyBChain::notice, this));
        m_device = dynamic_cast<KxFamilyBDevice*>(m_machine.device());
        ASSERT_NE(nullptr, m_device);
    }
    void TearDown() override {
        EXPECT_EQ(0u, m_unit->protocolErrors());
        EXPECT_EQ(0u, m_unit->malformedOutPackets());
        KxDriverTestBench::parameters().removeValue(u"ShouldIAllowStreamRestarts");
        m_machine.stop();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
            EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
        }
    }

    static void notice(void* user, const std::uint8_t* message) {
        auto* self = static_cast<KxFamilyBChain*>(user);
        if (vaderadadoLoadU32(message) >= 16 && vaderadadoLoadU32(message + 12) == 2) {
            ++self->m_resetNotices;
        }
    }
    static void received(void* user, const std::uint8_t* message) {
        auto* self = static_cast<KxFamilyBChain*>(user);
        const std::uint32_t size = vaderadadoLoadU32(message);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_received.emplace_back(message, message + size);
    }
    std::vector<Bytes> receivedRecords() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    KxVirtualTimeScope m_time;
    std::shared_ptr<SimProductBUsb> m_unit = std::make_shared<SimProductBUsb>();
    KxDriverTransportMachine m_machine{SimProductBUsb::kProductId, SimProductBUsb::descriptors(), m_unit};
    KxAsioAreaHost m_host{m_machine};
    KxFamilyBDevice* m_device = nullptr;
    std::atomic<int> m_resetNotices{0};
    std::mutex m_mutex;
    std::vector<Bytes> m_received;
};

} // namespace

// Packets sent through the interface library come back from the echo peer to the application's
// type-5 callback, in order.
TEST_F(KxFamilyBChain, TheEchoPeersRepliesReachTheApplicationsCallback) {
    m_unit->setEcho(true);
    std::uint32_t id = 0;
    ASSERT_EQ(VADERADADO_OK, m_machine.api().applicationId(m_machine.pipe(), &id));
    ASSERT_EQ(VADERADADO_OK, m_machine.api().registerCallback(m_machine.pipe(), &KxFamilyBChain::received,
                                                              this, IM_CALLBACK_KXTSL, 0));
    std::vector<Bytes> sent;
    for (std::uint8_t i = 0; i < 5; ++i) {
        sent.push_back(
            SimProductBUsb::packet(0x0100, data(4 + 100 * i, i), static_cast<std::uint16_t>(id * 256 + i)));
        const Bytes message = tsl(sent.back());
        std::uint32_t bytes = 0;
        ASSERT_EQ(VADERADADO_OK,
                  m_machine.api().message(m_machine.pipe(), message.data(), nullptr, 0, &bytes));
    }
    ASSERT_TRUE(eventually([&] { return receivedRecords().size() == sent.size(); }));
    const std::vector<Bytes> records = receivedRecords();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        Bytes reply = sent[i];
        reply[6] = reply[4];
        reply[7] = reply[5];
        EXPECT_EQ(record(reply), records[i]);
    }
    EXPECT_EQ(sent.size(), m_unit->echoed());
}

// Ten seconds with 64-frame buffers at PPQ 6: inputs 0 and 1 carry the unit's channels 0 and 1 of
// 20 without a gap, the unit plays both output rings, and every OUT packet takes the frames of
// its IN packet (6 frames of 2 channels: 36 bytes).
TEST_F(KxFamilyBChain, TenSecondsCarryTheFirstChannelsBothWays) {
    m_unit->keepOutSamples(true);
    KxProductStreamRun run;
    ASSERT_TRUE(run.run(m_host, 64));
    EXPECT_EQ(0u, m_device->AsioClient()->SkippedTransfers());
    run.expectSequences(470000);
    for (std::uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        KxProductStreamRun::expectOutputRing(m_unit->outSamples(k), k, 64, 470000);
    }
    std::size_t full = 0;
    for (std::uint32_t length : m_unit->outPacketLengths()) {
        full += length == 36 ? 1 : 0;
    }
    EXPECT_GE(full + 200, m_unit->outPacketLengths().size());
    EXPECT_EQ(0u, m_device->Restarts());
}

// The unit is told to stream at the first start and to stop at the last stop only.
TEST_F(KxFamilyBChain, TheStreamRequestGoesAtTheFirstStartAndTheLastStop) {
    ASSERT_TRUE(m_host.layOut({0, 1}, {0, 1}, 64));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(m_host.send(IM_ASIO_START));
        EXPECT_TRUE(m_device->DeviceStreaming());
        Sleep(50);
        ASSERT_TRUE(m_host.send(IM_ASIO_STOP));
        EXPECT_FALSE(m_device->DeviceStreaming());
    }
    EXPECT_EQ((std::vector<std::uint16_t>{1, 0, 1, 0}), m_unit->streamRequests());
    EXPECT_GT(m_unit->inFrames(), 0u);
}

// 588 at PPQ 6 with 64-frame buffers: the family's table, group 5, first column.
TEST_F(KxFamilyBChain, LatenciesAreTheFamilysTables) {
    ASSERT_TRUE(m_host.layOut({0, 1}, {0, 1}, 64));
    EXPECT_EQ((std::vector<std::uint32_t>{25347, 27142}), m_host.latencies());
}

// Thin transfers while streaming count the countdown down and then restart the engine: the ASIO
// client stops and starts again, and the application gets notice 2. With restarts off the stream
// stays up on thin transfers.
TEST_F(KxFamilyBChain, ThinTransfersRestartTheEngineUnlessRestartsAreOff) {
    ASSERT_TRUE(m_host.layOut({0, 1}, {0, 1}, 64));
    ASSERT_TRUE(m_host.send(IM_ASIO_START));
    ASSERT_TRUE(eventually([&] { return m_device->StreamState() == KxUsbAudioDevice::kStreamStreaming; }));
    m_unit->setThin(true);
    ASSERT_TRUE(eventually([&] { return m_device->Restarts() >= 1; }));
    m_unit->setThin(false);
    ASSERT_TRUE(eventually([&] { return m_resetNotices.load() >= 1; }));
    EXPECT_TRUE(m_device->AsioClient()->IsRunning());
    ASSERT_TRUE(eventually([&] { return m_device->StreamState() == KxUsbAudioDevice::kStreamStreaming; }));
    const ULONG restarts = m_device->Restarts();
    // Stop, start, stop again: the stream requests of the restart lie between the test's.
    const std::vector<std::uint16_t> requests = m_unit->streamRequests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(1u, requests.front());

    KxDriverTestBench::parameters().assignDword(u"ShouldIAllowStreamRestarts", 0);
    ASSERT_EQ(STATUS_SUCCESS, m_device->LoadRegistrySettings());
    EXPECT_EQ(0u, m_device->AllowStreamRestarts());
    m_unit->setThin(true);
    Sleep(500);
    EXPECT_EQ(KxUsbAudioDevice::kStreamStreaming, m_device->StreamState());
    EXPECT_EQ(restarts, m_device->Restarts());
    m_unit->setThin(false);
    ASSERT_TRUE(m_host.send(IM_ASIO_STOP));
}

// With ShouldIFaux the faux client keeps the unit streaming with no application at all.
TEST(KxFamilyBFaux, TheFauxClientStreamsWithoutAnApplication) {
    KxDriverTestBench bench;
    KxDriverTestBench::parameters().assignDword(u"ShouldIFaux", 1);
    auto unit = std::make_shared<SimProductBUsb>();
    ASSERT_EQ(STATUS_SUCCESS, bench.plug(SimUsbDevice::create(SimProductBUsb::descriptors(), unit)));
    auto* device = dynamic_cast<KxFamilyBDevice*>(bench.object());
    ASSERT_NE(nullptr, device);
    ASSERT_NE(nullptr, device->FauxClient());
    ASSERT_TRUE(eventually([&] { return unit->inFrames() > 6000; }));
    EXPECT_TRUE(unit->streaming());
    EXPECT_EQ(KxUsbAudioDevice::kStreamStreaming, device->StreamState());
    bench.unplug();
    KxDriverTestBench::parameters().removeValue(u"ShouldIFaux");
    EXPECT_EQ(0u, unit->protocolErrors());
}

// Family C over its unit's own USB face. On the driver bench, with the stream driver's internal
// requests as the AVStream filter sends them: raw MIDI from the interrupt IN pipe (running status,
// system-exclusive messages across transfers) reaches the MIDI read requests one whole message
// each; a read too small for its message fails and drops it; transfers that are empty or above
// the maximum packet are not kept; MIDI render requests leave on the interrupt OUT pipe in pieces
// of its maximum packet, one transfer on the wire at a time. Through the real chain with the
// test's ASIO host: ten seconds stream both channels both ways. Every test ends with no protocol
// error, no malformed OUT packet and the pool tags at 0.

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxFamilyCDevice.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxAsioAreaHost.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "drivers/usb/tests/KxProductStreamRun.h"
#include "drivers/usb/tests/KxUnitChainTest.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinSync.h"
#include "sim/machine/SimMachine.h"
#include "sim/products/SimProductCUsb.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kCapture = {0, 0, 0, 0};
const Bytes kRender = {1, 0, 0, 0};

class KxFamilyCBench : public ::testing::Test {
protected:
    void SetUp() override {
        auto usb = SimUsbDevice::create(SimProductCUsb::descriptors(), m_unit);
        ASSERT_EQ(STATUS_SUCCESS, m_bench.plug(usb));
        m_device = dynamic_cast<KxFamilyCDevice*>(m_bench.object());
        ASSERT_NE(nullptr, m_device);
    }
    void TearDown() override {
        m_bench.unplug();
        EXPECT_EQ(0u, m_unit->protocolErrors());
        EXPECT_EQ(0u, m_unit->malformedOutPackets());
    }
    void activate(const Bytes& direction) {
        ASSERT_EQ(STATUS_SUCCESS,
                  m_bench.internalControl(KX_INTERNAL_IOCTL_MIDI_ACTIVATE, direction, 0).status);
    }
    std::unique_ptr<KxDriverTestBench::PendingRequest> read(ULONG room) {
        return m_bench.sendInternal(KX_INTERNAL_IOCTL_MIDI_RETRIEVE, {}, room);
    }
    // Waits (virtual time) until the engine thread has taken every raw byte.
    void settle() {
        for (int i = 0; i < 100 && m_device->RawBytes() != 0; ++i) {
            Sleep(10);
        }
        Sleep(10);
    }

    std::shared_ptr<SimProductCUsb> m_unit = std::make_shared<SimProductCUsb>();
    KxDriverTestBench m_bench;
    KxFamilyCDevice* m_device = nullptr;
};

} // namespace

TEST_F(KxFamilyCBench, TheUnitIsConfiguredOnSettingFiveWithEveryPipe) {
    EXPECT_EQ(SimProductCUsb::kSetting, m_unit->alternateSetting(0));
    EXPECT_NE(nullptr, m_device->InterruptInPipe());
    EXPECT_NE(nullptr, m_device->InterruptOutPipe());
    ASSERT_NE(nullptr, m_device->InterruptInEndpoint());
    EXPECT_EQ(SimProductCUsb::kMidiIn, m_device->InterruptInEndpoint()->bEndpointAddress);
    EXPECT_EQ(SimProductCUsb::kMidiOut, m_device->InterruptOutEndpoint()->bEndpointAddress);
    EXPECT_EQ(SimProductCUsb::kIsoIn, m_device->IsochInEndpoint()->bEndpointAddress);
}

// Notes under running status come out with their status byte each; a system-exclusive message
// cut across two interrupt transfers comes out whole, once its end byte has arrived.
TEST_F(KxFamilyCBench, RawMidiReachesTheReadsAsWholeMessages) {
    activate(kCapture);
    const Bytes sysex = {0xF0, 0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0xF7};
    Bytes stream = {0x90, 0x3C, 0x64, 0x3E, 0x64, 0x40, 0x00};
    stream.insert(stream.end(), sysex.begin(), sysex.end());
    stream.insert(stream.end(), {0xC0, 0x05, 0x06, 0xB0, 0x07, 0x64});
    const std::vector<Bytes> expected = {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}, {0x90, 0x40, 0x00}, sysex,
                                         {0xC0, 0x05},       {0xC0, 0x06},       {0xB0, 0x07, 0x64}};
    std::vector<std::unique_ptr<KxDriverTestBench::PendingRequest>> reads;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        reads.push_back(read(64));
    }
    Sleep(20);
    EXPECT_FALSE(reads[0]->done()) << "a read waits for input";
    ASSERT_TRUE(m_unit->sendMidi(stream));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const KxDriverTestBench::InternalReply reply = reads[i]->wait();
        EXPECT_EQ(STATUS_SUCCESS, reply.status);
        EXPECT_EQ(expected[i], reply.data);
    }
}

// A 2-byte read with a 3-byte message fails and the message is dropped: the next read gets the
// message after it.
TEST_F(KxFamilyCBench, AReadTooSmallForItsMessageFailsAndDropsIt) {
    activate(kCapture);
    auto small = read(2);
    auto next = read(16);
    ASSERT_TRUE(m_unit->sendMidi({0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}));
    const KxDriverTestBench::InternalReply failed = small->wait();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, failed.status);
    EXPECT_EQ(0u, failed.bytes);
    const KxDriverTestBench::InternalReply reply = next->wait();
    EXPECT_EQ(STATUS_SUCCESS, reply.status);
    EXPECT_EQ((Bytes{0x80, 0x3C, 0x00}), reply.data);
}

// Empty transfers and transfers above the 16-byte maximum packet are not kept; without capture
// users a message is dropped; deactivating the last capture user fails the waiting reads.
TEST_F(KxFamilyCBench, OversizedTransfersAndInactiveCaptureKeepNothing) {
    ASSERT_TRUE(m_unit->sendMidi({0x90, 0x3C, 0x64}));
    settle();
    EXPECT_EQ(0u, m_device->MessageBytes()) << "no capture user: dropped";
    activate(kCapture);
    auto waiting = read(16);
    ASSERT_TRUE(m_unit->sendTransfer({}));
    Bytes tooLong(17, 0x10);
    tooLong[0] = 0x90;
    ASSERT_TRUE(m_unit->sendTransfer(tooLong));
    settle();
    EXPECT_FALSE(waiting->done());
    EXPECT_EQ(0u, m_device->RawBytes());
    ASSERT_EQ(STATUS_SUCCESS, m_bench.internalControl(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, kCapture, 0).status);
    const KxDriverTestBench::InternalReply reply = waiting->wait();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, reply.status);
}

// 20 bytes leave as 8 + 8 + 4; while a piece is held on the wire no second transfer starts, and
// the second request's bytes follow the first's.
TEST_F(KxFamilyCBench, RenderLeavesInPiecesOfTheMaximumPacketOneAtATime) {
    activate(kRender);
    Bytes first(20);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i + 1);
    }
    const Bytes second = {0xB0, 0x07, 0x64};
    m_bench.usb()->holdOut(SimProductCUsb::kMidiOut, true);
    auto a = m_bench.sendInternal(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, first, 0);
    auto b = m_bench.sendInternal(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, second, 0);
    Sleep(50);
    EXPECT_EQ(1u, m_bench.usb()->heldOut(SimProductCUsb::kMidiOut));
    EXPECT_FALSE(a->done());
    EXPECT_FALSE(b->done());
    m_bench.usb()->holdOut(SimProductCUsb::kMidiOut, false);
    EXPECT_EQ(STATUS_SUCCESS, a->wait().status);
    EXPECT_EQ(STATUS_SUCCESS, b->wait().status);
    const std::vector<Bytes> writes = m_unit->midiWrites();
    ASSERT_EQ(4u, writes.size());
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), writes[0]);
    EXPECT_EQ(Bytes(first.begin() + 8, first.begin() + 16), writes[1]);
    EXPECT_EQ(Bytes(first.begin() + 16, first.end()), writes[2]);
    EXPECT_EQ(second, writes[3]);
    EXPECT_EQ(1, m_device->PeakWritesInFlight());
}

namespace {

class KxFamilyCChain : public KxUnitChainTest<KxFamilyCDevice, SimProductCUsb> {
protected:
    KxFamilyCChain()
        : KxUnitChainTest(SimProductCUsb::kProductIds[1],
                          SimProductCUsb::descriptors(SimProductCUsb::kProductIds[1])) {}
};

} // namespace

TEST_F(KxFamilyCChain, TenSecondsCarryBothChannelsBothWays) {
    KxProductStreamRun run;
    ASSERT_TRUE(run.run(m_host, 128));
    EXPECT_EQ(0u, m_device->AsioClient()->SkippedTransfers());
    run.expectSequences(470000);
    for (std::uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        KxProductStreamRun::expectOutputRing(m_unit->outSamples(k), k, 128, 470000);
    }
    for (std::uint32_t length : m_unit->outPacketLengths()) {
        ASSERT_EQ(36u, length);
    }
}

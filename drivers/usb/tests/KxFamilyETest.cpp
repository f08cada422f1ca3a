// Family E over its unit's own USB face. Through the real chain (interface library, back-end,
// driver, simulated bus) with the test's ASIO host: ten seconds carry the unit's sequences into
// the input rings and the output rings to the unit, the sampling frequency goes to the IN and then
// the OUT endpoint before any stream, the last stop leaves the idle settings, 588 answers the
// family's latencies, a start the unit refuses leaves the client stopped, and a 96 kHz client at
// PPQ 6 is skipped. On the driver bench with a probe: a start held past 5 s fails and is undone,
// a stop made with the stream lock held lets it go for the wait, an empty transfer sends 8 silent
// frames. Every test ends with no protocol error, no malformed OUT packet and the pool tags at 0.

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxFamilyEDevice.h"
#include "drivers/usb/lib/KxKernelMutex.h"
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
#include "sim/products/SimProductEUsb.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

class KxFamilyEChain : public KxUnitChainTest<KxFamilyEDevice, SimProductEUsb> {
protected:
    KxFamilyEChain() : KxUnitChainTest(SimProductEUsb::kProductId, SimProductEUsb::descriptors()) {}
};

} // namespace

// 128-frame buffers (PPQ 2), the unit sending 5 and 6 frames a microframe: every input ring holds
// its channel's sequence with no gap, the unit plays each output ring, and the OUT packets take
// the IN lengths.
TEST_F(KxFamilyEChain, TenSecondsCarryBothChannelsBothWays) {
    m_unit->setFramePattern({6, 5, 6, 6});
    KxProductStreamRun run;
    ASSERT_TRUE(run.run(m_host, 128));
    EXPECT_EQ(0u, m_device->AsioClient()->SkippedTransfers());
    // 10 s at 5.75 frames a microframe, less the transfers out at the stop.
    run.expectSequences(455000);
    for (std::uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        KxProductStreamRun::expectOutputRing(m_unit->outSamples(k), k, 128, 455000);
    }
    const std::vector<std::uint32_t> lengths = m_unit->outPacketLengths();
    std::size_t short5 = 0;
    for (std::uint32_t length : lengths) {
        ASSERT_TRUE(length == 40 || length == 48) << length;
        short5 += length == 40 ? 1 : 0;
    }
    // A quarter of the IN packets carry 5 frames; the OUT side follows them.
    EXPECT_NEAR(static_cast<double>(lengths.size()) / 4, static_cast<double>(short5), 50.0);
    const double in = static_cast<double>(m_unit->inFrames());
    EXPECT_NEAR(in, static_cast<double>(m_unit->outFrames()), 3 * 8 * 2 * 6.0);
    EXPECT_EQ(0u, m_unit->alternateSetting(SimProductEUsb::kOutInterface));
    EXPECT_EQ(0u, m_unit->alternateSetting(SimProductEUsb::kInInterface));
}

// The frequency goes to the IN endpoint, then the OUT one, at every start from idle and before
// the unit streams (the unit counts streaming without it as a protocol error); the last stop
// selects setting 0 on both streaming interfaces again.
TEST_F(KxFamilyEChain, TheSamplingFrequencyPrecedesEveryStreamAndTheLastStopIdles) {
    ASSERT_TRUE(m_host.layOut({0, 1}, {0, 1}, 128));
    EXPECT_TRUE(m_unit->frequencyRequests().empty());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_host.send(IM_ASIO_START));
        EXPECT_EQ(1u, m_unit->alternateSetting(SimProductEUsb::kOutInterface));
        EXPECT_EQ(1u, m_unit->alternateSetting(SimProductEUsb::kInInterface));
        Sleep(50);
        ASSERT_TRUE(m_host.send(IM_ASIO_STOP));
        EXPECT_EQ(0u, m_unit->alternateSetting(SimProductEUsb::kOutInterface));
        EXPECT_EQ(0u, m_unit->alternateSetting(SimProductEUsb::kInInterface));
    }
    EXPECT_EQ((std::vector<std::uint8_t>{2, 1, 2, 1}), m_unit->frequencyRequests());
    EXPECT_GT(m_unit->inFrames(), 0u);
}

// 588 at 48 kHz with 128-frame buffers and 3 transfer slots: b + 149 and 3 b + 149 + 48 x 3 x 2.
TEST_F(KxFamilyEChain, LatenciesAreTheFamilysOwn) {
    ASSERT_TRUE(m_host.layOut({0, 1}, {0, 1}, 128));
    EXPECT_EQ(3u, m_device->GetTransferSlotCount());
    EXPECT_EQ((std::vector<std::uint32_t>{277, 821}), m_host.latencies());
}

// A unit that stalls its sampling frequency fails the start (it is not reported as success): the
// client stays stopped and the unit idle; once the unit accepts, the next start streams.
TEST_F(KxFamilyEChain, AStartTheUnitRefusesFailsAndLeavesTheClientStopped) {
    ASSERT_TRUE(m_host.layOut({0, 1}, {0, 1}, 128));
    m_unit->refuseFrequency(true);
    EXPECT_FALSE(m_host.send(IM_ASIO_START));
    EXPECT_FALSE(m_device->AsioClient()->IsRunning());
    EXPECT_EQ(0u, m_unit->alternateSetting(SimProductEUsb::kInInterface));
    m_unit->refuseFrequency(false);
    ASSERT_TRUE(m_host.send(IM_ASIO_START));
    EXPECT_TRUE(m_device->AsioClient()->IsRunning());
    Sleep(50);
    ASSERT_TRUE(m_host.send(IM_ASIO_STOP));
    EXPECT_GT(m_host.inputRing(0).size(), 0u);
}

// 2048-frame buffers select PPQ 6: at 96 kHz a transfer's 288 device frames become 576 client
// frames, 1728 bytes, more than the family's 1536-byte buffers hold. Every transfer is skipped
// and counted, nothing reaches the input rings, and the unit hears silence; at 48 kHz the same
// buffers stream.
TEST_F(KxFamilyEChain, ANinetySixKilohertzClientAtPpqSixIsSkipped) {
    const struct {
        std::uint32_t rate;
        bool fits;
    } rows[] = {{96000, false}, {48000, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        ASSERT_TRUE(m_host.send(IM_ASIO_SET_FORMAT, nullptr, 0, {24, row.rate}));
        ASSERT_TRUE(m_host.layOut({0, 1}, {0, 1}, 2048, row.rate));
        const ULONG skippedBefore = m_device->AsioClient()->SkippedTransfers();
        ASSERT_TRUE(m_host.send(IM_ASIO_START));
        EXPECT_EQ(6u, m_device->GetPacketsPerQuantum());
        const ULONG processedBefore = m_device->ProcessedTransfers();
        Sleep(200);
        const ULONG processed = m_device->ProcessedTransfers() - processedBefore;
        ASSERT_TRUE(m_host.send(IM_ASIO_STOP));
        const ULONG skipped = m_device->AsioClient()->SkippedTransfers() - skippedBefore;
        ASSERT_GT(processed, 20u);
        if (row.fits) {
            EXPECT_EQ(0u, skipped);
            EXPECT_GT(m_host.header().inputWriteOffset, 0u);
        } else {
            EXPECT_GE(skipped, processed);
            EXPECT_EQ(0u, m_host.header().inputWriteOffset);
            const std::vector<std::uint32_t> played = m_unit->outSamples(0);
            EXPECT_EQ(played.size(), kxFirstNonZero(played));
        }
    }
}

namespace {

// Family E with a start that can be held on the stream thread and a stop that takes the stream
// lock there, as the thread's work does.
std::atomic<ULONG> g_holdStartMs{0};

class KxFamilyEProbe : public KxFamilyEDevice {
public:
    using KxFamilyEDevice::KxFamilyEDevice;
    // The stream thread calls this class's overrides: it ends before they go.
    ~KxFamilyEProbe() override { EndStreamThread(); }
    NTSTATUS RunStartRequest() override {
        if (g_holdStartMs != 0) {
            LARGE_INTEGER interval;
            interval.QuadPart = -static_cast<LONGLONG>(g_holdStartMs.load()) * 10000;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
        return KxFamilyEDevice::RunStartRequest();
    }
    NTSTATUS RunStopRequest() override {
        KxKernelMutex::Lock(m_streamingLock);
        const NTSTATUS status = KxFamilyEDevice::RunStopRequest();
        KxKernelMutex::Release(m_streamingLock);
        return status;
    }
    KxKernelMutex* StreamingLock() const { return m_streamingLock; }
};

KxUsbAudioDevice* makeProbe(WDFDEVICE device) {
    return new KxFamilyEProbe(device);
}

class KxFamilyEBench : public ::testing::Test {
protected:
    void SetUp() override {
        g_holdStartMs = 0;
        KxDeviceFactory::setMaker(KxDeviceFamily::E, makeProbe);
        ASSERT_EQ(STATUS_SUCCESS, m_bench.plug(SimUsbDevice::create(SimProductEUsb::descriptors(), m_unit)));
        m_probe = dynamic_cast<KxFamilyEProbe*>(m_bench.object());
        ASSERT_NE(nullptr, m_probe);
    }
    void TearDown() override {
        m_bench.unplug();
        KxDeviceFactory::setMaker(KxDeviceFamily::E, KxDeviceFactory::builtInMaker(KxDeviceFamily::E));
        EXPECT_EQ(0u, m_unit->protocolErrors());
        EXPECT_EQ(0u, m_unit->malformedOutPackets());
        for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
            EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
        }
    }

    KxVirtualTimeScope m_time;
    std::shared_ptr<SimProductEUsb> m_unit = std::make_shared<SimProductEUsb>();
    KxDriverTestBench m_bench;
    KxFamilyEProbe* m_probe = nullptr;
};

} // namespace

// StartStreaming waits for the thread itself: a start held 6 s answers STATUS_IO_TIMEOUT (a
// failure, not STATUS_TIMEOUT's success); when the thread gets to it the start is undone.
TEST_F(KxFamilyEBench, AStartHeldPastFiveSecondsFailsAndIsUndone) {
    g_holdStartMs = 6000;
    EXPECT_EQ(STATUS_IO_TIMEOUT, m_probe->StartStreaming());
    Sleep(2000);
    EXPECT_EQ(0u, m_probe->StreamingUsers());
    EXPECT_EQ(0u, m_unit->alternateSetting(SimProductEUsb::kInInterface));
    g_holdStartMs = 0;
    EXPECT_EQ(STATUS_SUCCESS, m_probe->StartStreaming());
    EXPECT_EQ(1u, m_unit->alternateSetting(SimProductEUsb::kInInterface));
    EXPECT_EQ(STATUS_SUCCESS, m_probe->StopStreaming(false));
}

// A stop made with the stream lock held lets every hold go while it waits (the thread takes the
// lock for its work) and holds it again on return.
TEST_F(KxFamilyEBench, AStopWithTheStreamLockHeldLetsItGoForTheWait) {
    ASSERT_EQ(STATUS_SUCCESS, m_probe->StartStreaming());
    // The first start's waiter held no lock (the thread made it): it holds none after.
    EXPECT_EQ(0u, KxKernelMutex::HeldByCaller(m_probe->StreamingLock()));
    Sleep(20);
    KxKernelMutex::Lock(m_probe->StreamingLock());
    EXPECT_EQ(STATUS_SUCCESS, m_probe->StopStreaming(true));
    EXPECT_EQ(1u, KxKernelMutex::HolderCount(m_probe->StreamingLock()));
    KxKernelMutex::Release(m_probe->StreamingLock());
    EXPECT_EQ(0u, m_unit->alternateSetting(SimProductEUsb::kInInterface));
}

// A transfer with no IN frame still sends 8 silent frames; with no IN length recorded an OUT
// packet is 48 bytes (6 frames of a microframe).
TEST_F(KxFamilyEBench, AnEmptyTransferSendsEightSilentFramesAndAnEmptyRingFortyEightBytes) {
    EXPECT_EQ(48u, m_probe->GetOutPacketSize(0));
    std::vector<UCHAR> out(128, 0xCC);
    KxChannelBufferRecord record;
    ASSERT_EQ(STATUS_SUCCESS, m_probe->MuxPlayback(out.data(), &record));
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(i < 64 ? 0 : 0xCC, out[i]) << i;
    }
}

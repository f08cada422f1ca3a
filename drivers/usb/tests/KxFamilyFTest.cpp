// Family F over its unit's own USB face. Through the real chain with the test's ASIO host: ten
// seconds carry the unit's sequences into the input rings and the output rings to the unit, with
// the OUT packets following the IN lengths; 646 answers 512 whatever the pipes; device-bus writes
// up to the payload limit are taken and given back unsent, longer ones and header-only reads are
// refused. On the driver bench: a 56-byte IN packet is demultiplexed and reported, and 0x5061 to
// 0x5066 are served as F with and without the audio IAD. Every test ends with no protocol error
// (the unit counts any bulk OUT as one), no malformed OUT packet and the pool tags at 0.

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxFamilyFDevice.h"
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
#include "sim/products/SimProductFUsb.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

void expectPoolTagsAtZero() {
    for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
        EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
    }
}

class KxFamilyFChain : public KxUnitChainTest<KxFamilyFDevice, SimProductFUsb> {
protected:
    explicit KxFamilyFChain(std::uint16_t bulkMaxPacket = SimProductFUsb::kBulkMaxPacket)
        : KxUnitChainTest(SimProductFUsb::kFirstProductId,
                          SimProductFUsb::descriptors(0x5061, true, bulkMaxPacket)) {}
    // A device-bus write of `payload` bytes (or, with `read`, a header-only read).
    bool bspRaw(std::uint32_t payload, bool read = false) {
        std::vector<std::uint8_t> message = kxMessage(IM_KX_BSP_RAW, {}, read ? 1 : 0);
        for (std::uint32_t i = 0; i < payload; ++i) {
            message.push_back(static_cast<std::uint8_t>(i));
        }
        vaderadadoStoreU32(message.data(), static_cast<std::uint32_t>(message.size()));
        std::vector<std::uint8_t> reply(read ? 1100 : 0);
        std::uint32_t bytes = 0;
        return m_machine.api().message(m_machine.pipe(), message.data(),
                                       reply.empty() ? nullptr : reply.data(),
                                       static_cast<std::uint32_t>(reply.size()), &bytes) == VADERADADO_OK;
    }
};

class KxFamilyFSmallBulk : public KxFamilyFChain {
protected:
    KxFamilyFSmallBulk() : KxFamilyFChain(64) {}
};

} // namespace

// 128-frame buffers (PPQ 2), the unit sending 5 and 6 frames a microframe: every input ring holds
// its channel's sequence with no gap, the unit plays each output ring, and the OUT packets take
// the IN lengths.
TEST_F(KxFamilyFChain, TenSecondsCarryBothChannelsBothWays) {
    m_unit->setFramePattern({5, 6});
    KxProductStreamRun run;
    ASSERT_TRUE(run.run(m_host, 128));
    EXPECT_EQ(0u, m_device->AsioClient()->SkippedTransfers());
    // 10 s at 5.5 frames a microframe, less the transfers out at the stop.
    run.expectSequences(435000);
    for (std::uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        KxProductStreamRun::expectOutputRing(m_unit->outSamples(k), k, 128, 435000);
    }
    const std::vector<std::uint32_t> lengths = m_unit->outPacketLengths();
    std::size_t short5 = 0;
    for (std::uint32_t length : lengths) {
        ASSERT_TRUE(length == 40 || length == 48) << length;
        short5 += length == 40 ? 1 : 0;
    }
    EXPECT_NEAR(static_cast<double>(lengths.size()) / 2, static_cast<double>(short5), 50.0);
    EXPECT_NEAR(static_cast<double>(m_unit->inFrames()), static_cast<double>(m_unit->outFrames()),
                3 * 8 * 2 * 6.0);
    EXPECT_EQ(0u, m_unit->alternateSetting(SimProductFUsb::kOutInterface));
    EXPECT_EQ(0u, m_unit->alternateSetting(SimProductFUsb::kInInterface));
}

// 646 answers 512 with the unit's 512-byte bulk pipes; a 512-byte write is taken and given back
// to the free list unsent, a 513-byte one and a header-only read are refused.
TEST_F(KxFamilyFChain, DeviceBusWritesUpToTheLimitAreTakenAndDiscarded) {
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(m_host.send(IM_HWCFG_GET_BSP_MTU, &reply, 16));
    ASSERT_EQ(16u, reply.size());
    EXPECT_EQ(512u, vaderadadoLoadU32(reply.data() + 12));
    EXPECT_EQ(512u, m_device->PayloadLimit());
    EXPECT_TRUE(bspRaw(512));
    EXPECT_FALSE(bspRaw(513));
    EXPECT_FALSE(bspRaw(0, true));
    Sleep(10);
    EXPECT_EQ(1u, m_device->DiscardedBspMessages());
    EXPECT_EQ(0u, m_device->OutboundBspMessages());
    EXPECT_EQ(32u, m_device->FreeBspBuffers());
}

// With 64-byte bulk pipes 646 still answers 512, while the payload limit is the pipe's 64.
TEST_F(KxFamilyFSmallBulk, TheMtuIs512WhateverThePipes) {
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(m_host.send(IM_HWCFG_GET_BSP_MTU, &reply, 16));
    ASSERT_EQ(16u, reply.size());
    EXPECT_EQ(512u, vaderadadoLoadU32(reply.data() + 12));
    EXPECT_EQ(64u, m_device->PayloadLimit());
    EXPECT_TRUE(bspRaw(64));
    EXPECT_FALSE(bspRaw(65));
}

namespace {

// Family F counting the frames it demultiplexes and the transfers whose IN lengths it reports.
class KxFamilyFProbe : public KxFamilyFDevice {
public:
    using KxFamilyFDevice::KxFamilyFDevice;
    ~KxFamilyFProbe() override {
        EndStreamThread();
        FreeTransfers();
    }
    NTSTATUS DemuxCapture(KxTransferSlot* slot, KxChannelBufferRecord* record) override {
        const NTSTATUS status = KxFamilyFDevice::DemuxCapture(slot, record);
        m_frames += record->frameCount;
        return status;
    }
    NTSTATUS RecordCapturePacketSizes(KxTransferSlot* slot) override {
        const NTSTATUS status = KxFamilyFDevice::RecordCapturePacketSizes(slot);
        if (status == kBadTransfer) {
            ++m_reported;
        }
        return status;
    }
    std::atomic<std::uint64_t> m_frames{0};
    std::atomic<ULONG> m_reported{0};
};

KxUsbAudioDevice* makeProbe(WDFDEVICE device) {
    return new KxFamilyFProbe(device);
}

} // namespace

// One IN packet of 7 frames (56 bytes): all 7 frames are demultiplexed, and that transfer alone
// reports 0x80000002.
TEST(KxFamilyFBench, AFiftySixByteInPacketIsDemultiplexedAndReported) {
    KxVirtualTimeScope time;
    auto unit = std::make_shared<SimProductFUsb>();
    {
        KxDriverTestBench bench;
        KxDeviceFactory::setMaker(KxDeviceFamily::F, makeProbe);
        ASSERT_EQ(STATUS_SUCCESS,
                  bench.plug(SimUsbDevice::create(SimProductFUsb::descriptors(0x5061), unit)));
        auto* probe = dynamic_cast<KxFamilyFProbe*>(bench.object());
        ASSERT_NE(nullptr, probe);
        ASSERT_EQ(STATUS_PENDING, probe->StartStreaming());
        ASSERT_EQ(STATUS_SUCCESS, probe->WaitStartDone());
        Sleep(20);
        EXPECT_EQ(0u, probe->m_reported.load());
        unit->injectInFrames(7);
        Sleep(20);
        ASSERT_EQ(STATUS_PENDING, probe->StopStreaming(false));
        ASSERT_EQ(STATUS_SUCCESS, probe->WaitStopDone());
        EXPECT_EQ(1u, probe->m_reported.load());
        // The transfers out at the stop are not processed.
        EXPECT_LE(probe->m_frames.load(), unit->inFrames());
        EXPECT_GE(probe->m_frames.load() + 3 * 16 * 7, unit->inFrames());
        EXPECT_EQ(0u, bench.usb()->protocolErrors());
    }
    KxDeviceFactory::setMaker(KxDeviceFamily::F, KxDeviceFactory::builtInMaker(KxDeviceFamily::F));
    EXPECT_EQ(0u, unit->protocolErrors());
    EXPECT_EQ(0u, unit->malformedOutPackets());
    expectPoolTagsAtZero();
}

// Every product id of the family is served by family F, with the audio IAD (an audio-class-2
// device, which only families F and G may be) and without it.
TEST(KxFamilyFBench, EveryProductIdIsServedAsFWithAndWithoutItsIad) {
    for (std::uint16_t id = SimProductFUsb::kFirstProductId; id <= SimProductFUsb::kLastProductId; ++id) {
        for (bool iad : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::hex << id << (iad ? " with" : " without") << " IAD");
            KxVirtualTimeScope time;
            auto unit = std::make_shared<SimProductFUsb>();
            KxDriverTestBench bench;
            KxDeviceFactory::setMaker(KxDeviceFamily::F, KxDeviceFactory::builtInMaker(KxDeviceFamily::F));
            ASSERT_EQ(STATUS_SUCCESS,
                      bench.plug(SimUsbDevice::create(SimProductFUsb::descriptors(id, iad), unit)));
            EXPECT_NE(nullptr, dynamic_cast<KxFamilyFDevice*>(bench.object()));
            EXPECT_EQ(0u, unit->protocolErrors());
        }
    }
}

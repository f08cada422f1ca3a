// Family G over the floor unit's USB face, through the driver, the kernel stand-in and the
// simulated bus on virtual time: enumeration, ten seconds of streaming with the unit's IN
// sequences arriving per channel and the OUT checker seeing what was rendered, loopback,
// implicit feedback, the deferred start and stop with their failures, and surprise removal. Each
// bench checks at its end that the bus and the unit saw no protocol error and every pool tag is
// back to zero.

#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxFamilyGDevice.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "platform/kernel/KeSync.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimFloorUnitUsb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Stands in for the audio clients: it renders each channel's sequence into the device mix and
// keeps every captured sample per channel. A start can be held on the stream thread.
struct ProbeKnobs {
    std::atomic<bool> render{true};
    std::atomic<ULONG> holdStartMs{0};
};
ProbeKnobs& knobs() {
    static ProbeKnobs probeKnobs;
    return probeKnobs;
}

class KxFamilyGProbe : public KxFamilyGDevice {
public:
    using KxFamilyGDevice::KxFamilyGDevice;
    // The stream thread and the engine's completions call into this object: they end before
    // its members go.
    ~KxFamilyGProbe() override {
        EndStreamThread();
        FreeTransfers();
    }

    NTSTATUS DemuxCapture(KxTransferSlot* slot, KxChannelBufferRecord* record) override {
        const NTSTATUS status = KxFamilyGDevice::DemuxCapture(slot, record);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (ULONG frame = 0; NT_SUCCESS(status) && frame < record->frameCount; ++frame) {
            for (ULONG c = 0; c < kChannels; ++c) {
                const UCHAR* at = record->capture[c] + frame * kSampleBytes;
                m_captured[c].push_back(static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16));
            }
        }
        return status;
    }
    NTSTATUS MuxPlayback(UCHAR* outBuffer, KxChannelBufferRecord* record) override {
        if (knobs().render) {
            for (ULONG frame = 0; frame < record->frameCount; ++frame, ++m_rendered) {
                for (ULONG c = 0; c < kChannels; ++c) {
                    const std::uint32_t sample = SimFloorUnitUsb::sequenceSample(c, m_rendered);
                    UCHAR* at = record->playback[c] + frame * kSampleBytes;
                    at[0] = static_cast<UCHAR>(sample);
                    at[1] = static_cast<UCHAR>(sample >> 8);
                    at[2] = static_cast<UCHAR>(sample >> 16);
                }
            }
        }
        return KxFamilyGDevice::MuxPlayback(outBuffer, record);
    }
    NTSTATUS RunStartRequest() override {
        if (knobs().holdStartMs != 0) {
            LARGE_INTEGER interval;
            interval.QuadPart = -static_cast<LONGLONG>(knobs().holdStartMs.load()) * 10000;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
        return KxFamilyGDevice::RunStartRequest();
    }

    void SetPacketsPerQuantum(ULONG packets) { m_configuredPacketsPerQuantum = packets; }
    std::vector<std::uint32_t> Captured(ULONG channel) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_captured[channel];
    }

private:
    std::mutex m_mutex;
    std::vector<std::uint32_t> m_captured[kChannels];
    std::uint64_t m_rendered = 0;
};

KxUsbAudioDevice* makeProbe(WDFDEVICE device) {
    return new KxFamilyGProbe(device);
}

// A bench of its own with the probe over a fresh face, for tests of several plugs.
KxFamilyGProbe* plugProbe(KxDriverTestBench& bench, const std::shared_ptr<SimFloorUnitUsb>& face) {
    knobs().render = true;
    knobs().holdStartMs = 0;
    KxDeviceFactory::setMaker(KxDeviceFamily::G, makeProbe);
    const NTSTATUS status = bench.plug(SimUsbDevice::create(SimFloorUnitUsb::descriptors(0x4241), face));
    EXPECT_EQ(STATUS_SUCCESS, status);
    return NT_SUCCESS(status) ? static_cast<KxFamilyGProbe*>(bench.object()) : nullptr;
}

// Each channel's captured samples are the unit's sequence from its first frame; the transfers
// still out at the stop are not processed.
void expectSequences(KxFamilyGProbe* probe, SimFloorUnitUsb& face, std::size_t unprocessed) {
    for (ULONG c = 0; c < 8; ++c) {
        const std::vector<std::uint32_t> captured = probe->Captured(c);
        ASSERT_LE(captured.size(), face.inFrames());
        ASSERT_GE(captured.size() + unprocessed, face.inFrames());
        for (std::size_t n = 0; n < captured.size(); ++n) {
            ASSERT_EQ(SimFloorUnitUsb::sequenceSample(c, n), captured[n])
                << "channel " << c << " frame " << n;
        }
    }
}

class KxFamilyG : public ::testing::Test {
protected:
    KxFamilyG() {
        knobs().render = true;
        knobs().holdStartMs = 0;
        KxDeviceFactory::setMaker(KxDeviceFamily::G, makeProbe);
    }

    NTSTATUS plug(USHORT productId = 0x4241) {
        return m_bench.plug(SimUsbDevice::create(SimFloorUnitUsb::descriptors(productId), m_face));
    }
    KxFamilyGProbe* device() const { return static_cast<KxFamilyGProbe*>(m_bench.object()); }

    // A deferred start, served by the stream thread.
    NTSTATUS start() {
        const NTSTATUS status = device()->StartStreaming();
        EXPECT_EQ(STATUS_PENDING, status);
        return status == STATUS_PENDING ? device()->WaitStartDone() : status;
    }
    NTSTATUS stop() {
        const NTSTATUS status = device()->StopStreaming(false);
        EXPECT_EQ(STATUS_PENDING, status);
        return status == STATUS_PENDING ? device()->WaitStopDone() : status;
    }
    std::uint8_t setting(std::uint8_t interfaceNumber) const {
        return m_bench.usb()->alternateSetting(interfaceNumber);
    }

    std::vector<std::uint32_t> lengths(std::uint8_t endpoint) const {
        std::vector<std::uint32_t> result;
        for (const SimUsbRecord& record : m_bench.usb()->records(endpoint)) {
            EXPECT_EQ(0u, record.gap) << "endpoint " << int(endpoint) << " at " << record.frame;
            result.push_back(record.length);
        }
        return result;
    }

    std::shared_ptr<SimFloorUnitUsb> m_face = std::make_shared<SimFloorUnitUsb>();
    KxDriverTestBench m_bench;
};

} // namespace

TEST_F(KxFamilyG, TheUnitEnumeratesThroughTheStackWithItsPipesClockAndMessages) {
    SimFloorUnit::Identity identity;
    identity.productId = 0x4242;
    SimFloorUnit unit(identity);
    m_face = unit.usb();
    KxDeviceFactory::setMaker(KxDeviceFamily::G, KxDeviceFactory::builtInMaker(KxDeviceFamily::G));
    ASSERT_EQ(STATUS_SUCCESS, plug(0x4242));
    auto* family = dynamic_cast<KxFamilyGDevice*>(m_bench.object());
    ASSERT_NE(nullptr, family);
    EXPECT_TRUE(family->IsHighSpeed());
    EXPECT_EQ(2u, family->GetConfiguredPacketsPerQuantum());
    EXPECT_EQ(STATUS_SUCCESS, family->ClockStatus());
    EXPECT_EQ(1u, m_face->clockCurRequests());
    EXPECT_EQ(1u, m_face->clockRangeRequests());
    // Every interface at setting 0: the bulk pairs of the device bus and of MIDI, no iso pipe yet.
    for (std::uint8_t i = 0; i < SimFloorUnitUsb::kInterfaces; ++i) {
        EXPECT_EQ(0, setting(i)) << int(i);
    }
    EXPECT_NE(nullptr, family->BusInPipe());
    EXPECT_NE(nullptr, family->BusOutPipe());
    EXPECT_NE(nullptr, family->MidiInPipe());
    EXPECT_NE(nullptr, family->MidiOutPipe());
    EXPECT_NE(family->BusInPipe(), family->MidiInPipe());
    EXPECT_EQ(nullptr, family->Pipe(KxUsbAudioDevice::kIsochInPipe));
    ASSERT_NE(nullptr, family->IsochInEndpoint());
    EXPECT_EQ(SimFloorUnitUsb::kIsoIn, family->IsochInEndpoint()->bEndpointAddress);
    EXPECT_EQ(SimFloorUnitUsb::kIsoOut, family->IsochOutEndpoint()->bEndpointAddress);
    EXPECT_EQ(KxUsbMessageDevice::kThreadRunning, family->ThreadState(KxUsbMessageDevice::kStreamThread));
    EXPECT_EQ(KxUsbAudioDevice::kStreamIdle, family->StreamState());
    for (ULONG code : {2u, 3u, 5u, 519u, 577u, 578u, 579u, 585u, 592u, 598u, 646u, 1155u}) {
        EXPECT_EQ(STATUS_SUCCESS, family->IsMessageEnabled(code)) << code;
    }
    for (ULONG code : {0u, 1u, 4u, 517u, 576u, 580u, 584u, 599u, 1154u}) {
        EXPECT_NE(STATUS_SUCCESS, family->IsMessageEnabled(code)) << code;
    }
    ULONG_PTR replied = 7;
    EXPECT_EQ(STATUS_SUCCESS, family->OnInternalIoctl(0x80002000, nullptr, 0, 0, &replied));
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, family->OnInternalIoctl(0x80002FFC, nullptr, 0, 0, &replied));
    EXPECT_EQ(0u, replied);
    // Nothing recorded yet: an OUT packet of 6 frames.
    EXPECT_EQ(192u, family->GetOutPacketSize(0));
    EXPECT_EQ(0, unit.protocolErrors());
}

TEST(KxFamilyGStreaming, TenSecondsCarryEveryChannelBothWaysAtEachQuantumAndPattern) {
    struct Row {
        ULONG ppq;
        std::vector<std::uint8_t> pattern;
    };
    const Row rows[] = {{1, {6}}, {2, {5, 6, 7}}, {6, {6, 6, 6, 6, 6, 6, 6, 7}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "PPQ " << row.ppq << ", pattern of " << row.pattern.size());
        KxDriverTestBench bench;
        auto face = std::make_shared<SimFloorUnitUsb>();
        KxFamilyGProbe* probe = plugProbe(bench, face);
        ASSERT_NE(nullptr, probe);
        probe->SetPacketsPerQuantum(row.ppq);
        face->setFramePattern(row.pattern);
        face->keepOutSamples(true);
        ASSERT_EQ(STATUS_PENDING, probe->StartStreaming());
        ASSERT_EQ(STATUS_SUCCESS, probe->WaitStartDone());
        EXPECT_EQ(1, bench.usb()->alternateSetting(SimFloorUnitUsb::kInInterface));
        EXPECT_EQ(1, bench.usb()->alternateSetting(SimFloorUnitUsb::kOutInterface));
        Sleep(10000);
        EXPECT_EQ(KxUsbAudioDevice::kStreamStreaming, probe->StreamState());
        const ULONG lead = probe->GetTransferSlotCount() * row.ppq * 8 * 6;
        ASSERT_EQ(STATUS_PENDING, probe->StopStreaming(false));
        ASSERT_EQ(STATUS_SUCCESS, probe->WaitStopDone());
        EXPECT_EQ(0, bench.usb()->alternateSetting(SimFloorUnitUsb::kInInterface));
        EXPECT_EQ(0, bench.usb()->alternateSetting(SimFloorUnitUsb::kOutInterface));

        // One IN and one OUT packet per microframe; the OUT lengths are the IN lengths, after
        // the first pairs' 192 bytes each.
        std::vector<std::uint32_t> in;
        std::vector<std::uint32_t> out;
        for (const SimUsbRecord& record : bench.usb()->records(SimFloorUnitUsb::kIsoIn)) {
            EXPECT_EQ(0u, record.gap);
            in.push_back(record.length);
        }
        for (const SimUsbRecord& record : bench.usb()->records(SimFloorUnitUsb::kIsoOut)) {
            EXPECT_EQ(0u, record.gap);
            out.push_back(record.length);
        }
        ASSERT_GE(in.size(), 79000u);
        ASSERT_EQ(in.size(), out.size());
        const std::size_t first = lead / 6;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint32_t expected = i < first ? 192 : in[i - first];
            ASSERT_EQ(expected, out[i]) << "OUT packet " << i;
        }
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(row.pattern[i % row.pattern.size()] * 32u, in[i]) << "IN packet " << i;
        }
        EXPECT_EQ(0u, face->malformedOutPackets());
        // Every channel's IN sequence arrives whole; the OUT stream is the first pairs' silence,
        // then what was rendered.
        const std::size_t perTransfer = row.ppq * 8;
        expectSequences(probe, *face, probe->GetTransferSlotCount() * perTransfer * 7);
        for (ULONG c = 0; c < 8; ++c) {
            const std::vector<std::uint32_t> rendered = face->outSamples(c);
            ASSERT_GT(rendered.size(), lead);
            for (std::size_t n = 0; n < rendered.size(); ++n) {
                const std::uint32_t expected = n < lead ? 0 : SimFloorUnitUsb::sequenceSample(c, n - lead);
                ASSERT_EQ(expected, rendered[n]) << "channel " << c << " OUT frame " << n;
            }
        }
        EXPECT_LE(probe->ProcessedTransfers(), in.size() / perTransfer);
        EXPECT_GE(probe->ProcessedTransfers() + probe->GetTransferSlotCount(), in.size() / perTransfer);
    }
}

TEST_F(KxFamilyG, LoopbackReturnsTheRenderedStreamAfterKFrames) {
    ASSERT_EQ(STATUS_SUCCESS, plug());
    const std::uint32_t k = 400;
    m_face->setLoopback(true, k);
    m_face->setFramePattern({5, 6, 7});
    ASSERT_EQ(STATUS_SUCCESS, start());
    Sleep(2000);
    ASSERT_EQ(STATUS_SUCCESS, stop());
    EXPECT_EQ(0u, m_face->loopbackUnderruns());
    EXPECT_EQ(0u, m_face->malformedOutPackets());
    // IN frame n is OUT frame n - k, which is the first pairs' silence, then rendered frame
    // n - k - lead.
    const std::size_t lead = device()->GetTransferSlotCount() * 2 * 8 * 6;
    for (ULONG c = 0; c < 8; ++c) {
        const std::vector<std::uint32_t> captured = device()->Captured(c);
        ASSERT_GT(captured.size(), k + lead + 1000);
        for (std::size_t n = 0; n < captured.size(); ++n) {
            const std::uint32_t expected =
                n < k + lead ? 0 : SimFloorUnitUsb::sequenceSample(c, n - k - lead);
            ASSERT_EQ(expected, captured[n]) << "channel " << c << " frame " << n;
        }
    }
}

TEST_F(KxFamilyG, FeedbackRecordsEachInLengthAndReportsTheUnexpectedOnes) {
    ASSERT_EQ(STATUS_SUCCESS, plug());
    KxFamilyGProbe* family = device();
    // A transfer of 16 IN packets as the engine hands it over, lengths set per row.
    std::vector<std::uint8_t> memory(GET_ISO_URB_SIZE(48), 0);
    KxTransferSlot slot;
    slot.inUrb = reinterpret_cast<PURB>(memory.data());
    _URB_ISOCH_TRANSFER& iso = slot.inUrb->UrbIsochronousTransfer;
    iso.NumberOfPackets = 16;
    struct Row {
        std::vector<ULONG> lengths;
        NTSTATUS result;
    };
    const Row rows[] = {
        {{160, 192, 224}, STATUS_SUCCESS},
        {{192, 200, 224}, KxFamilyGDevice::kBadTransfer},
        {{0, 192, 192}, KxFamilyGDevice::kBadTransfer},
    };
    for (const Row& row : rows) {
        for (ULONG i = 0; i < 16; ++i) {
            iso.IsoPacket[i].Length = row.lengths[i % 3];
        }
        EXPECT_EQ(row.result, family->RecordCapturePacketSizes(&slot)) << row.lengths[1];
        ASSERT_EQ(16u, family->RecordedPacketSizes());
        for (ULONG i = 0; i < 16; ++i) {
            EXPECT_EQ(row.lengths[i % 3], family->GetOutPacketSize(i)) << i;
        }
    }
    // The ring holds 48 lengths and drops the rest; emptied, the OUT packet is 192 bytes.
    for (int i = 0; i < 4; ++i) {
        family->RecordCapturePacketSizes(&slot);
    }
    EXPECT_EQ(48u, family->RecordedPacketSizes());
    for (ULONG i = 0; i < 48; ++i) {
        family->GetOutPacketSize(i);
    }
    EXPECT_EQ(192u, family->GetOutPacketSize(0));
    EXPECT_EQ(KxFamilyGDevice::kBadTransfer, family->RecordCapturePacketSizes(nullptr));
}

TEST_F(KxFamilyG, A200ByteInPacketIsSixFramesRecordedAsSentAndTheStreamGoesOn) {
    ASSERT_EQ(STATUS_SUCCESS, plug());
    m_face->keepOutSamples(true);
    ASSERT_EQ(STATUS_SUCCESS, start());
    Sleep(100);
    m_face->injectInLength(200);
    Sleep(100);
    ASSERT_EQ(STATUS_SUCCESS, stop());
    std::vector<std::uint32_t> in = lengths(SimFloorUnitUsb::kIsoIn);
    std::vector<std::uint32_t> out = lengths(SimFloorUnitUsb::kIsoOut);
    std::size_t odd = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == 200) {
            ++odd;
            // Its length went out on OUT one round later.
            const std::size_t first = device()->GetTransferSlotCount() * 16;
            ASSERT_LT(i + first, out.size());
            EXPECT_EQ(200u, out[i + first]);
        }
    }
    EXPECT_EQ(1u, odd);
    // The unit takes that OUT packet as malformed (not whole frames); no sample was lost.
    EXPECT_EQ(1u, m_face->malformedOutPackets());
    expectSequences(device(), *m_face, device()->GetTransferSlotCount() * 16 * 7);
}

TEST_F(KxFamilyG, StartAndStopAreDeferredAndLaterUsersGoStraightToTheEngine) {
    ASSERT_EQ(STATUS_SUCCESS, plug());
    KxFamilyGProbe* family = device();
    // Pending says the start went to the stream thread; its state is not read here, since that
    // thread may already be starting the engine.
    ASSERT_EQ(STATUS_PENDING, family->StartStreaming());
    ASSERT_EQ(STATUS_SUCCESS, family->WaitStartDone());
    EXPECT_NE(KxUsbAudioDevice::kStreamIdle, family->StreamState());
    EXPECT_EQ(STATUS_SUCCESS, family->StartStreaming());
    EXPECT_EQ(2u, family->StreamingUsers());
    Sleep(50);
    EXPECT_EQ(STATUS_SUCCESS, family->StopStreaming(false));
    EXPECT_EQ(KxUsbAudioDevice::kStreamStreaming, family->StreamState());
    ASSERT_EQ(STATUS_PENDING, family->StopStreaming(false));
    ASSERT_EQ(STATUS_SUCCESS, family->WaitStopDone());
    EXPECT_EQ(KxUsbAudioDevice::kStreamIdle, family->StreamState());
    EXPECT_EQ(0, family->OutstandingUrbs());
    EXPECT_EQ(0, setting(SimFloorUnitUsb::kInInterface));
    // A second stream starts on the transfers of the first.
    ASSERT_EQ(STATUS_SUCCESS, start());
    Sleep(50);
    EXPECT_EQ(KxUsbAudioDevice::kStreamStreaming, family->StreamState());
    ASSERT_EQ(STATUS_SUCCESS, stop());
}

TEST(KxFamilyGStreaming, AStartTheUnitRefusesIsReportedAsAFailureAndLeavesItStopped) {
    struct Row {
        const char* what;
        bool refuseClock;
        bool refuseSetting;
        NTSTATUS expected; // 0: any failure
    };
    const Row rows[] = {
        {"clock refused", true, false, STATUS_DEVICE_DATA_ERROR},
        {"streaming setting refused", false, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KxDriverTestBench bench;
        auto face = std::make_shared<SimFloorUnitUsb>();
        face->refuseClock(row.refuseClock);
        face->refuseStreamingSetting(row.refuseSetting);
        KxFamilyGProbe* probe = plugProbe(bench, face);
        ASSERT_NE(nullptr, probe);
        ASSERT_EQ(STATUS_PENDING, probe->StartStreaming());
        const NTSTATUS status = probe->WaitStartDone();
        EXPECT_FALSE(NT_SUCCESS(status)) << std::hex << status;
        if (row.expected != 0) {
            EXPECT_EQ(row.expected, status);
        }
        Sleep(50);
        EXPECT_EQ(KxUsbAudioDevice::kStreamIdle, probe->StreamState());
        EXPECT_EQ(0u, probe->StreamingUsers());
        EXPECT_EQ(0, bench.usb()->alternateSetting(SimFloorUnitUsb::kInInterface));
        EXPECT_EQ(0, bench.usb()->alternateSetting(SimFloorUnitUsb::kOutInterface));
        EXPECT_TRUE(bench.usb()->records(SimFloorUnitUsb::kIsoIn).empty());
    }
}

TEST_F(KxFamilyG, AStartHeldPastFiveSecondsTimesOutAndIsUndoneWhenItComes) {
    ASSERT_EQ(STATUS_SUCCESS, plug());
    KxFamilyGProbe* family = device();
    knobs().holdStartMs = 6000;
    ASSERT_EQ(STATUS_PENDING, family->StartStreaming());
    const ULONGLONG begin = KxClock::now();
    EXPECT_EQ(STATUS_IO_TIMEOUT, family->WaitStartDone());
    EXPECT_GE(KxClock::now() - begin, 5000000000ull);
    // The start the thread made after the waiter gave up is taken back.
    Sleep(2000);
    EXPECT_EQ(KxUsbAudioDevice::kStreamIdle, family->StreamState());
    EXPECT_EQ(0u, family->StreamingUsers());
    EXPECT_EQ(0, family->OutstandingUrbs());
    EXPECT_EQ(0, setting(SimFloorUnitUsb::kInInterface));
    // A start served in time goes through.
    knobs().holdStartMs = 0;
    ASSERT_EQ(STATUS_SUCCESS, start());
    ASSERT_EQ(STATUS_SUCCESS, stop());
}

TEST_F(KxFamilyG, SurpriseRemovalWhileStreamingEndsCleanly) {
    ASSERT_EQ(STATUS_SUCCESS, plug());
    ASSERT_EQ(STATUS_SUCCESS, start());
    Sleep(200);
    m_bench.unplug(true);
    EXPECT_EQ(0u, m_face->malformedOutPackets());
}

TEST_F(KxFamilyG, AsioLatenciesFollowTheClientRateAndTheQuantum) {
    ASSERT_EQ(STATUS_SUCCESS, plug());
    KxFamilyGProbe* family = device();
    struct Row {
        float rate;
        float bufferFrames;
        float expectedOutput;
        ULONG slots;
        ULONG ppq;
        ULONG input;
        ULONG output;
    };
    // 256-frame buffers at 48 kHz: idle at PPQ 2 (128 frames per buffer at that quantum), then
    // streaming at PPQ 3; the offsets 149 - k at each rate (k = 4, 23, 10, 10).
    const Row rows[] = {
        {48000, 128, 720, 3, 2, 254, 1134}, {48000, 256, 720, 3, 3, 382, 1278}, {44100, 0, 0, 0, 1, 133, 133},
        {48000, 0, 0, 0, 1, 126, 126},      {88200, 0, 0, 0, 1, 255, 255},      {96000, 0, 0, 0, 1, 278, 278},
    };
    for (const Row& row : rows) {
        const KxFamilyGDevice::Latencies latencies =
            family->ComputeAsioLatencies(row.rate, row.bufferFrames, row.expectedOutput, row.slots, row.ppq);
        EXPECT_EQ(row.input, latencies.input) << row.rate << " " << row.bufferFrames;
        EXPECT_EQ(row.output, latencies.output) << row.rate << " " << row.bufferFrames;
    }
}

// The streaming engine on the test family over the simulated bus, on virtual time: slots and
// URBs at both speeds, the test tone on the OUT stream, late and very late completions with the
// reset notice, the streaming users, the drain of StopStreaming and its give-up, and surprise
// removal. Each bench checks at its end that the bus saw no protocol error and every pool tag is
// back to zero.

#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/kernel/KeSync.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"
#include "vaderadado/common/VaderadadoCallbackRecord.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr ULONG kOutPacket = 288;
constexpr ULONG kQuiet = 0;

KxTestFamilyDevice* family(const KxDriverTestBench& bench) {
    return static_cast<KxTestFamilyDevice*>(bench.object());
}

SimUsbTestModel::Options speed(bool highSpeed) {
    SimUsbTestModel::Options options;
    options.highSpeed = highSpeed;
    return options;
}

// Moves virtual time to the middle of a frame: the test's own wake-ups then never fall on the
// frame ends where the bus completes its URBs.
void alignToHalfFrame() {
    KxClock::advance(1500000 - KxClock::now() % 1000000);
}

std::uint64_t nowMs() {
    return KxClock::now() / 1000000;
}

// The Late and VeryLate counts the rule gives for the times of the processed transfers (100 ns):
// the first after the start is not timed.
struct LateCounts {
    ULONG late = 0;
    ULONG veryLate = 0;
};
LateCounts countByRule(const std::vector<LONGLONG>& times, double expectedMs) {
    LateCounts counts;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double deviation =
            std::fabs(static_cast<double>(times[i] - times[i - 1]) / 10000.0 - expectedMs);
        counts.late += deviation >= expectedMs ? 1 : 0;
        counts.veryLate += deviation > 2 * expectedMs ? 1 : 0;
    }
    return counts;
}

// Every (micro)frame of the run carried a packet of each direction.
void expectEveryFrameCarried(const KxDriverTestBench& bench) {
    for (std::uint8_t endpoint : {SimUsbTestModel::kIsoOut, SimUsbTestModel::kIsoIn}) {
        const std::vector<SimUsbRecord> records = bench.usb()->records(endpoint);
        ASSERT_FALSE(records.empty());
        for (const SimUsbRecord& record : records) {
            EXPECT_EQ(0u, record.gap) << "endpoint " << int(endpoint) << " at " << record.frame;
        }
        EXPECT_EQ(records.front().frame + records.size() - 1, records.back().frame);
    }
}

} // namespace

TEST(KxIsochEngine, SlotsAndPacketsPerUrbFollowTheSpeedAndTheQuantum) {
    struct Row {
        bool highSpeed;
        ULONG ppq;
        ULONG slots;
        ULONG packets;
    };
    const Row rows[] = {
        {true, 1, 3, 8},  {true, 2, 3, 16}, {true, 6, 3, 48},
        {false, 1, 6, 1}, {false, 2, 4, 2}, {false, 6, 4, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.highSpeed ? "high" : "full") << " speed, PPQ " << row.ppq);
        KxDriverTestBench bench;
        ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming(speed(row.highSpeed)));
        KxTestFamilyDevice* device = family(bench);
        ASSERT_EQ(row.highSpeed, device->IsHighSpeed());
        device->SetStreamParameters(row.ppq, 0, 60000, 1);
        EXPECT_EQ(row.slots, device->GetTransferSlotCount());
        const ULONG frame = bench.usb()->frameNumber();
        ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
        EXPECT_EQ(KxUsbAudioDevice::kStreamStarting, device->StreamState());
        EXPECT_EQ(row.slots, device->InFlightSlots());
        EXPECT_EQ(static_cast<LONG>(2 * row.slots), device->OutstandingUrbs());
        EXPECT_EQ(frame + 3 + row.slots * row.ppq, device->NextStartFrame());
        const ULONG bufferPackets = row.highSpeed ? 48 : 6;
        for (ULONG i = 0; i < KxUsbAudioDevice::kTransferSlots; ++i) {
            const KxTransferSlot& slot = device->TransferSlot(i);
            EXPECT_EQ(i < row.slots ? 2 : 0, slot.outstanding) << "slot " << i;
            EXPECT_EQ(bufferPackets * SimUsbTestModel::kIsoMaxPacket, slot.outBufferSize);
            if (i >= row.slots) {
                continue;
            }
            const _URB_ISOCH_TRANSFER& out = slot.outUrb->UrbIsochronousTransfer;
            const _URB_ISOCH_TRANSFER& in = slot.inUrb->UrbIsochronousTransfer;
            EXPECT_EQ(GET_ISO_URB_SIZE(bufferPackets), out.Hdr.Length);
            EXPECT_EQ(URB_FUNCTION_ISOCH_TRANSFER, out.Hdr.Function);
            EXPECT_EQ(USBD_START_ISO_TRANSFER_ASAP, out.TransferFlags);
            EXPECT_EQ(row.packets, out.NumberOfPackets);
            EXPECT_EQ(row.packets * kOutPacket, out.TransferBufferLength);
            EXPECT_EQ((row.packets - 1) * kOutPacket, out.IsoPacket[row.packets - 1].Offset);
            EXPECT_EQ(slot.outBuffer, out.TransferBuffer);
            EXPECT_EQ(nullptr, out.TransferBufferMDL);
            EXPECT_EQ(7u, in.TransferFlags);
            EXPECT_EQ(row.packets, in.NumberOfPackets);
            EXPECT_EQ((row.packets - 1) * SimUsbTestModel::kIsoMaxPacket,
                      in.IsoPacket[row.packets - 1].Offset);
            EXPECT_NE(out.PipeHandle, in.PipeHandle);
        }
        Sleep(50);
        EXPECT_EQ(row.slots, device->InFlightSlots());
        EXPECT_EQ(STATUS_SUCCESS, device->StopStreaming(false));
        EXPECT_EQ(0, device->OutstandingUrbs());
        expectEveryFrameCarried(bench);
    }
}

TEST(KxIsochEngine, TheOutStreamCarriesTheTestToneWithoutAGapForTenSeconds) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming(speed(false)));
    KxTestFamilyDevice* device = family(bench);
    device->SetStreamParameters(1, 0, 60000, 1);
    bench.usb()->keepBytes(true);
    ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
    Sleep(10000);
    device->StopStreaming(false);

    const std::vector<SimUsbRecord> records = bench.usb()->records(SimUsbTestModel::kIsoOut);
    ASSERT_GE(records.size(), 10000u);
    // The six pairs of the start go out zeroed; every packet after carries the next 96 samples
    // of the 80 Hz tone at 48 kHz, from phase 0.
    float phase = 0.0f;
    const double step = 2 * 3.141592653589793 * 80 / 48000.0;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SimUsbRecord& record = records[i];
        ASSERT_EQ(0u, record.gap) << "at frame " << record.frame;
        ASSERT_EQ(kOutPacket, record.length);
        ASSERT_EQ(kOutPacket, record.bytes.size());
        if (i > 0) {
            ASSERT_EQ(records[i - 1].frame + 1, record.frame);
        }
        for (std::size_t at = 0; at < kOutPacket; at += 3) {
            LONG expected = 0;
            if (i >= 6) {
                double value = std::sin(static_cast<double>(phase)) * 0.5 * 8388607.0;
                value = value < -8388607.0 ? -8388607.0 : value > 8388606.0 ? 8388606.0 : value;
                expected = static_cast<LONG>(value);
                phase += static_cast<float>(step);
                if (phase > static_cast<float>(2 * 3.141592653589793)) {
                    phase -= static_cast<float>(2 * 3.141592653589793);
                }
            }
            const LONG got = static_cast<LONG>(static_cast<std::uint32_t>(record.bytes[at]) |
                                               static_cast<std::uint32_t>(record.bytes[at + 1]) << 8 |
                                               static_cast<std::uint32_t>(record.bytes[at + 2]) << 16)
                                 << 8 >>
                             8;
            wrong += got != expected ? 1 : 0;
        }
    }
    EXPECT_EQ(0u, wrong);
    EXPECT_EQ(records.size() - 6, device->ProcessedTransfers());
}

// A completion held off by DebugFlags 0x10 at full speed and PPQ 1, one hold-off in the run. The
// held completion is timed after the stall; the completions that fell due meanwhile are then
// timed at the same instant (0 ms, late by the rule's |0 - 1| >= 1), and after a stall of 5 ms the
// held slot missed its frame, so the next completion comes 2 ms later (late once more).
TEST(KxIsochEngine, HeldOffCompletionsCountAsTheRuleSaysAndPostTheResetNotice) {
    struct Row {
        ULONG debugFlags;
        ULONG holdOffMs;
        ULONG late;
        ULONG veryLate;
    };
    const Row rows[] = {
        {0x10, 2, 3, 0}, // 3 ms: late only
        {0x10, 5, 7, 1}, // 6 ms: late and very late, no notice without 0x20
        {0x30, 5, 7, 1}, // the very late one posts notice 2
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "flags " << row.debugFlags << ", hold-off " << row.holdOffMs << " ms");
        KxDriverTestBench bench;
        ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming(speed(false)));
        KxTestFamilyDevice* device = family(bench);
        HANDLE app = bench.open();
        HANDLE callback = bench.open(true);
        const auto idReply = KxDriverTestBench::control(app, KX_IOCTL_GET_APP_CONTEXT, {}, 4);
        ASSERT_EQ(4u, idReply.bytes);
        std::vector<std::uint8_t> id(idReply.data.begin(), idReply.data.end());
        // The first callback request arms the context.
        EXPECT_FALSE(KxDriverTestBench::control(callback, KX_IOCTL_CALLBACK, id, 64).ok);

        // Pairs end on even completion counts: the 300th pair is held.
        device->SetStreamParameters(1, row.debugFlags, 600, row.holdOffMs);
        alignToHalfFrame();
        ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
        Sleep(500);
        device->StopStreaming(false);
        EXPECT_EQ(row.late, device->LateInterrupts());
        EXPECT_EQ(row.veryLate, device->VeryLateInterrupts());
        EXPECT_FLOAT_EQ(static_cast<float>(1 + row.holdOffMs), device->MeasuredMaxIsocInterruptTime());
        const bool notice = (row.debugFlags & 0x20) != 0;
        EXPECT_EQ(notice ? row.veryLate : 0u, bench.object()->ResetRequests());
        if (notice) {
            // The notice waited for the reader's next request, which it completes at once.
            const auto reply =
                KxDriverTestBench::control(callback, KX_IOCTL_CALLBACK, id, kVaderadadoMaxCallbackMessage);
            std::uint32_t value = 0;
            ASSERT_TRUE(reply.ok);
            ASSERT_TRUE(VaderadadoCallbackRecord::readNotice(reply.data.data(), reply.data.size(), value));
            EXPECT_EQ(2u, value);
        }
        CloseHandle(callback);
        CloseHandle(app);
    }
}

TEST(KxIsochEngine, JitteredCompletionsGiveTheLateCountsOfTheRule) {
    for (ULONG ppq : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "PPQ " << ppq);
        KxDriverTestBench bench;
        ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming(speed(true)));
        KxTestFamilyDevice* device = family(bench);
        device->SetStreamParameters(ppq, kQuiet, 60000, 1);
        SimUsbFaults faults;
        faults.completionJitterUs = 3500 * ppq;
        bench.usb()->setFaults(faults);
        ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
        Sleep(2000);
        device->StopStreaming(false);
        const LateCounts expected = countByRule(device->ProcessedTimes(), ppq);
        EXPECT_GT(expected.veryLate, 0u);
        EXPECT_GT(expected.late, expected.veryLate);
        EXPECT_EQ(expected.late, device->LateInterrupts());
        EXPECT_EQ(expected.veryLate, device->VeryLateInterrupts());
        EXPECT_EQ(0u, bench.object()->ResetRequests());
    }
}

TEST(KxIsochEngine, TheStatisticsOfAJitteredRunLandInTheRegistryInOrder) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming(speed(true)));
    KxTestFamilyDevice* device = family(bench);
    device->SetStreamParameters(1, KxUsbAudioDevice::kDebugResetOnVeryLate, 60000, 1);
    SimUsbFaults faults;
    faults.completionJitterUs = 3500;
    bench.usb()->setFaults(faults);
    ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
    Sleep(2000);
    device->StopStreaming(false);
    ASSERT_GT(device->VeryLateInterrupts(), 0u);
    ASSERT_GT(device->LateInterrupts(), device->VeryLateInterrupts());
    ASSERT_EQ(device->VeryLateInterrupts(), device->ResetRequests());
    ASSERT_GT(device->MeasuredMaxIsocInterruptTime(), 2.0f);

    // The start wrote back the two absent parameters and the ASIO client, made with the
    // transfers, its three; each statistic is new to the key, so its line goes after those
    // written before it.
    EXPECT_EQ(STATUS_SUCCESS, device->SaveRegistrySettings());
    const struct {
        const char16_t* name;
        ULONG value;
    } expected[] = {
        {u"PacketsPerQuantum", 1},
        {u"TolerateShortTakeoff", 0},
        {u"AsioPreferredBufferSize", 512},
        {u"AsioBitDepth", 24},
        {u"AsioSampleRate", 48000},
        {u"LateInterrupts", device->LateInterrupts()},
        {u"VeryLateInterrupts", device->VeryLateInterrupts()},
        {u"ResetRequests", device->ResetRequests()},
        {u"MeasuredMaxIsocInterruptTime", static_cast<ULONG>(device->MeasuredMaxIsocInterruptTime())},
    };
    std::ifstream file(KxDriverTestBench::parameters().filePath());
    std::vector<std::u16string> names;
    for (std::string line; std::getline(file, line);) {
        names.push_back(WinUtf8ToUtf16(line.substr(0, line.find('='))));
    }
    ASSERT_EQ(std::size(expected), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(expected[i].name == names[i]) << "line " << i;
        DWORD value = 0xDEADBEEF;
        EXPECT_TRUE(KxDriverTestBench::parameters().queryDword(expected[i].name, value));
        EXPECT_EQ(expected[i].value, value) << "line " << i;
    }
}

TEST(KxIsochEngine, AStoredPacketsPerQuantumOfNineStreamsAtSix) {
    struct Row {
        bool highSpeed;
        ULONG slots;
        ULONG packets;
    };
    for (const Row& row : {Row{false, 4, 6}, Row{true, 3, 48}}) {
        SCOPED_TRACE(row.highSpeed ? "high speed" : "full speed");
        KxDriverTestBench bench;
        ASSERT_TRUE(KxDriverTestBench::parameters().assignDword(u"PacketsPerQuantum", 9));
        ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming(speed(row.highSpeed)));
        KxTestFamilyDevice* device = family(bench);
        EXPECT_EQ(6u, device->GetConfiguredPacketsPerQuantum());
        EXPECT_EQ(row.slots, device->GetTransferSlotCount());
        alignToHalfFrame();
        ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
        EXPECT_EQ(6u, device->GetPacketsPerQuantum());
        EXPECT_EQ(row.slots, device->InFlightSlots());
        for (ULONG i = 0; i < row.slots; ++i) {
            const KxTransferSlot& slot = device->TransferSlot(i);
            EXPECT_EQ(row.packets, slot.outUrb->UrbIsochronousTransfer.NumberOfPackets);
            EXPECT_EQ(row.packets * kOutPacket, slot.outUrb->UrbIsochronousTransfer.TransferBufferLength);
            EXPECT_EQ(row.packets, slot.inUrb->UrbIsochronousTransfer.NumberOfPackets);
        }
        Sleep(100);
        EXPECT_EQ(row.slots, device->InFlightSlots());
        EXPECT_GT(device->ProcessedTransfers(), 0u);
        EXPECT_EQ(STATUS_SUCCESS, device->StopStreaming(false));
        expectEveryFrameCarried(bench);
    }
}

TEST(KxIsochEngine, TwoStartsAndOneStopKeepStreaming) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming());
    KxTestFamilyDevice* device = family(bench);
    alignToHalfFrame();
    ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
    ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
    EXPECT_EQ(2u, device->StreamingUsers());
    EXPECT_EQ(6, device->OutstandingUrbs());
    Sleep(20);
    EXPECT_EQ(STATUS_SUCCESS, device->StopStreaming(false));
    EXPECT_EQ(1u, device->StreamingUsers());
    EXPECT_EQ(KxUsbAudioDevice::kStreamStarting, device->StreamState());
    const ULONG processed = device->ProcessedTransfers();
    Sleep(20);
    EXPECT_EQ(processed + 20, device->ProcessedTransfers());
    EXPECT_EQ(6, device->OutstandingUrbs());
    EXPECT_EQ(STATUS_SUCCESS, device->StopStreaming(false));
    EXPECT_EQ(0u, device->StreamingUsers());
    EXPECT_EQ(KxUsbAudioDevice::kStreamIdle, device->StreamState());
    EXPECT_EQ(0, device->OutstandingUrbs());
    // A stop with no user left changes nothing.
    EXPECT_EQ(STATUS_SUCCESS, device->StopStreaming(false));
    EXPECT_EQ(0u, device->StreamingUsers());
    // The engine starts again from the top.
    ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
    EXPECT_EQ(0u, device->ProcessedTransfers());
    EXPECT_EQ(6, device->OutstandingUrbs());
}

TEST(KxIsochEngine, StopStreamingDrainsOrGivesUpAfterTwoSecondsOfASilentDevice) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent device" : "answering device");
        KxDriverTestBench bench;
        ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming(speed(false)));
        KxTestFamilyDevice* device = family(bench);
        device->SetStreamParameters(2, 0, 60000, 1);
        SimUsbFaults faults;
        faults.silentIso = silent;
        bench.usb()->setFaults(faults);
        alignToHalfFrame();
        ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
        Sleep(silent ? 5 : 100);
        const std::uint64_t before = nowMs();
        EXPECT_EQ(STATUS_SUCCESS, device->StopStreaming(false));
        const std::uint64_t waited = nowMs() - before;
        if (silent) {
            EXPECT_EQ(8, device->OutstandingUrbs());
            EXPECT_EQ(2000u, waited);
            // Nothing new starts while the old URBs are out.
            EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, device->StartStreaming());
            EXPECT_EQ(KxUsbAudioDevice::kStreamIdle, device->StreamState());
        } else {
            // The four slots of two quanta each run out.
            EXPECT_EQ(0, device->OutstandingUrbs());
            EXPECT_LE(waited, 9u);
        }
    }
}

TEST(KxIsochEngine, SurpriseRemovalRetiresEverySlot) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming());
    KxTestFamilyDevice* device = family(bench);
    alignToHalfFrame();
    ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
    Sleep(30);
    bench.usb()->surpriseRemove();
    Sleep(10);
    EXPECT_EQ(0, device->OutstandingUrbs());
    for (ULONG i = 0; i < KxUsbAudioDevice::kTransferSlots; ++i) {
        EXPECT_EQ(0, device->TransferSlot(i).outstanding) << "slot " << i;
    }
    const ULONG processed = device->ProcessedTransfers();
    Sleep(30);
    EXPECT_EQ(processed, device->ProcessedTransfers());
    // The stream still has its user; the stop finds nothing to wait for.
    EXPECT_EQ(1u, device->StreamingUsers());
    const std::uint64_t before = nowMs();
    device->StopStreaming(false);
    EXPECT_EQ(before, nowMs());
    bench.unplug(true);
    for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
        EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
    }
}

TEST(KxIsochEngine, CaptureAndPlaybackMoveFramesBetweenTheBufferAndTheChannels) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plugStreaming(speed(false)));
    KxTestFamilyDevice* device = family(bench);
    ASSERT_EQ(STATUS_SUCCESS, device->StartStreaming());
    device->StopStreaming(false);
    // The last IN URB of slot 0 as the bus left it: one packet of 392 bytes, 65 stereo frames
    // of 3-byte samples and 2 bytes over.
    const KxTransferSlot& slot = device->TransferSlot(0);
    ASSERT_EQ(SimUsbTestModel::kIsoMaxPacket, slot.inUrb->UrbIsochronousTransfer.IsoPacket[0].Length);
    for (ULONG i = 0; i < SimUsbTestModel::kIsoMaxPacket; ++i) {
        slot.inBuffer[i] = static_cast<UCHAR>(i & 0xFF);
    }
    std::vector<UCHAR> left(65 * 3);
    KxChannelBufferRecord record;
    record.capture[0] = left.data();
    ASSERT_EQ(STATUS_SUCCESS, device->DemuxCapture(const_cast<KxTransferSlot*>(&slot), &record));
    EXPECT_EQ(65u, record.frameCount);
    EXPECT_EQ((std::vector<UCHAR>{0, 1, 2, 6, 7, 8}), std::vector<UCHAR>(left.begin(), left.begin() + 6));
    EXPECT_EQ(static_cast<UCHAR>((64 * 6 + 2) & 0xFF), left.back());
    EXPECT_EQ(static_cast<NTSTATUS>(0x80000002), device->DemuxCapture(nullptr, &record));

    // Playback: both channels interleaved; a channel without a buffer adds nothing.
    std::vector<UCHAR> a = {1, 2, 3, 4, 5, 6};
    std::vector<UCHAR> b = {11, 12, 13, 14, 15, 16};
    KxChannelBufferRecord playback;
    playback.frameCount = 2;
    playback.playback[0] = a.data();
    playback.playback[1] = b.data();
    std::vector<UCHAR> out(12, 0xEE);
    ASSERT_EQ(STATUS_SUCCESS, device->MuxPlayback(out.data(), &playback));
    EXPECT_EQ((std::vector<UCHAR>{1, 2, 3, 11, 12, 13, 4, 5, 6, 14, 15, 16}), out);
    playback.playback[0] = nullptr;
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(STATUS_SUCCESS, device->MuxPlayback(out.data(), &playback));
    EXPECT_EQ((std::vector<UCHAR>{11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}), out);
    EXPECT_EQ(static_cast<NTSTATUS>(0x80000002), device->MuxPlayback(nullptr, &playback));
}

/*
 * Plays and records audio through the filter driver with the simulated floor unit on the real USB
 * driver, and compares samples at the far end with a known signal. Render tests submit numbered
 * signal frames through play(), which paces them by the frames coming back, then read what the
 * unit's outputs received; the shared render header supplies the played byte count and the pin's
 * state. Capture tests keep frames queued, join the returned data and check it against the unit's
 * counting sequence. Samples at the unit are compared after leading silence is stripped, since the
 * stream starts before the first frame arrives.
 */
#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "drivers/avstream/KxAvstreamCapturePin.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
#include "drivers/avstream/tests/KxGraphTest.h"
#include "drivers/avstream/tests/KxStereoTestSignal.h"
#include "drivers/avstream/tests/KxStreamFilterMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/ks/Ks.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr ULONG kFrameBytes = 2880; // 10 ms of 48 kHz 24-bit stereo
// 100 frames of 10 ms make one second, 288000 bytes.
constexpr ULONG kFramesPerSecond = 100;

// The floor unit on the real USB driver with the stream filter driver above it; the graph on the
// filter driver's device.
class KxRenderOnUnit : public KxGraphOnUnitTest {
protected:
    // A fatal assertion in the base set-up returns from that function only; without this wrapper
    // the code would go on and use a null m_face.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KxGraphOnUnitTest::SetUp());
        // Switched on before a pin exists, so that played() later finds the stream from its first
        // sample.
        m_face->keepOutSamples(true);
        openPin(u"AudioRender", KxAudioGraph::waveFormat(2, 48000, 24));
    }

    // Plays `frames` frames of the signal from `first` on, keeping `window` of them on their way:
    // a frame is submitted when the oldest comes back, as the audio stack's supply paces it.
    void play(ULONG first, ULONG frames, std::size_t window = 4) {
        std::deque<std::shared_ptr<KxAudioGraph::Frame>> onTheirWay;
        // The count runs on between calls, so progress is measured from its value at the start of
        // this one.
        const ULONGLONG before = playedBytes();
        for (ULONG i = first; i < first + frames; ++i) {
            if (onTheirWay.size() == window) {
                ASSERT_EQ(STATUS_SUCCESS, onTheirWay.front()->wait());
                onTheirWay.pop_front();
                // The frame just returned and those before it must have been played. With a window
                // of 4 and first = 0, frame 0 comes back at i = 4, and 4 - 0 - 4 + 1 = 1 frame,
                // 2880 bytes, is due.
                EXPECT_GE(playedBytes() - before, ULONGLONG{i - first - window + 1} * kFrameBytes);
            }
            onTheirWay.push_back(m_graph->submitRender(*m_pin, KxStereoSignalFrame(i)));
        }
        // The frames still in the window are waited for, so on a normal return nothing submitted
        // here is outstanding and the caller may change the pin's state.
        while (!onTheirWay.empty()) {
            ASSERT_EQ(STATUS_SUCCESS, onTheirWay.front()->wait());
            onTheirWay.pop_front();
        }
        // A frame goes back only once the unit played its bytes.
        EXPECT_GE(playedBytes() - before, ULONGLONG{frames} * kFrameBytes);
    }
    ULONGLONG playedBytes() {
        ULONGLONG value = 0;
        std::memcpy(&value, m_device->renderHeader() + KxAvstreamRingHeader::kPlayedBytesAt, sizeof value);
        return value;
    }
    // Hands back the status instead of asserting on it, so that a test can also expect a refusal.
    NTSTATUS setNode(ULONG node, LONG channel, ULONG id, LONG value) {
        Bytes data(4);
        std::memcpy(data.data(), &value, sizeof value);
        return m_filter->nodeProperty(node, channel, id, KSPROPERTY_TYPE_SET, data).status;
    }
    // A failed read marks the test as failed but does not stop it; the result is then 0 unless
    // four bytes came back. The size check keeps the copy inside the reply.
    LONG node(ULONG node, LONG channel, ULONG id) {
        const KxAudioGraph::Reply reply =
            m_filter->nodeProperty(node, channel, id, KSPROPERTY_TYPE_GET, Bytes(4));
        EXPECT_EQ(STATUS_SUCCESS, reply.status);
        LONG value = 0;
        if (reply.data.size() == 4) {
            std::memcpy(&value, reply.data.data(), sizeof value);
        }
        return value;
    }
    KSAUDIO_POSITION position() {
        const KxAudioGraph::Reply reply =
            m_pin->property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET, {},
                            Bytes(sizeof(KSAUDIO_POSITION)));
        EXPECT_EQ(STATUS_SUCCESS, reply.status);
        KSAUDIO_POSITION read{};
        if (reply.data.size() == sizeof read) {
            std::memcpy(&read, reply.data.data(), sizeof read);
        }
        return read;
    }
    ULONG headerWord(ULONG at) {
        ULONG value = 0;
        std::memcpy(&value, m_device->renderHeader() + at, sizeof value);
        return value;
    }
    // Each played output sample after the leading silence, for output `channel`.
    std::vector<std::uint32_t> played(std::uint32_t channel) {
        // With the silence gone, index 0 is the first audible sample and lines up with sample 0 of
        // the signal. An output that received nothing but zeros gives an empty list. Silence after
        // the signal is kept.
        std::vector<std::uint32_t> samples = m_face->outSamples(channel);
        samples.erase(samples.begin(),
                      samples.begin() + static_cast<std::ptrdiff_t>(KxFirstNonZero(samples)));
        return samples;
    }
};

} // namespace

TEST_F(KxRenderOnUnit, OneSecondReachesOutputsOneAndTwoAndTheOffsetReadsIt) {
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    EXPECT_EQ(0x553412AAu, headerWord(KxAvstreamRingHeader::kReadyAt));
    // The header holds the KS state numbers: 0 stop, 1 acquire, 2 pause, 3 run.
    EXPECT_EQ(3u, headerWord(KxAvstreamRingHeader::kRenderStateAt));
    play(0, kFramesPerSecond);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_PAUSE));
    // Read in pause, before the stop. Both offsets count bytes: 100 frames of 2880 are 288000, all
    // written and all played.
    const KSAUDIO_POSITION at = position();
    EXPECT_EQ(288000u, at.PlayOffset);
    EXPECT_EQ(288000u, at.WriteOffset);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    // A stereo sample frame is 6 bytes, so each channel has 288000 / 6 = 48000 samples.
    const ULONG samples = kFramesPerSecond * kFrameBytes / 6;
    for (std::uint32_t output = 0; output < SimFloorUnitUsb::kChannels; ++output) {
        const std::vector<std::uint32_t> heard = played(output);
        // The stereo stream belongs on the first two outputs alone; the others must have received
        // pure silence.
        if (output > 1) {
            EXPECT_TRUE(heard.empty()) << "output " << output;
            continue;
        }
        ASSERT_GE(heard.size(), samples) << "output " << output;
        for (ULONG i = 0; i < samples; ++i) {
            ASSERT_EQ(KxStereoSignalSample(output, i), heard[i]) << "output " << output << " sample " << i;
        }
        const std::vector<std::uint32_t> after(heard.begin() + samples, heard.end());
        EXPECT_EQ(after.size(), KxFirstNonZero(after)) << "silence after the second, output " << output;
    }
    // Optional: with the variable set, the reference signal is written out for listening. It is
    // generated again here and is not the unit's recording.
    if (std::getenv("KX_AVSTREAM_WAV") != nullptr) {
        Bytes pcm;
        for (ULONG i = 0; i < kFramesPerSecond; ++i) {
            const Bytes frame = KxStereoSignalFrame(i);
            pcm.insert(pcm.end(), frame.begin(), frame.end());
        }
        KxAudioGraph::writeWav(std::getenv("KX_AVSTREAM_WAV"), pcm, 2, 48000, 24);
    }
}

TEST_F(KxRenderOnUnit, VolumeHalvesTheLevelAtTheUnitAndMuteSilencesIt) {
    constexpr ULONG kVolumeNode = 2;
    constexpr ULONG kMuteNode = 1;
    // -6.02 dB in 1/65536 dB.
    ASSERT_EQ(STATUS_SUCCESS, setNode(kVolumeNode, -1, KSPROPERTY_AUDIO_VOLUMELEVEL, -394527));
    // Only channel 1 is muted; the two reads that follow show that channel 0 kept its own setting.
    ASSERT_EQ(STATUS_SUCCESS, setNode(kMuteNode, 1, KSPROPERTY_AUDIO_MUTE, 1));
    EXPECT_EQ(1, node(kMuteNode, 1, KSPROPERTY_AUDIO_MUTE));
    EXPECT_EQ(0, node(kMuteNode, 0, KSPROPERTY_AUDIO_MUTE));
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    play(0, 10);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    const std::vector<std::uint32_t> left = played(0);
    // 10 frames of 480 samples are 4800.
    ASSERT_GE(left.size(), 4800u);
    for (ULONG i = 0; i < 4800; ++i) {
        // Half the level (-6.02 dB is 0.50003), truncated toward zero.
        const double half = KxStereoSignalSample(0, i) / 2.0;
        // The 1.0 allows for truncation and the relative part for the gain being slightly above
        // one half. For a half level of 1000000 the margin is 1 + 200 = 201.
        ASSERT_NEAR(half, static_cast<double>(left[i]), 1.0 + half * 0.0002) << "sample " << i;
    }
    EXPECT_TRUE(played(1).empty()) << "the muted channel stays silent";
}

TEST_F(KxRenderOnUnit, TheVolumeIsBoundedAndItsFloorIsSilence) {
    // Values at or below -2000000 are stored as -104857600, which is -1600 dB in 1/65536 dB, and
    // values above 0 become 0. -1999999 is the lowest level kept as it was set. An out-of-range
    // level is adjusted, not refused, so the set still succeeds.
    const struct {
        LONG set;
        LONG readBack;
    } rows[] = {
        {-5000000, -104857600}, {-2000000, -104857600}, {1, 0}, {-1999999, -1999999}, {-65536, -65536}};
    for (const auto& row : rows) {
        EXPECT_EQ(STATUS_SUCCESS, setNode(2, 0, KSPROPERTY_AUDIO_VOLUMELEVEL, row.set)) << row.set;
        EXPECT_EQ(row.readBack, node(2, 0, KSPROPERTY_AUDIO_VOLUMELEVEL)) << row.set;
    }
    // The channel number, unlike the level, is refused when it is out of range.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, setNode(2, 8, KSPROPERTY_AUDIO_VOLUMELEVEL, 0));
}

TEST_F(KxRenderOnUnit, BasicSupportGivesTheAccessAndTheSteppedRanges) {
    struct Row {
        ULONG length;
        NTSTATUS status;
        ULONG_PTR bytes;
    };
    // The reply comes in three sizes, and a buffer gets the largest that fits whole: 4 bytes of
    // access flags, the 40-byte description, or all 184 bytes with the ranges. 39 therefore yields
    // 4 and 100 yields 40, while 2 bytes cannot hold even the flags.
    const Row rows[] = {{2, STATUS_INVALID_PARAMETER, 0}, {4, STATUS_SUCCESS, 4},
                        {39, STATUS_SUCCESS, 4},          {40, STATUS_SUCCESS, 40},
                        {100, STATUS_SUCCESS, 40},        {184, STATUS_SUCCESS, 184}};
    for (const Row& row : rows) {
        const KxAudioGraph::Reply reply = m_filter->nodeProperty(
            2, 0, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, Bytes(row.length));
        EXPECT_EQ(row.status, reply.status) << row.length;
        EXPECT_EQ(row.bytes, reply.bytes) << row.length;
        if (reply.data.size() >= 4) {
            ULONG access = 0;
            std::memcpy(&access, reply.data.data(), 4);
            // 0x203 combines the get (1), set (2) and basic support (0x200) flags.
            EXPECT_EQ(0x203u, access);
        }
        if (reply.bytes == 184) {
            LONG bounds[2] = {};
            // A 40-byte description and a 16-byte members header precede the ranges, hence 56.
            // Each range is 16 bytes with its bounds in the last 8, so this reads the eighth: 56 +
            // 112 + 8 = 176, ending exactly at 184.
            std::memcpy(bounds, reply.data.data() + 56 + 16 * 7 + 8, sizeof bounds);
            EXPECT_EQ(-2000000, bounds[0]);
            EXPECT_EQ(0, bounds[1]);
        }
    }
    const KxAudioGraph::Reply mute =
        m_filter->nodeProperty(1, 0, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_BASICSUPPORT, Bytes(184));
    // Fatal, because the copy below reads up to byte 72 of the reply.
    ASSERT_EQ(184u, mute.bytes);
    LONG bounds[2] = {};
    std::memcpy(bounds, mute.data.data() + 56 + 8, sizeof bounds);
    EXPECT_EQ(0, bounds[0]);
    EXPECT_EQ(1, bounds[1]);
}

TEST_F(KxRenderOnUnit, PauseSendsSilenceWhileTheRingIsConsumed) {
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    play(0, 10);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_PAUSE));
    EXPECT_EQ(2u, headerWord(KxAvstreamRingHeader::kRenderStateAt));
    // Marks where the later samples begin. Both calls to played() strip the same leading silence,
    // so the index stays valid for the longer list.
    const std::size_t heardBefore = played(0).size();
    const ULONGLONG playedBefore = playedBytes();
    // Frames submitted while paused are copied on the next run; the ring consumed in pause
    // plays as silence.
    Sleep(100);
    // play() returned only after its frames were played, so the ring holds nothing and the count
    // must stand still.
    EXPECT_EQ(playedBefore, playedBytes()) << "an empty ring has nothing to consume";
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    // Submitted while running so that its bytes are taken up, then paused at once so that they are
    // consumed in pause.
    auto frame = m_graph->submitRender(*m_pin, KxStereoSignalFrame(10));
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_PAUSE));
    // The frame still completes in pause, because the ring goes on being consumed there.
    ASSERT_EQ(STATUS_SUCCESS, frame->wait());
    EXPECT_GE(playedBytes(), playedBefore + kFrameBytes);
    const std::vector<std::uint32_t> heard = played(0);
    for (std::size_t i = heardBefore; i < heard.size(); ++i) {
        // Sample 4800 is the first of frame 10, at 480 samples a frame.
        EXPECT_NE(KxStereoSignalSample(0, 4800), heard[i]) << "the paused frame is not heard";
    }
    const KSAUDIO_POSITION at = position();
    EXPECT_EQ(playedBytes(), at.PlayOffset);
    // Ten frames from play() and the one around the pause: 11 * 2880 = 31680 bytes.
    EXPECT_EQ(11u * kFrameBytes, at.WriteOffset);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

namespace {

// A set-power request to the filter driver's device, as the power manager sends it.
void setPower(PDEVICE_OBJECT fdo, DEVICE_POWER_STATE state) {
    // The event and the status block live on this stack, so the function must not return before
    // the request completes. The wait also makes the power change synchronous for the tests, which
    // read the render state straight afterwards.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK statusBlock{STATUS_PENDING, 0};
    PIRP irp = IoAllocateIrp(fdo->StackSize, FALSE);
    irp->UserEvent = &event;
    irp->UserIosb = &statusBlock;
    // IofCallDriver advances to the next stack location before it calls the driver, so the request
    // has to be filled in there.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = IRP_MN_SET_POWER;
    next->Parameters.Others.Argument1 = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(state));
    IofCallDriver(fdo, irp);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
}

} // namespace

TEST_F(KxRenderOnUnit, SleepWhileAcquiredWakesAcquiredAndAStopAndStartStreamsAgain) {
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_ACQUIRE));
    EXPECT_EQ(1u, headerWord(KxAvstreamRingHeader::kRenderStateAt));
    PDEVICE_OBJECT fdo = g_kxDeviceTable.slots[0]->FunctionalDeviceObject;
    setPower(fdo, PowerDeviceD3);
    EXPECT_EQ(0u, headerWord(KxAvstreamRingHeader::kRenderStateAt)) << "asleep, the pin walked down to stop";
    setPower(fdo, PowerDeviceD0);
    EXPECT_EQ(1u, headerWord(KxAvstreamRingHeader::kRenderStateAt)) << "awake, acquired and not running";
    // The graph's view of the pin also still says acquire, although the driver went through stop
    // during the sleep.
    EXPECT_EQ(KSSTATE_ACQUIRE, m_pin->state());
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    // Starts again at frame 0: nothing was played before the sleep, so the unit's first audible
    // sample must be sample 0.
    play(0, 10);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    const std::vector<std::uint32_t> heard = played(0);
    ASSERT_GE(heard.size(), 4800u);
    for (ULONG i = 0; i < 4800; ++i) {
        ASSERT_EQ(KxStereoSignalSample(0, i), heard[i]) << "sample " << i;
    }
}

TEST_F(KxRenderOnUnit, SleepWhileRunningWakesRunningAndPlaysOn) {
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    play(0, 5);
    PDEVICE_OBJECT fdo = g_kxDeviceTable.slots[0]->FunctionalDeviceObject;
    setPower(fdo, PowerDeviceD3);
    EXPECT_EQ(0u, headerWord(KxAvstreamRingHeader::kRenderStateAt));
    setPower(fdo, PowerDeviceD0);
    EXPECT_EQ(3u, headerWord(KxAvstreamRingHeader::kRenderStateAt));
    // Goes on with frame 5 on the same pin without a new setState. play() takes a fresh baseline,
    // so its byte checks do not depend on the count from before the sleep.
    play(5, 5);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

namespace {

// Little-endian and not sign-extended: the bytes 56 34 12 give 0x123456, and the top byte is
// always 0. Expected values are therefore masked to 24 bits before they are compared.
std::uint32_t sample24(const std::uint8_t* at) {
    return at[0] | at[1] << 8 | at[2] << 16;
}

// The capture filter on the same unit.
class KxCaptureOnUnit : public KxGraphOnUnitTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KxGraphOnUnitTest::SetUp());
        openPin(u"GLOBAL", KxAudioGraph::waveFormat(2, 48000, 24));
    }
};

} // namespace

TEST_F(KxCaptureOnUnit, FramesFillWholeAndContiguousFromTheUnitsSequences) {
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    std::deque<std::shared_ptr<KxAudioGraph::Frame>> onTheirWay;
    // 16 frames hold 160 ms, and the loop below replaces each one as it returns, so the driver has
    // somewhere to put data while the test copies.
    for (int i = 0; i < 16; ++i) {
        onTheirWay.push_back(m_graph->submitCapture(*m_pin, kFrameBytes));
    }
    Bytes recorded;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(STATUS_SUCCESS, onTheirWay.front()->wait());
        ASSERT_EQ(kFrameBytes, onTheirWay.front()->header().DataUsed) << "frame " << i;
        const Bytes& data = onTheirWay.front()->data();
        recorded.insert(recorded.end(), data.begin(), data.end());
        onTheirWay.pop_front();
        onTheirWay.push_back(m_graph->submitCapture(*m_pin, kFrameBytes));
    }
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    for (const auto& frame : onTheirWay) {
        EXPECT_NE(STATUS_PENDING, frame->wait()) << "a stop sends every frame back";
    }
    // Past the stream's first frames, each channel counts up its sequence without a gap.
    const std::size_t frames = recorded.size() / 6;
    std::size_t first = 0;
    while (first < frames && sample24(&recorded[first * 6]) == 0) {
        ++first;
    }
    // Ensures that more than 4000 of the 24000 recorded sample frames are compared; a recording of
    // silence would otherwise pass unchecked.
    ASSERT_LT(first + 4000, frames);
    // The low 21 bits of channel 0's first audible sample serve as the starting count for both
    // channels. A lost or repeated sample frame would shift the samples after it and fail the
    // comparison.
    const std::uint32_t start = sample24(&recorded[first * 6]) & 0x1FFFFF;
    for (std::size_t f = first; f < frames; ++f) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            ASSERT_EQ(SimFloorUnitUsb::sequenceSample(c, start + (f - first)) & 0xFFFFFF,
                      sample24(&recorded[f * 6 + c * 3]))
                << "frame " << f << " channel " << c;
        }
    }
    if (std::getenv("KX_AVSTREAM_WAV") != nullptr) {
        KxAudioGraph::writeWav(std::string(std::getenv("KX_AVSTREAM_WAV")) + ".capture.wav", recorded, 2,
                               48000, 24);
    }
}

namespace {

// The capture pin behind a pin handle of the graph, as KS finds it for a request on the handle.
KxAvstreamCapturePin* capturePinOf(KxAudioGraph::Object& pin) {
    // The request is never sent; it carries just enough for the lookup, a current stack location
    // with the pin's file object. The cast holds only for a pin of the capture filter.
    IRP irp{};
    irp.StackCount = 1;
    IO_STACK_LOCATION stack{};
    stack.FileObject = pin.file();
    irp.Tail.Overlay.CurrentStackLocation = &stack;
    PKSPIN ks = KsGetPinFromIrp(&irp);
    return ks == nullptr ? nullptr : static_cast<KxAvstreamCapturePin*>(ks->Context);
}

} // namespace

// Frames of 481 sample frames do not divide the ring (4 s of stereo: it is sized for the unit's 8
// inputs), so one copy crosses its end; each frame waits on a threshold request that the USB
// driver completes once the unit has filled the ring.
TEST_F(KxCaptureOnUnit, FramesCrossTheRingEndWholeAndWaitOnThresholdsAtTheUsbDriver) {
    constexpr ULONG kOddFrame = 481 * 6;
    constexpr ULONG kRing = 1152000;
    // 420 frames of 2886 bytes are 1212120 bytes, just over one ring. The frame with index 399
    // starts at 1151514, so 486 of its bytes lie before the ring end and 2400 after it.
    constexpr int kFrames = 420;
    KxAvstreamCapturePin* pin = capturePinOf(*m_pin);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    const UCHAR* header =
        static_cast<KxAvstreamAudioDevice*>(g_kxDeviceTable.slots[0]->Context)->captureHeader();
    ASSERT_EQ(kRing, KxRingWord(header, 60 + 4)) << "the first buffer record's ring size";
    std::deque<std::shared_ptr<KxAudioGraph::Frame>> onTheirWay;
    for (int i = 0; i < 4; ++i) {
        onTheirWay.push_back(m_graph->submitCapture(*m_pin, kOddFrame));
    }
    Bytes recorded;
    LONG mostOutstanding = 0;
    int full = 0;
    for (int i = 0; i < kFrames; ++i) {
        // Polls instead of blocking in wait(), because the number of outstanding requests can only
        // be observed while the frame is still pending.
        while (!onTheirWay.front()->done()) {
            mostOutstanding = std::max(mostOutstanding, pin->outstanding());
            Sleep(1);
        }
        ASSERT_EQ(STATUS_SUCCESS, onTheirWay.front()->wait());
        ASSERT_EQ(kOddFrame, onTheirWay.front()->header().DataUsed) << "frame " << i;
        ++full;
        const Bytes& data = onTheirWay.front()->data();
        recorded.insert(recorded.end(), data.begin(), data.end());
        onTheirWay.pop_front();
        // Stops refilling for the last four, so exactly 420 frames are submitted and none is
        // queued at the stop. The read index checked below depends on that exact total.
        if (i + 4 < kFrames) {
            onTheirWay.push_back(m_graph->submitCapture(*m_pin, kOddFrame));
        }
    }
    EXPECT_GE(mostOutstanding, 1) << "the frames waited on threshold requests";
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    EXPECT_EQ(0, pin->outstanding()) << "a stop fails the threshold still pending";
    // The read index wraps with the ring: 1212120 - 1152000 = 60120.
    EXPECT_EQ(
        static_cast<ULONG>(full) * kOddFrame % kRing,
        KxRingWord(static_cast<KxAvstreamAudioDevice*>(g_kxDeviceTable.slots[0]->Context)->captureHeader(),
                   KxAvstreamRingHeader::kReadIndexAt));
    const std::size_t frames = recorded.size() / 6;
    std::size_t first = 0;
    while (first < frames && sample24(&recorded[first * 6]) == 0) {
        ++first;
    }
    // The ring holds 192000 sample frames and the recording 202020, so the compared part spans the
    // wrap as long as fewer than 10020 leading frames are silent.
    ASSERT_LT(first + kRing / 6, frames) << "the recording reaches past the ring end";
    const std::uint32_t start = sample24(&recorded[first * 6]) & 0x1FFFFF;
    for (std::size_t f = first; f < frames; ++f) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            ASSERT_EQ(SimFloorUnitUsb::sequenceSample(c, start + (f - first)) & 0xFFFFFF,
                      sample24(&recorded[f * 6 + c * 3]))
                << "frame " << f << " channel " << c;
        }
    }
}

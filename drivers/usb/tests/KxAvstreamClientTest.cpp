// The AVStream client through the message device, from a kernel-side sender of the AVStream
// driver's raw messages and internal codes, on the test family over the simulated bus: the
// render gate, the stereo reposition, half a transfer then silence, the paused stream that is
// consumed, capture thresholds in order, render positions, channel parameters and formats.

#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxUsbMessageDevice.h"
#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "platform/win32/WinSync.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvsmSharedBufferReply.h"
#include "vaderadado/common/KxAvstreamBlock.h"
#include "vaderadado/common/KxAvstreamBufferRecord.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/KxChannelParameters.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr ULONG kFramesPerTransfer = 48; // 6 a microframe, PPQ 1
constexpr ULONG kRate = 48000;

// One device with its AVStream block, and the AVStream driver's side of it.
class AvstreamRig {
public:
    void plug(ULONG outputs, DWORD gateCount = 1, DWORD defeat = 0) {
        KxDriverTestBench::parameters().assignDword(u"OutputGateCount", gateCount);
        KxDriverTestBench::parameters().assignDword(u"Defeat2ChannelOutputReposition", defeat);
        ASSERT_EQ(STATUS_SUCCESS, m_bench.plugClients(outputs));
        m_device = static_cast<KxUsbMessageDevice*>(m_bench.object());
        m_client = m_device->AvstreamClient();
        ASSERT_NE(nullptr, m_client);
        const auto reply = avsm(AVSM_GET_SHARED_BUFFER, {}, KxAvsmSharedBufferReply::kSize);
        ASSERT_EQ(STATUS_SUCCESS, reply.status);
        KxAvsmSharedBufferReply block;
        ASSERT_TRUE(KxAvsmSharedBufferReply::read(reply.data.data(), reply.data.size(), block));
        // The whole kernel address, not its lower half widened.
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(KxGetDeviceContext(m_bench.device())->avstreamBlock),
                  block.address);
        ASSERT_EQ(KxAvstreamBlock::kSize, block.blockSize);
        m_block = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(block.address));
    }
    KxDriverTestBench::InternalReply avsm(std::uint32_t code, std::initializer_list<std::uint32_t> words,
                                          ULONG outputLength = 0) {
        return m_bench.internalControl(KX_IOCTL_MESSAGE, kxMessage(code, words), outputLength);
    }
    // A ring header of `channels` channels of 24-bit samples in the pin's half, as the AVStream
    // driver lays it out.
    std::uint8_t* layRing(ULONG pin, ULONG channels) {
        std::uint8_t* header = m_block + (pin == AVSM_AUDIO_CAPTURE_PIN ? KxAvstreamBlock::kCaptureOffset
                                                                        : KxAvstreamBlock::kRenderOffset);
        KxAvstreamRingHeader ring;
        ring.version = KxAvstreamRingHeader::kVersion;
        ring.magic = KxAvstreamRingHeader::kMagic;
        ring.deviceCaptureChannels = 2;
        ring.channelCount = channels;
        ring.recordsOffset = KxAvstreamRingHeader::kRecordsOffset;
        ring.recordsEnd = ring.recordsOffset + KxAvstreamBufferRecord::kSize * channels;
        ring.recordAreaOffset = ring.recordsEnd + KxAvstreamRingHeader::kAreaSpan;
        ring.dataOffset = ring.recordAreaOffset + KxAvstreamRingHeader::kAreaSpan;
        ring.dataSize = KxAvstreamRingHeader::kDataSize;
        ring.renderState = KxAvstreamRingHeader::kRenderRun;
        ring.write(header, KxAvstreamRingHeader::kSize);
        for (ULONG i = 0; i < channels; ++i) {
            KxAvstreamBufferRecord record{kRate * channels, kRate * 3 * channels, ring.dataOffset};
            record.write(header + ring.recordsOffset + i * KxAvstreamBufferRecord::kSize,
                         KxAvstreamBufferRecord::kSize);
        }
        EXPECT_EQ(STATUS_SUCCESS, avsm(AVSM_SET_FORMAT, {24, kRate, pin, channels}).status);
        EXPECT_EQ(STATUS_SUCCESS, avsm(AVSM_SHARED_BUFFER_READY, {pin}).status);
        EXPECT_EQ(KxAvstreamRingHeader::kReadyMark,
                  vaderadadoLoadU32(header + KxAvstreamRingHeader::kReadyAt));
        return header;
    }
    // Frames of the render ring: sample (frame f, channel c) = 16 (f + 1) + c + 1.
    static void fillRender(std::uint8_t* header, ULONG channels, ULONG frames) {
        std::uint8_t* data = header + vaderadadoLoadU32(header + KxAvstreamRingHeader::kDataOffsetAt);
        for (ULONG f = 0; f < frames; ++f) {
            for (ULONG c = 0; c < channels; ++c) {
                kxStore24(data + 3 * (f * channels + c), 16 * (f + 1) + c + 1);
            }
        }
        vaderadadoStoreU32(header + KxAvstreamRingHeader::kWriteIndexAt, frames * channels * 3);
    }
    // Starts the pin, lets `ms` virtual milliseconds pass and stops it.
    void run(ULONG pin, ULONG ms) {
        ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_START, {pin}).status);
        Sleep(ms);
        ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_STOP, {pin}).status);
    }
    std::vector<std::uint32_t> output(ULONG outputs, ULONG channel) const {
        return kxChannelSamples(m_bench.usb()->records(SimUsbTestModel::kIsoOut), outputs, channel,
                                6 * outputs * 3);
    }
    static std::size_t firstNonZero(const std::vector<std::uint32_t>& samples) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] != 0) {
                return i;
            }
        }
        return samples.size();
    }

    KxDriverTestBench m_bench;
    KxUsbMessageDevice* m_device = nullptr;
    KxAvstreamClient* m_client = nullptr;
    std::uint8_t* m_block = nullptr;
};

class KxAvstreamClientTest : public ::testing::Test, public AvstreamRig {};

// With OutputGateCount g the first g periods that find data play silence and leave it in the
// ring; the three transfers sent at the start carry nothing processed yet.
TEST(KxAvstreamClient, TheGateHoldsItsPeriodsOfSilence) {
    for (DWORD gate : {0u, 1u, 2u}) {
        SCOPED_TRACE(gate);
        AvstreamRig run;
        run.plug(2, gate);
        std::uint8_t* ring = run.layRing(AVSM_AUDIO_RENDER_PIN, 2);
        AvstreamRig::fillRender(ring, 2, 480);
        run.run(AVSM_AUDIO_RENDER_PIN, 50);
        const auto left = run.output(2, 0);
        EXPECT_EQ((3 + gate) * kFramesPerTransfer, AvstreamRig::firstNonZero(left));
        EXPECT_EQ(480u * 2 * 3, vaderadadoLoadU32(ring + KxAvstreamRingHeader::kReadIndexAt));
        EXPECT_EQ(480u * 2 * 3, vaderadadoLoadU64(ring + KxAvstreamRingHeader::kPlayedBytesAt));
        EXPECT_EQ(0u, run.m_bench.usb()->protocolErrors());
    }
}

// Half a transfer of data plays, then silence; a stereo stream on 8 outputs plays on 7 and 8,
// or on 1 and 2 when the registry defeats the reposition; the other outputs stay silent.
TEST(KxAvstreamClient, AStereoStreamPlaysOnItsOutputsThenSilence) {
    const struct {
        DWORD defeat;
        ULONG left;
    } rows[] = {{0, 6}, {1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.defeat);
        AvstreamRig run;
        run.plug(8, 0, row.defeat);
        std::uint8_t* ring = run.layRing(AVSM_AUDIO_RENDER_PIN, 2);
        AvstreamRig::fillRender(ring, 2, kFramesPerTransfer / 2);
        run.run(AVSM_AUDIO_RENDER_PIN, 20);
        for (ULONG output = 0; output < 8; ++output) {
            const auto samples = run.output(8, output);
            const std::size_t first = AvstreamRig::firstNonZero(samples);
            if (output != row.left && output != row.left + 1) {
                EXPECT_EQ(samples.size(), first) << "output " << output;
                continue;
            }
            ASSERT_EQ(3 * kFramesPerTransfer, first) << "output " << output;
            for (ULONG f = 0; f < kFramesPerTransfer; ++f) {
                const std::uint32_t want =
                    f < kFramesPerTransfer / 2 ? 16 * (f + 1) + (output - row.left) + 1 : 0;
                EXPECT_EQ(want, samples[first + f]) << "output " << output << " frame " << f;
            }
            const std::vector<std::uint32_t> after(samples.begin() + first + kFramesPerTransfer,
                                                   samples.end());
            EXPECT_EQ(after.size(), AvstreamRig::firstNonZero(after));
        }
    }
}

// A paused render stream (state 2) plays silence but the ring is consumed all the same.
TEST_F(KxAvstreamClientTest, APausedStreamIsSilentButConsumed) {
    plug(2, 0);
    std::uint8_t* ring = layRing(AVSM_AUDIO_RENDER_PIN, 2);
    fillRender(ring, 2, 200);
    vaderadadoStoreU32(ring + KxAvstreamRingHeader::kRenderStateAt, 2);
    run(AVSM_AUDIO_RENDER_PIN, 30);
    const auto left = output(2, 0);
    EXPECT_EQ(left.size(), firstNonZero(left));
    EXPECT_EQ(200u * 2 * 3, vaderadadoLoadU32(ring + KxAvstreamRingHeader::kReadIndexAt));
    EXPECT_EQ(200u * 2 * 3, vaderadadoLoadU64(ring + KxAvstreamRingHeader::kPlayedBytesAt));
}

// Capture thresholds complete one per transfer that finds the ring at the threshold, oldest
// first; the captured samples are the device's, in order; stopping the pin fails what is left.
TEST_F(KxAvstreamClientTest, CaptureThresholdsCompleteInOrder) {
    plug(2);
    std::uint8_t* ring = layRing(AVSM_AUDIO_CAPTURE_PIN, 2);
    const std::uint8_t threshold[] = {0xE8, 0x03, 0, 0}; // 1000 bytes
    std::vector<std::unique_ptr<KxDriverTestBench::PendingRequest>> pending;
    for (int i = 0; i < 3; ++i) {
        pending.push_back(m_bench.sendInternal(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD,
                                               {threshold, threshold + 4}, 0));
        ASSERT_NE(nullptr, pending.back());
        EXPECT_FALSE(pending.back()->done());
    }
    ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_START, {AVSM_AUDIO_CAPTURE_PIN}).status);
    // A later request found done means the earlier one was done before it: the later is looked at first.
    for (;;) {
        const bool later = pending[1]->done();
        const bool earlier = pending[0]->done();
        if (later) {
            EXPECT_TRUE(earlier);
            break;
        }
        Sleep(1);
    }
    ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_STOP, {AVSM_AUDIO_CAPTURE_PIN}).status);
    EXPECT_EQ(STATUS_SUCCESS, pending[0]->wait().status);
    EXPECT_EQ(STATUS_SUCCESS, pending[1]->wait().status);
    const NTSTATUS third = pending[2]->wait().status;
    EXPECT_TRUE(third == STATUS_SUCCESS || third == STATUS_UNSUCCESSFUL);

    const std::uint32_t written = vaderadadoLoadU32(ring + KxAvstreamRingHeader::kWriteIndexAt);
    ASSERT_GE(written, 1000u);
    const std::uint8_t* data = ring + vaderadadoLoadU32(ring + KxAvstreamRingHeader::kDataOffsetAt);
    const auto in = m_bench.usb()->records(SimUsbTestModel::kIsoIn);
    for (ULONG channel = 0; channel < 2; ++channel) {
        const auto device = kxChannelSamples(in, 2, channel, 36);
        const std::uint32_t first = kxLoad24(data + 3 * channel);
        std::size_t start = 0;
        while (start < device.size() && device[start] != first) {
            ++start;
        }
        for (std::uint32_t at = 0; at + 6 <= written; at += 6) {
            ASSERT_LT(start + at / 6, device.size());
            ASSERT_EQ(device[start + at / 6], kxLoad24(data + at + 3 * channel)) << "byte " << at;
        }
    }
}

// A render stream-pointer request of 1000 bytes stays pending after 600 played bytes and
// completes on the next 600; stopping render fails the ones left.
TEST_F(KxAvstreamClientTest, RenderPositionsCompleteWholeRequests) {
    plug(2);
    const std::uint8_t count[] = {0xE8, 0x03, 0, 0};
    auto first =
        m_bench.sendInternal(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, {count, count + 4}, 0);
    auto second =
        m_bench.sendInternal(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, {count, count + 4}, 0);
    m_device->AdvanceRenderPosition(600);
    EXPECT_FALSE(first->done());
    m_device->AdvanceRenderPosition(600);
    EXPECT_TRUE(first->done());
    EXPECT_EQ(STATUS_SUCCESS, first->wait().status);
    EXPECT_FALSE(second->done());
    EXPECT_EQ(STATUS_SUCCESS, m_device->FlushRenderPositionRequests());
    EXPECT_EQ(STATUS_UNSUCCESSFUL, second->wait().status);
}

// Channel parameters: -1 with flags 3 sets every channel of the direction; an index at the
// count fails; a get answers the channel's values in 16 bytes.
TEST_F(KxAvstreamClientTest, ChannelParametersOfOneOrEveryChannel) {
    plug(8);
    auto parameters = [](std::int32_t channel, std::uint32_t flags, std::uint8_t mute, std::int32_t volume) {
        KxChannelParameters record;
        record.channel = channel;
        record.flags = flags;
        record.mute = mute;
        record.volume = volume;
        std::vector<std::uint8_t> bytes(KxChannelParameters::kSize);
        record.write(bytes.data(), bytes.size());
        return bytes;
    };
    constexpr ULONG kSetRender = KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS;
    constexpr ULONG kGetRender = KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS;
    constexpr ULONG kSetCapture = KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS;
    const struct {
        ULONG code;
        std::vector<std::uint8_t> input;
        NTSTATUS status;
    } rows[] = {
        {kSetRender, parameters(-1, 3, 1, -65536), STATUS_SUCCESS},
        {kSetRender, parameters(3, 2, 0, 1234), STATUS_SUCCESS},
        {kSetRender, parameters(8, 3, 0, 0), STATUS_INVALID_DEVICE_REQUEST},
        {kSetCapture, parameters(2, 3, 1, 5), STATUS_INVALID_DEVICE_REQUEST},
        {kSetCapture, parameters(-2, 3, 1, 5), STATUS_INVALID_DEVICE_REQUEST},
        {kSetCapture, parameters(1, 1, 1, 5), STATUS_SUCCESS},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, m_bench.internalControl(row.code, row.input, 0).status);
    }
    for (ULONG channel = 0; channel < 8; ++channel) {
        EXPECT_EQ(1, m_device->ChannelMute(true, channel));
        EXPECT_EQ(channel == 3 ? 1234 : -65536, m_device->ChannelVolume(true, channel));
    }
    EXPECT_EQ(1, m_device->ChannelMute(false, 1));
    EXPECT_EQ(0, m_device->ChannelVolume(false, 1));
    const auto got = m_bench.internalControl(kGetRender, parameters(3, 0, 0, 0), KxChannelParameters::kSize);
    ASSERT_EQ(STATUS_SUCCESS, got.status);
    ASSERT_EQ(KxChannelParameters::kSize, got.bytes);
    KxChannelParameters answer;
    ASSERT_TRUE(KxChannelParameters::read(got.data.data(), got.data.size(), answer));
    EXPECT_EQ(1, answer.mute);
    EXPECT_EQ(1234, answer.volume);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST,
              m_bench.internalControl(kGetRender, parameters(8, 0, 0, 0), KxChannelParameters::kSize).status);
}

// Formats: widths 16, 24, 32 and rates 44.1 to 96 kHz only (0 keeps the value); while a pin runs
// only the current value passes; a shorter message, an unknown pin or a wrong version is refused.
TEST_F(KxAvstreamClientTest, FormatsAndLayoutsAreChecked) {
    plug(2);
    const struct {
        std::uint32_t bits;
        std::uint32_t rate;
        NTSTATUS status;
    } rows[] = {
        {16, 44100, STATUS_SUCCESS},
        {32, 96000, STATUS_SUCCESS},
        {0, 0, STATUS_SUCCESS},
        {20, 48000, STATUS_INVALID_DEVICE_REQUEST},
        {24, 8000, STATUS_INVALID_DEVICE_REQUEST},
        {24, 192000, STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, avsm(AVSM_SET_FORMAT, {row.bits, row.rate, AVSM_AUDIO_RENDER_PIN, 2}).status)
            << row.bits << " " << row.rate;
    }
    EXPECT_EQ(32u, m_client->GetBitDepth());
    EXPECT_EQ(96000u, m_client->GetSampleRate());
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST,
              avsm(AVSM_SET_FORMAT, {24, kRate, AVSM_AUDIO_RENDER_PIN}).status);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, avsm(AVSM_SHARED_BUFFER_READY, {4}).status);
    std::uint8_t* ring = layRing(AVSM_AUDIO_RENDER_PIN, 2);
    vaderadadoStoreU32(ring, 2);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, avsm(AVSM_SHARED_BUFFER_READY, {AVSM_AUDIO_RENDER_PIN}).status);
    vaderadadoStoreU32(ring, 1);
    // A ring running past the half of the block.
    vaderadadoStoreU32(ring + KxAvstreamRingHeader::kRecordsOffset + 8, KxAvstreamClient::kHalfSize - 100);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, avsm(AVSM_SHARED_BUFFER_READY, {AVSM_AUDIO_RENDER_PIN}).status);

    layRing(AVSM_AUDIO_RENDER_PIN, 2);
    ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_START, {AVSM_AUDIO_RENDER_PIN}).status);
    EXPECT_EQ(STATUS_SUCCESS, avsm(AVSM_SET_FORMAT, {24, kRate, AVSM_AUDIO_RENDER_PIN, 2}).status);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST,
              avsm(AVSM_SET_FORMAT, {16, kRate, AVSM_AUDIO_RENDER_PIN, 2}).status);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST,
              avsm(AVSM_SET_FORMAT, {24, 44100, AVSM_AUDIO_RENDER_PIN, 2}).status);
    ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_STOP, {AVSM_AUDIO_RENDER_PIN}).status);
    EXPECT_FALSE(m_client->IsRunning());
}

} // namespace

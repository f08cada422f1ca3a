#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
#include "drivers/avstream/tests/KxStreamFilterMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr ULONG kFrameBytes = 2880; // 10 ms of 48 kHz 24-bit stereo
constexpr ULONG kFramesPerSecond = 100;

// Channel c's sample at frame n of the test signal: never 0, distinct per channel and frame.
std::uint32_t signal(std::uint32_t channel, std::uint32_t frame) {
    return ((frame % 0x7FFF) + 1) << 4 | (channel + 1);
}

Bytes renderFrame(ULONG index) {
    Bytes bytes(kFrameBytes);
    for (ULONG f = 0; f < kFrameBytes / 6; ++f) {
        for (ULONG c = 0; c < 2; ++c) {
            const std::uint32_t sample = signal(c, index * (kFrameBytes / 6) + f);
            std::uint8_t* at = bytes.data() + f * 6 + c * 3;
            at[0] = static_cast<std::uint8_t>(sample);
            at[1] = static_cast<std::uint8_t>(sample >> 8);
            at[2] = static_cast<std::uint8_t>(sample >> 16);
        }
    }
    return bytes;
}

std::size_t firstNonZero(const std::vector<std::uint32_t>& samples) {
    std::size_t i = 0;
    while (i < samples.size() && samples[i] == 0) {
        ++i;
    }
    return i;
}

// The floor unit on the real USB driver with the stream filter driver above it; the graph on the
// filter driver's device.
class KxRenderOnUnit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        m_face = SimMachine::instance().floorUnit(m_machine.id())->usb();
        ASSERT_NE(nullptr, m_face);
        m_face->keepOutSamples(true);
        PKSDEVICE device = g_kxDeviceTable.slots[0];
        ASSERT_NE(nullptr, device);
        m_device = static_cast<KxAvstreamAudioDevice*>(device->Context);
        m_graph = std::make_unique<KxAudioGraph>(device->FunctionalDeviceObject);
        m_filter = m_graph->openFilter(u"AudioRender");
        ASSERT_NE(nullptr, m_filter);
        NTSTATUS status = STATUS_PENDING;
        m_pin = m_graph->createPin(*m_filter, 0, KxAudioGraph::waveFormat(2, 48000, 24), &status);
        ASSERT_EQ(STATUS_SUCCESS, status);
    }
    void TearDown() override {
        m_pin.reset();
        m_filter.reset();
        const auto usb = SimMachine::instance().usbDevice(m_machine.id());
        if (usb) {
            EXPECT_EQ(0u, usb->protocolErrors());
        }
        if (m_face) {
            EXPECT_EQ(0u, m_face->protocolErrors());
            EXPECT_EQ(0u, m_face->malformedOutPackets());
        }
        m_machine.detach();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        EXPECT_EQ(0u, KxPoolTagCount(kKxAvstreamPoolTag).blocks);
        EXPECT_EQ(0u, KxPoolTagCount(kKxAvstreamEditTag).blocks);
    }

    // Plays `frames` frames of the signal from `first` on, keeping `window` of them on their way:
    // a frame is submitted when the oldest comes back, as the audio stack's supply paces it.
    void play(ULONG first, ULONG frames, std::size_t window = 4) {
        std::deque<std::shared_ptr<KxAudioGraph::Frame>> onTheirWay;
        for (ULONG i = first; i < first + frames; ++i) {
            if (onTheirWay.size() == window) {
                ASSERT_EQ(STATUS_SUCCESS, onTheirWay.front()->wait());
                onTheirWay.pop_front();
            }
            onTheirWay.push_back(m_graph->submitRender(*m_pin, renderFrame(i)));
        }
        while (!onTheirWay.empty()) {
            ASSERT_EQ(STATUS_SUCCESS, onTheirWay.front()->wait());
            onTheirWay.pop_front();
        }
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
        std::vector<std::uint32_t> samples = m_face->outSamples(channel);
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(firstNonZero(samples)));
        return samples;
    }

    KxStreamFilterMachine m_machine{0x4241, true};
    std::shared_ptr<SimFloorUnitUsb> m_face;
    KxAvstreamAudioDevice* m_device = nullptr;
    std::unique_ptr<KxAudioGraph> m_graph;
    std::unique_ptr<KxAudioGraph::Object> m_filter;
    std::unique_ptr<KxAudioGraph::Object> m_pin;
};

} // namespace

TEST_F(KxRenderOnUnit, OneSecondReachesOutputsOneAndTwoAndTheOffsetReadsIt) {
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    EXPECT_EQ(0x553412AAu, headerWord(KxAvstreamRingHeader::kReadyAt));
    EXPECT_EQ(3u, headerWord(KxAvstreamRingHeader::kRenderStateAt));
    play(0, kFramesPerSecond);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_PAUSE));
    const KSAUDIO_POSITION at = position();
    EXPECT_EQ(288000u, at.PlayOffset);
    EXPECT_EQ(288000u, at.WriteOffset);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    const ULONG samples = kFramesPerSecond * kFrameBytes / 6;
    for (std::uint32_t output = 0; output < SimFloorUnitUsb::kChannels; ++output) {
        const std::vector<std::uint32_t> heard = played(output);
        if (output > 1) {
            EXPECT_TRUE(heard.empty()) << "output " << output;
            continue;
        }
        ASSERT_GE(heard.size(), samples) << "output " << output;
        for (ULONG i = 0; i < samples; ++i) {
            ASSERT_EQ(signal(output, i), heard[i]) << "output " << output << " sample " << i;
        }
        const std::vector<std::uint32_t> after(heard.begin() + samples, heard.end());
        EXPECT_EQ(after.size(), firstNonZero(after)) << "silence after the second, output " << output;
    }
    if (std::getenv("KX_AVSTREAM_WAV") != nullptr) {
        Bytes pcm;
        for (ULONG i = 0; i < kFramesPerSecond; ++i) {
            const Bytes frame = renderFrame(i);
            pcm.insert(pcm.end(), frame.begin(), frame.end());
        }
        KxAudioGraph::writeWav(std::getenv("KX_AVSTREAM_WAV"), pcm, 2, 48000, 24);
    }
}

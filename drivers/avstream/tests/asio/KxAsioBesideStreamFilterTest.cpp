// The ASIO driver and the stream filter driver on one floor unit at once: the ASIO host through
// the interface library, the audio graph through the filter driver, both over the real USB
// driver. A program of its own: the ASIO driver loads the interface library from the machine
// root, which the stream filter tests load from elsewhere.

#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
#include "drivers/avstream/tests/KxGraphTest.h"
#include "drivers/avstream/tests/KxStereoTestSignal.h"
#include "drivers/avstream/tests/KxStreamFilterMachine.h"
#include "platform/asio/KxAsioHost.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxAsioDriverInstall.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"
#include "vaderadado/library/Vaderadado.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr ULONG kFrameBytes = 2880; // 10 ms of 48 kHz 24-bit stereo
constexpr ULONG kSamplesPerFrame = kFrameBytes / 6;
constexpr std::int32_t kAsioFrames = 256;

// The ASIO host's signal on outputs 3-8; outputs 1-2 it leaves silent.
std::uint32_t hostSample(std::int32_t channel, std::uint64_t n) {
    return (static_cast<std::uint32_t>(channel) << 20 | static_cast<std::uint32_t>(n + 1)) & 0xFFFFFF;
}

// IM_BLOCK_AUDIO from another application: a handle of its own on the unit, through the filter
// driver's pass-through, until release() closes it.
class AudioBlocker {
public:
    explicit AudioBlocker(const KxStreamFilterMachine& machine)
        : m_handle(machine.open(u"\\" + std::u16string(kVaderadadoDriverReference))) {}
    ~AudioBlocker() { release(); }
    AudioBlocker(const AudioBlocker&) = delete;
    AudioBlocker& operator=(const AudioBlocker&) = delete;

    bool ready() const { return m_handle != INVALID_HANDLE_VALUE; }
    bool block() {
        std::uint8_t request[12];
        vaderadadoStoreU32(request, 12);
        vaderadadoStoreU32(request + 4, IM_BLOCK_AUDIO);
        vaderadadoStoreU32(request + 8, 0);
        DWORD bytes = 0;
        return ready() && DeviceIoControl(m_handle, KX_IOCTL_MESSAGE, request, sizeof request, nullptr, 0,
                                          &bytes, nullptr);
    }
    // Its application's close lifts the block.
    void release() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE m_handle;
};

class KxAsioBesideStreamFilter : public KxGraphOnUnitTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KxGraphOnUnitTest::SetUp());
        m_face->keepOutSamples(true);
        ASSERT_TRUE(KxInstallAsioDriver(std::getenv("KX_MACHINE_ROOT"), KX_LIBRARY_MODULE, KX_ASIO_MODULE));
        ASSERT_TRUE(m_host.open()) << m_host.lastError();
        KxAsioHost::Options options;
        options.inputs = 2;
        options.outputs = 8;
        options.bufferFrames = kAsioFrames;
        options.writeOutput = [](std::uint64_t k, std::int32_t channel, void* half, std::int32_t frames,
                                 ASIOSampleType type) {
            for (std::int32_t f = 0; f < frames; ++f) {
                const std::uint32_t value =
                    channel < 2 ? 0 : hostSample(channel, k * static_cast<std::uint64_t>(frames) + f);
                KxAsioHost::storeSample(half, f, type, static_cast<std::int32_t>(value << 8) >> 8);
            }
        };
        ASSERT_EQ(ASE_OK, m_host.createBuffers(options));
        openPin(u"AudioRender", KxAudioGraph::waveFormat(2, 48000, 24));
    }
    void TearDown() override {
        closePin();
        m_host.stop();
        m_host.disposeBuffers();
        m_host.close();
        KxGraphOnUnitTest::TearDown();
    }

    // Plays frames [first, first + count) of the graph's signal, four on their way at a time.
    void play(ULONG first, ULONG count) {
        std::deque<std::shared_ptr<KxAudioGraph::Frame>> onTheirWay;
        for (ULONG i = first; i < first + count; ++i) {
            if (onTheirWay.size() == 4) {
                ASSERT_EQ(STATUS_SUCCESS, onTheirWay.front()->wait());
                onTheirWay.pop_front();
            }
            onTheirWay.push_back(m_graph->submitRender(*m_pin, KxStereoSignalFrame(i)));
        }
        while (!onTheirWay.empty()) {
            ASSERT_EQ(STATUS_SUCCESS, onTheirWay.front()->wait());
            onTheirWay.pop_front();
        }
    }
    ULONGLONG playedBytes() {
        return KxRingPlayedBytes(m_device->renderHeader(), KxAvstreamRingHeader::kPlayedBytesAt);
    }

    KxAsioHost m_host;
};

} // namespace

TEST_F(KxAsioBesideStreamFilter, BothStreamsReachTheUnitIntactAndEitherStopsFirstWithoutTheOther) {
    ASSERT_EQ(ASE_OK, m_host.start());
    ASSERT_TRUE(m_host.waitForSwitches(8, 10000));
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    play(0, 100);
    // The graph stops first: the engine runs on for the ASIO host.
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    const std::size_t atGraphStop = m_host.switches().size();
    ASSERT_TRUE(m_host.waitForSwitches(atGraphStop + 40, 10000)) << "the ASIO host's switches go on";
    // Then the ASIO host stops first: the graph plays on.
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    play(100, 20);
    ASSERT_EQ(ASE_OK, m_host.stop());
    const ULONGLONG atHostStop = playedBytes();
    play(120, 50);
    EXPECT_GE(playedBytes() - atHostStop, ULONGLONG{50} * kFrameBytes)
        << "the unit consumed the graph's frames";
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));

    // Outputs 1-2 carry the graph's first second bit for bit, the ASIO host adding silence.
    for (std::uint32_t output = 0; output < 2; ++output) {
        SCOPED_TRACE(output);
        const std::vector<std::uint32_t> played = m_face->outSamples(output);
        const std::size_t first = KxFirstNonZero(played);
        ASSERT_GE(played.size(), first + 100 * kSamplesPerFrame);
        for (ULONG n = 0; n < 100 * kSamplesPerFrame; ++n) {
            ASSERT_EQ(KxStereoSignalSample(output, n), played[first + n]) << "sample " << n;
        }
    }
    // Outputs 3-8 carry the ASIO host's stream without a gap, one offset for all.
    const std::size_t heard = (atGraphStop + 40 - 8) * kAsioFrames;
    std::size_t offset = 0;
    for (std::int32_t output = 2; output < 8; ++output) {
        SCOPED_TRACE(output);
        const std::vector<std::uint32_t> played = m_face->outSamples(static_cast<std::uint32_t>(output));
        const std::size_t first = KxFirstNonZero(played);
        if (output == 2) {
            offset = first;
        }
        EXPECT_EQ(offset, first);
        ASSERT_GE(played.size(), first + heard);
        for (std::size_t n = 0; n < heard; ++n) {
            ASSERT_EQ(hostSample(output, n), played[first + n]) << "sample " << n;
        }
    }
    // The ASIO inputs carry the unit's sequence without a gap.
    for (std::int32_t channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const std::vector<std::uint8_t> stream = m_host.inputStream(channel);
        ASSERT_GE(stream.size(), heard * 3);
        auto load = [&](std::size_t n) {
            const std::uint8_t* p = stream.data() + (kAsioFrames + n) * 3;
            return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        };
        const std::uint64_t base = load(0) & 0x1FFFFF;
        for (std::size_t n = 0; n + kAsioFrames < heard; ++n) {
            ASSERT_EQ(SimFloorUnitUsb::sequenceSample(static_cast<std::uint32_t>(channel), base + n), load(n))
                << "frame " << n;
        }
    }
    EXPECT_EQ(0u, m_host.resetRequests());
}

TEST_F(KxAsioBesideStreamFilter, BlockingAudioIsRefusedWhileEitherRunsAndHoldsOffTheNextStarts) {
    {
        AudioBlocker blocker(m_machine);
        ASSERT_TRUE(blocker.ready());
        ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
        EXPECT_FALSE(blocker.block()) << "refused while the graph runs";
        ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
        ASSERT_EQ(ASE_OK, m_host.start());
        EXPECT_FALSE(blocker.block()) << "refused while the ASIO host runs";
        ASSERT_EQ(ASE_OK, m_host.stop());
        // With neither running the block holds until the blocking application lets go.
        ASSERT_TRUE(blocker.block());
        EXPECT_FALSE(blocker.block()) << "already blocked";
        EXPECT_NE(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
        EXPECT_NE(KSSTATE_RUN, m_pin->state());
        EXPECT_NE(ASE_OK, m_host.start());
        const std::size_t switches = m_host.switches().size();
        Sleep(100);
        EXPECT_EQ(switches, m_host.switches().size());
        m_host.stop();
        blocker.release();
    }
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    play(0, 10);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    const std::size_t before = m_host.switches().size();
    ASSERT_EQ(ASE_OK, m_host.start());
    EXPECT_TRUE(m_host.waitForSwitches(before + 10, 10000));
    ASSERT_EQ(ASE_OK, m_host.stop());
}

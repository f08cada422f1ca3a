// Family G's transfers through the audio clients, over the floor unit's own USB face. ASIO: the
// real interface library, back-end and driver on the machine's driver transport, a test writer
// laying the ASIO area out as the ASIO driver does; the unit's IN sequences reach the input rings
// bit-exact, the output rings reach the unit's OUT checker, loopback comes back through ASIO, a
// start the unit refuses leaves the client stopped, and 588 answers the family's latencies.
// AVStream: a kernel-side sender of the AVStream driver's messages renders a stereo stream on
// outputs 1-2. Every test ends with no protocol error on the bus or the unit, no malformed OUT
// packet and every pool tag back to zero.

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxFamilyGDevice.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxAsioAreaHost.h"
#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"
#include "vaderadado/common/AsioSharedLayoutWriter.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvsmSharedBufferReply.h"
#include "vaderadado/common/KxAvstreamBlock.h"
#include "vaderadado/common/KxAvstreamBufferRecord.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t kBufferFrames = 256;
// The AVStream render ring's frames.
constexpr ULONG kRenderFrames = 4800;
std::uint32_t outputRingSample(std::uint32_t k, std::uint32_t s) {
    return kxOutputRingSample(k, s);
}

std::size_t firstNonZero(const std::vector<std::uint32_t>& samples) {
    return kxFirstNonZero(samples);
}

constexpr double kPi = 3.14159265358979323846;
// Half of 24-bit full scale.
constexpr double kToneAmplitude = 0x400000;
constexpr double kToneHz = 1000.0;

// Sample s of a 1 kHz tone at 44.1 kHz, for every output ring.
std::uint32_t toneAt44100(std::uint32_t, std::uint32_t s) {
    const double value = kToneAmplitude * std::sin(2.0 * kPi * kToneHz * s / 44100.0);
    return static_cast<std::uint32_t>(std::lround(value)) & 0xFFFFFF;
}

struct ToneMeasure {
    double frequency = 0;
    // Peak over full scale, from the RMS.
    double level = 0;
    // Power at 1 kHz over the larger of 900 Hz and 1100 Hz.
    double overNeighbours = 0;
};

double goertzelPower(const std::vector<double>& x, double rate, double frequency) {
    const double coefficient = 2.0 * std::cos(2.0 * kPi * frequency / rate);
    double s1 = 0;
    double s2 = 0;
    for (double sample : x) {
        const double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// `count` samples of a 24-bit stream at `rate`, from `settle` after its leading silence: the
// frequency between the first and last upward zero crossings (interpolated), level and purity.
ToneMeasure measureTone(const std::vector<std::uint32_t>& stream, double rate, std::size_t settle,
                        std::size_t count) {
    ToneMeasure measure;
    const std::size_t first = firstNonZero(stream) + settle;
    if (first + count > stream.size()) {
        return measure;
    }
    std::vector<double> x(count);
    double power = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t signedSample = static_cast<std::int32_t>(stream[first + i] << 8) >> 8;
        x[i] = signedSample / 8388608.0;
        power += x[i] * x[i];
    }
    double firstUp = -1;
    double lastUp = -1;
    std::size_t cycles = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (firstUp < 0) {
                firstUp = at;
            } else {
                ++cycles;
            }
            lastUp = at;
        }
    }
    measure.frequency = lastUp > firstUp ? static_cast<double>(cycles) * rate / (lastUp - firstUp) : 0;
    measure.level = std::sqrt(2.0 * power / static_cast<double>(count));
    measure.overNeighbours =
        goertzelPower(x, rate, kToneHz) /
        std::max(goertzelPower(x, rate, 0.9 * kToneHz), goertzelPower(x, rate, 1.1 * kToneHz));
    return measure;
}

class KxFamilyGAsio : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        ASSERT_TRUE(m_machine.start());
        ASSERT_EQ(VADERADADO_OK, m_machine.openPipe([](void*, const std::uint8_t*) {}, nullptr));
        m_device = dynamic_cast<KxFamilyGDevice*>(m_machine.device());
        ASSERT_NE(nullptr, m_device);
        m_client = m_device->AsioClient();
        ASSERT_NE(nullptr, m_client);
        m_face = m_machine.face();
        ASSERT_NE(nullptr, m_face);
        m_face->keepOutSamples(true);
    }
    void TearDown() override {
        const auto usb = SimMachine::instance().usbDevice(m_machine.id());
        if (usb) {
            EXPECT_EQ(0u, usb->protocolErrors());
        }
        if (m_face) {
            EXPECT_EQ(0u, m_face->protocolErrors());
            EXPECT_EQ(0u, m_face->malformedOutPackets());
        }
        m_machine.stop();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
            EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
        }
    }

    bool send(std::uint32_t code, std::vector<std::uint8_t>* reply = nullptr, std::uint32_t replySize = 0,
              std::initializer_list<std::uint32_t> words = {}) {
        return m_host.send(code, reply, replySize, words);
    }
    bool layOut(const std::vector<std::uint32_t>& inputs, const std::vector<std::uint32_t>& outputs,
                std::uint32_t bufferFrames = kBufferFrames, std::uint32_t sampleRate = 48000,
                std::uint32_t (*fill)(std::uint32_t, std::uint32_t) = outputRingSample) {
        const bool laid = m_host.layOut(inputs, outputs, bufferFrames, sampleRate, fill);
        m_area = m_host.area();
        return laid;
    }
    std::vector<std::uint32_t> inputRing(std::uint32_t index) const { return m_host.inputRing(index); }
    // The output ring k read from one half behind on, in ring order (1024 frames a ring), as
    // `played` holds it after its leading silence.
    static void expectOutputRing(const std::vector<std::uint32_t>& played, std::uint32_t k) {
        const std::size_t first = firstNonZero(played);
        ASSERT_LT(first + 2000, played.size());
        for (std::size_t i = 0; i < 2000; ++i) {
            ASSERT_EQ(outputRingSample(k, (kBufferFrames + i) % 1024), played[first + i]) << "sample " << i;
        }
    }
    std::vector<std::uint32_t> latencies() {
        const std::vector<std::uint32_t> answer = m_host.latencies();
        EXPECT_EQ(2u, answer.size());
        return answer;
    }

    KxVirtualTimeScope m_time;
    KxDriverTransportMachine m_machine{{}, true, true};
    KxFamilyGDevice* m_device = nullptr;
    KxAsioClient* m_client = nullptr;
    KxAsioAreaHost m_host{m_machine};
    std::shared_ptr<SimFloorUnitUsb> m_face;
    std::uint8_t* m_area = nullptr;
};

} // namespace

// Inputs on channels 1 and 6, outputs on 2 and 7 (pairs 0, 1 and 3): each input ring holds its
// channel's sequence from the stream's first frame, period after period; each output ring
// reaches its channel of the unit, the other channels stay silent.
TEST_F(KxFamilyGAsio, TheUnitsSequencesReachTheInputRingsAndTheOutputRingsReachTheUnit) {
    ASSERT_TRUE(layOut({1, 6}, {2, 7}));
    ASSERT_TRUE(send(IM_ASIO_START));
    EXPECT_TRUE(m_client->IsRunning());
    EXPECT_EQ(3u, m_device->GetPacketsPerQuantum());
    Sleep(300);
    ASSERT_TRUE(send(IM_ASIO_STOP));
    EXPECT_FALSE(m_client->IsRunning());

    AsioSharedBufferHeader taken;
    AsioSharedBufferHeader::read(m_area, AsioSharedBufferHeader::kSize, taken);
    const std::uint32_t periodBytes = 3 * 8 * 6 * 3; // PPQ 3, 6 frames a microframe
    ASSERT_GT(taken.pendingPeriods, 50u);
    EXPECT_EQ(taken.pendingPeriods * periodBytes, taken.inputWriteOffset);
    const std::uint32_t inputs[] = {1, 6};
    for (std::uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(inputs[i]);
        const std::vector<std::uint32_t> ring = inputRing(i);
        for (std::size_t n = 0; n < ring.size(); ++n) {
            ASSERT_EQ(SimFloorUnitUsb::sequenceSample(inputs[i], n), ring[n]) << "frame " << n;
        }
    }
    expectOutputRing(m_face->outSamples(2), 0);
    expectOutputRing(m_face->outSamples(7), 1);
    for (std::uint32_t channel : {0u, 1u, 3u, 4u, 5u, 6u}) {
        const std::vector<std::uint32_t> silent = m_face->outSamples(channel);
        EXPECT_EQ(silent.size(), firstNonZero(silent)) << "channel " << channel;
    }
    EXPECT_EQ(0u, m_client->SkippedTransfers());
}

// The unit returns OUT on IN 400 frames later: after the silence, each input ring carries what
// its output ring played.
TEST_F(KxFamilyGAsio, LoopbackThroughTheUnitComesBackOnTheInputRings) {
    m_face->setLoopback(true, 400);
    ASSERT_TRUE(layOut({3, 4}, {3, 4}));
    ASSERT_TRUE(send(IM_ASIO_START));
    Sleep(300);
    ASSERT_TRUE(send(IM_ASIO_STOP));
    for (std::uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        expectOutputRing(inputRing(k), k);
    }
}

// A 44.1 kHz client's 1 kHz tone plays on the unit at 48 kHz as a 1 kHz tone, the unit returns
// it on IN, and the client's input ring holds it at 1 kHz again: G's converters keep frequency
// and level both ways.
TEST_F(KxFamilyGAsio, A44100HzClientHearsAOneKilohertzToneAtOneKilohertz) {
    m_face->setLoopback(true, 48);
    ASSERT_TRUE(send(IM_ASIO_SET_FORMAT, nullptr, 0, {24, 44100}));
    // 441-frame buffers: the output ring of four holds 40 whole periods.
    ASSERT_TRUE(layOut({5}, {5}, 441, 44100, toneAt44100));
    ASSERT_TRUE(send(IM_ASIO_START));
    EXPECT_EQ(44100u, static_cast<ULONG>(m_client->GetSampleRate()));
    Sleep(400);
    ASSERT_TRUE(send(IM_ASIO_STOP));
    const struct {
        const char* where;
        std::vector<std::uint32_t> stream;
        double rate;
    } rows[] = {{"the unit's OUT", m_face->outSamples(5), 48000.0},
                {"the input ring", inputRing(0), 44100.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        // 200 ms after 10 ms to settle.
        const ToneMeasure tone = measureTone(row.stream, row.rate, static_cast<std::size_t>(row.rate / 100),
                                             static_cast<std::size_t>(row.rate / 5));
        EXPECT_NEAR(kToneHz, tone.frequency, 1.0);
        EXPECT_NEAR(kToneAmplitude / 8388608.0, tone.level, 0.02);
        EXPECT_GT(tone.overNeighbours, 1000.0);
    }
    EXPECT_EQ(0u, m_client->SkippedTransfers());
}

// A unit that refuses its streaming setting fails the start: the client is stopped and the
// unit idle; once the unit accepts, the next start streams.
TEST_F(KxFamilyGAsio, AStartTheUnitRefusesLeavesTheClientStopped) {
    ASSERT_TRUE(layOut({0, 1}, {0, 1}));
    m_face->refuseStreamingSetting(true);
    EXPECT_FALSE(send(IM_ASIO_START));
    EXPECT_FALSE(m_client->IsRunning());
    EXPECT_EQ(0u, m_face->alternateSetting(SimFloorUnitUsb::kInInterface));
    EXPECT_EQ(0u, m_face->alternateSetting(SimFloorUnitUsb::kOutInterface));
    m_face->refuseStreamingSetting(false);
    ASSERT_TRUE(send(IM_ASIO_START));
    EXPECT_TRUE(m_client->IsRunning());
    Sleep(50);
    ASSERT_TRUE(send(IM_ASIO_STOP));
    EXPECT_FALSE(m_client->IsRunning());
    EXPECT_GT(inputRing(0).size(), 0u);
    EXPECT_EQ(0u, m_face->alternateSetting(SimFloorUnitUsb::kInInterface));
}

// 588 at 48 kHz with 256-frame buffers: idle at the configured PPQ 2, streaming at PPQ 3.
TEST_F(KxFamilyGAsio, LatenciesFollowTheQuantumInUse) {
    ASSERT_TRUE(layOut({0, 1}, {0, 1}));
    EXPECT_EQ((std::vector<std::uint32_t>{254, 1134}), latencies());
    ASSERT_TRUE(send(IM_ASIO_START));
    Sleep(20);
    EXPECT_EQ((std::vector<std::uint32_t>{382, 1278}), latencies());
    ASSERT_TRUE(send(IM_ASIO_STOP));
}

namespace {

// A kernel-side sender of the AVStream driver's messages: a stereo render of kRenderFrames
// frames (frame f, channel c: 16 (f + 1) + c + 1) at `bits` and `rate`, render channel
// `mutedChannel` muted (8: none), started on the plugged device. The render ring's header, or
// null with a failure recorded.
std::uint8_t* startStereoRender(const KxDriverTestBench& bench, ULONG bits, ULONG rate, ULONG mutedChannel) {
    auto avsm = [&bench](std::uint32_t code, std::initializer_list<std::uint32_t> words,
                         ULONG outputLength = 0) {
        return bench.internalControl(KX_IOCTL_MESSAGE, kxMessage(code, words), outputLength);
    };
    const auto reply = avsm(AVSM_GET_SHARED_BUFFER, {}, KxAvsmSharedBufferReply::kSize);
    KxAvsmSharedBufferReply block;
    if (reply.status != STATUS_SUCCESS ||
        !KxAvsmSharedBufferReply::read(reply.data.data(), reply.data.size(), block)) {
        ADD_FAILURE() << "no shared buffer: 0x" << std::hex << reply.status;
        return nullptr;
    }
    std::uint8_t* header = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(block.address)) +
                           KxAvstreamBlock::kRenderOffset;
    KxAvstreamRingHeader ring;
    ring.version = KxAvstreamRingHeader::kVersion;
    ring.magic = KxAvstreamRingHeader::kMagic;
    ring.deviceCaptureChannels = 8;
    ring.channelCount = 2;
    ring.recordsOffset = KxAvstreamRingHeader::kRecordsOffset;
    ring.recordsEnd = ring.recordsOffset + KxAvstreamBufferRecord::kSize * 2;
    ring.recordAreaOffset = ring.recordsEnd + KxAvstreamRingHeader::kAreaSpan;
    ring.dataOffset = ring.recordAreaOffset + KxAvstreamRingHeader::kAreaSpan;
    ring.dataSize = KxAvstreamRingHeader::kDataSize;
    ring.renderState = KxAvstreamRingHeader::kRenderRun;
    ring.write(header, KxAvstreamRingHeader::kSize);
    for (ULONG i = 0; i < 2; ++i) {
        KxAvstreamBufferRecord record{48000 * 2, 48000 * 3 * 2, ring.dataOffset};
        record.write(header + ring.recordsOffset + i * KxAvstreamBufferRecord::kSize,
                     KxAvstreamBufferRecord::kSize);
    }
    EXPECT_EQ(STATUS_SUCCESS, avsm(AVSM_SET_FORMAT, {bits, rate, AVSM_AUDIO_RENDER_PIN, 2}).status);
    EXPECT_EQ(STATUS_SUCCESS, avsm(AVSM_SHARED_BUFFER_READY, {AVSM_AUDIO_RENDER_PIN}).status);
    std::uint8_t* data = header + ring.dataOffset;
    for (ULONG f = 0; f < kRenderFrames; ++f) {
        for (ULONG c = 0; c < 2; ++c) {
            kxStore24(data + 3 * (f * 2 + c), 16 * (f + 1) + c + 1);
        }
    }
    vaderadadoStoreU32(header + KxAvstreamRingHeader::kWriteIndexAt, kRenderFrames * 2 * 3);
    if (mutedChannel < 8) {
        std::vector<std::uint8_t> parameters(16);
        vaderadadoStoreU32(parameters.data(), mutedChannel);
        vaderadadoStoreU32(parameters.data() + 4, 1);
        parameters[8] = 1;
        EXPECT_EQ(STATUS_SUCCESS,
                  bench
                      .internalControl(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS,
                                       parameters, 0)
                      .status);
    }
    if (avsm(AVSM_START, {AVSM_AUDIO_RENDER_PIN}).status != STATUS_SUCCESS) {
        ADD_FAILURE() << "the render did not start";
        return nullptr;
    }
    return header;
}

void stopStereoRender(const KxDriverTestBench& bench) {
    EXPECT_EQ(
        STATUS_SUCCESS,
        bench.internalControl(KX_IOCTL_MESSAGE, kxMessage(AVSM_STOP, {AVSM_AUDIO_RENDER_PIN}), 0).status);
}

// Family G handing its clients 1000 frames a transfer, more than any run of microframes carries.
class KxWideTransferFamily : public KxFamilyGDevice {
public:
    static constexpr ULONG kFrames = 1000;
    explicit KxWideTransferFamily(WDFDEVICE device) : KxFamilyGDevice(device) {}
    NTSTATUS DemuxCapture(KxTransferSlot* slot, KxChannelBufferRecord* record) override {
        const NTSTATUS status = KxFamilyGDevice::DemuxCapture(slot, record);
        record->frameCount = kFrames;
        return status;
    }
};

KxUsbAudioDevice* makeWideTransferFamily(WDFDEVICE device) {
    return new KxWideTransferFamily(device);
}

} // namespace

// A stereo AVStream render on family G plays on outputs 1-2 whatever the registry says, through
// the channel gains (unity by default, a muted channel silent); the other outputs stay silent.
TEST(KxFamilyGAvstream, AStereoRenderPlaysOnOutputsOneAndTwo) {
    const struct {
        ULONG mutedChannel; // 8: none
    } rows[] = {{8}, {1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mutedChannel);
        KxVirtualTimeScope time;
        auto face = std::make_shared<SimFloorUnitUsb>();
        face->keepOutSamples(true);
        {
            KxDriverTestBench bench;
            KxDriverTestBench::parameters().assignDword(u"OutputGateCount", 0);
            KxDriverTestBench::parameters().assignDword(u"Defeat2ChannelOutputReposition", 0);
            KxDeviceFactory::setMaker(KxDeviceFamily::G, KxDeviceFactory::builtInMaker(KxDeviceFamily::G));
            ASSERT_EQ(STATUS_SUCCESS,
                      bench.plug(SimUsbDevice::create(SimFloorUnitUsb::descriptors(0x4241), face)));
            std::uint8_t* header = startStereoRender(bench, 24, 48000, row.mutedChannel);
            ASSERT_NE(nullptr, header);
            Sleep(200);
            stopStereoRender(bench);
            EXPECT_EQ(kRenderFrames * 2 * 3, vaderadadoLoadU32(header + KxAvstreamRingHeader::kReadIndexAt));
            EXPECT_EQ(0u, bench.object()->AvstreamClient()->SkippedTransfers());
            EXPECT_EQ(0u, bench.usb()->protocolErrors());
        }
        for (ULONG output = 0; output < 8; ++output) {
            const std::vector<std::uint32_t> samples = face->outSamples(output);
            const std::size_t first = firstNonZero(samples);
            if (output > 1 || output == row.mutedChannel) {
                EXPECT_EQ(samples.size(), first) << "output " << output;
                continue;
            }
            ASSERT_LE(first + kRenderFrames, samples.size()) << "output " << output;
            for (ULONG f = 0; f < kRenderFrames; ++f) {
                ASSERT_EQ(16 * (f + 1) + output + 1, samples[first + f])
                    << "output " << output << " frame " << f;
            }
            const std::vector<std::uint32_t> after(samples.begin() + first + kRenderFrames, samples.end());
            EXPECT_EQ(after.size(), firstNonZero(after)) << "output " << output;
        }
        EXPECT_EQ(0u, face->protocolErrors());
        EXPECT_EQ(0u, face->malformedOutPackets());
    }
}

// 1000 device frames a transfer: at 48 kHz they fit the client's 3552-byte buffers and the render
// plays; at 96 kHz (2000 frames and more) every transfer is skipped and counted, the ring is not
// read and the unit hears silence.
TEST(KxFamilyGAvstream, ATransferWhoseConvertedFramesDoNotFitIsSkipped) {
    const struct {
        ULONG rate;
        bool fits;
    } rows[] = {{48000, true}, {96000, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        KxVirtualTimeScope time;
        auto face = std::make_shared<SimFloorUnitUsb>();
        face->keepOutSamples(true);
        {
            KxDriverTestBench bench;
            KxDriverTestBench::parameters().assignDword(u"OutputGateCount", 0);
            KxDeviceFactory::setMaker(KxDeviceFamily::G, makeWideTransferFamily);
            ASSERT_EQ(STATUS_SUCCESS,
                      bench.plug(SimUsbDevice::create(SimFloorUnitUsb::descriptors(0x4241), face)));
            std::uint8_t* header = startStereoRender(bench, 24, row.rate, 8);
            ASSERT_NE(nullptr, header);
            const ULONG processedBefore = bench.object()->ProcessedTransfers();
            Sleep(100);
            const ULONG processed = bench.object()->ProcessedTransfers() - processedBefore;
            stopStereoRender(bench);
            const ULONG skipped = bench.object()->AvstreamClient()->SkippedTransfers();
            ASSERT_GT(processed, 20u);
            EXPECT_EQ(row.fits ? kRenderFrames * 2 * 3 : 0u,
                      vaderadadoLoadU32(header + KxAvstreamRingHeader::kReadIndexAt));
            if (row.fits) {
                EXPECT_EQ(0u, skipped);
            } else {
                EXPECT_GE(skipped, processed);
            }
        }
        bool heard = false;
        for (ULONG output = 0; output < 8; ++output) {
            const std::vector<std::uint32_t> samples = face->outSamples(output);
            heard = heard || firstNonZero(samples) < samples.size();
        }
        EXPECT_EQ(row.fits, heard);
        EXPECT_EQ(0u, face->protocolErrors());
    }
}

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

#include <vector>

namespace {

constexpr std::uint32_t kBufferFrames = 256;
// The AVStream render ring's frames.
constexpr ULONG kRenderFrames = 4800;
// Sample s of an output ring: its index k in the layout x 0x100000 + s + 1.
std::uint32_t outputRingSample(std::uint32_t k, std::uint32_t s) {
    return k * 0x100000 + s + 1;
}

std::size_t firstNonZero(const std::vector<std::uint32_t>& samples) {
    std::size_t first = 0;
    while (first < samples.size() && samples[first] == 0) {
        ++first;
    }
    return first;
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

    bool send(std::uint32_t code, std::vector<std::uint8_t>* reply = nullptr, std::uint32_t replySize = 0) {
        const std::vector<std::uint8_t> request = kxMessage(code, {});
        std::vector<std::uint8_t> answer(replySize);
        std::uint32_t bytes = 0;
        const VaderadadoResult result = m_machine.api().message(
            m_machine.pipe(), request.data(), answer.empty() ? nullptr : answer.data(), replySize, &bytes);
        answer.resize(bytes);
        if (reply != nullptr) {
            *reply = answer;
        }
        return result == VADERADADO_OK;
    }
    // The area laid out with inputs and outputs on the given device channels, each output ring
    // filled with its samples, and taken up by the kernel.
    bool layOut(const std::vector<std::uint32_t>& inputs, const std::vector<std::uint32_t>& outputs) {
        std::vector<std::uint8_t> reply;
        if (!send(IM_ASIO_GET_SHARED_BUFFER, &reply, 24) || reply.size() != 24) {
            return false;
        }
        const std::uint64_t address = vaderadadoLoadU64(reply.data() + 16);
        m_area = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
        std::vector<AsioSharedLayoutWriter::HostBuffer> buffers;
        for (std::uint32_t channel : inputs) {
            buffers.push_back({});
            buffers.back().isInput = true;
            buffers.back().channelNum = channel;
        }
        for (std::uint32_t channel : outputs) {
            buffers.push_back({});
            buffers.back().isInput = false;
            buffers.back().channelNum = channel;
        }
        AsioSharedLayoutWriter::Format format;
        format.bufferFrames = kBufferFrames;
        if (!AsioSharedLayoutWriter::write(m_area, AsioSharedBufferHeader::kAreaSize, address, buffers,
                                           format)) {
            return false;
        }
        AsioSharedBufferHeader::read(m_area, AsioSharedBufferHeader::kSize, m_header);
        for (std::uint32_t k = 0; k < outputs.size(); ++k) {
            const AsioSharedChannelDescriptor ring = descriptor(false, k);
            for (std::uint32_t s = 0; s < ring.ringSize / 3; ++s) {
                kxStore24(m_area + ring.ringOffset + 3 * s, outputRingSample(k, s));
            }
        }
        return send(IM_ASIO_SHARED_BUFFER_READY);
    }
    AsioSharedChannelDescriptor descriptor(bool input, std::uint32_t index) const {
        AsioSharedChannelDescriptor channel;
        const std::uint32_t at = input ? m_header.inputDescriptorsOffset : m_header.outputDescriptorsOffset;
        AsioSharedChannelDescriptor::read(m_area + at + 48 * index, 48, input, channel);
        return channel;
    }
    // The samples an input ring holds up to the kernel's write offset.
    std::vector<std::uint32_t> inputRing(std::uint32_t index) const {
        AsioSharedBufferHeader now;
        AsioSharedBufferHeader::read(m_area, AsioSharedBufferHeader::kSize, now);
        const AsioSharedChannelDescriptor ring = descriptor(true, index);
        std::vector<std::uint32_t> samples;
        for (std::uint32_t at = 0; at < now.inputWriteOffset; at += 3) {
            samples.push_back(kxLoad24(m_area + ring.ringOffset + at));
        }
        return samples;
    }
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
        std::vector<std::uint8_t> reply;
        EXPECT_TRUE(send(IM_ASIO_GET_LATENCIES, &reply, 20));
        EXPECT_EQ(20u, reply.size());
        if (reply.size() != 20) {
            return {};
        }
        return {vaderadadoLoadU32(reply.data() + 12), vaderadadoLoadU32(reply.data() + 16)};
    }

    KxVirtualTimeScope m_time;
    KxDriverTransportMachine m_machine{{}, true, true};
    KxFamilyGDevice* m_device = nullptr;
    KxAsioClient* m_client = nullptr;
    std::shared_ptr<SimFloorUnitUsb> m_face;
    std::uint8_t* m_area = nullptr;
    AsioSharedBufferHeader m_header;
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
            auto avsm = [&bench](std::uint32_t code, std::initializer_list<std::uint32_t> words,
                                 ULONG outputLength = 0) {
                return bench.internalControl(KX_IOCTL_MESSAGE, kxMessage(code, words), outputLength);
            };
            const auto reply = avsm(AVSM_GET_SHARED_BUFFER, {}, KxAvsmSharedBufferReply::kSize);
            ASSERT_EQ(STATUS_SUCCESS, reply.status);
            KxAvsmSharedBufferReply block;
            ASSERT_TRUE(KxAvsmSharedBufferReply::read(reply.data.data(), reply.data.size(), block));
            std::uint8_t* header =
                reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(block.address)) +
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
            ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_SET_FORMAT, {24, 48000, AVSM_AUDIO_RENDER_PIN, 2}).status);
            ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_SHARED_BUFFER_READY, {AVSM_AUDIO_RENDER_PIN}).status);
            // Frame f, channel c: 16 (f + 1) + c + 1.
            std::uint8_t* data = header + ring.dataOffset;
            for (ULONG f = 0; f < kRenderFrames; ++f) {
                for (ULONG c = 0; c < 2; ++c) {
                    kxStore24(data + 3 * (f * 2 + c), 16 * (f + 1) + c + 1);
                }
            }
            vaderadadoStoreU32(header + KxAvstreamRingHeader::kWriteIndexAt, kRenderFrames * 2 * 3);
            if (row.mutedChannel < 8) {
                std::vector<std::uint8_t> parameters(16);
                vaderadadoStoreU32(parameters.data(), row.mutedChannel);
                vaderadadoStoreU32(parameters.data() + 4, 1);
                parameters[8] = 1;
                EXPECT_EQ(STATUS_SUCCESS,
                          bench
                              .internalControl(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS,
                                               parameters, 0)
                              .status);
            }
            ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_START, {AVSM_AUDIO_RENDER_PIN}).status);
            Sleep(200);
            ASSERT_EQ(STATUS_SUCCESS, avsm(AVSM_STOP, {AVSM_AUDIO_RENDER_PIN}).status);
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

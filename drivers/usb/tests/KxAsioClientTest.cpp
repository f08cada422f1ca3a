// The ASIO client through the real interface library, back-end and driver, on the test family
// over the simulated bus: a test writer lays the ASIO area out in the caller's mapping as the ASIO
// driver does, the kernel takes it up (or refuses it and stays idle), streams the device's input
// into the input rings bit-exact and plays the output rings one half behind; the first period's
// latency is measured; the start sets the packets-per-quantum from the buffer size. Without the
// library: the shared buffer's owner, the buffer bounds and the latency columns.

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxUsbMessageDevice.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinSync.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/AsioChannelState.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"
#include "vaderadado/common/AsioSharedLayoutWriter.h"
#include "vaderadado/common/VaderadadoCallbackRecord.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

constexpr std::uint32_t kBufferFrames = 256;
constexpr std::uint32_t kBytesPerHalf = kBufferFrames * 3;

// The notices that reach the application's ASIO callback.
struct Notices {
    std::mutex mutex;
    std::vector<std::uint32_t> values;

    std::vector<std::uint32_t> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

void onCallback(void* user, const std::uint8_t* message) {
    auto* notices = static_cast<Notices*>(user);
    std::uint32_t value = 0;
    if (VaderadadoCallbackRecord::readNotice(message, VaderadadoCallbackRecord::kNoticeSize, value)) {
        std::lock_guard<std::mutex> lock(notices->mutex);
        notices->values.push_back(value);
    }
}

class KxAsioClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        ASSERT_TRUE(m_machine.start());
        ASSERT_EQ(VADERADADO_OK, m_machine.openPipe(onCallback, &m_notices));
        m_device = static_cast<KxUsbMessageDevice*>(m_machine.device());
        ASSERT_NE(nullptr, m_device);
        m_client = m_device->AsioClient();
        ASSERT_NE(nullptr, m_client);
    }
    void TearDown() override {
        const auto usb = SimMachine::instance().usbDevice(m_machine.id());
        if (usb) {
            EXPECT_EQ(0u, usb->protocolErrors());
        }
        m_machine.stop();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
            EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
        }
    }

    // The message through the library; the reply's bytes, empty on failure.
    bool send(std::uint32_t code, std::initializer_list<std::uint32_t> words,
              std::vector<std::uint8_t>* reply = nullptr, std::uint32_t replySize = 0) {
        const std::vector<std::uint8_t> request = kxMessage(code, words);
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
    // IM_ASIO_GET_SHARED_BUFFER and the layout of 2 inputs and 2 outputs written into the area.
    std::uint8_t* layOut(std::uint32_t bufferFrames = kBufferFrames) {
        std::vector<std::uint8_t> reply;
        EXPECT_TRUE(send(IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, &reply, 24));
        EXPECT_EQ(24u, reply.size());
        if (reply.size() != 24) {
            return nullptr;
        }
        EXPECT_EQ(AsioSharedBufferHeader::kAreaSize, vaderadadoLoadU32(reply.data() + 12));
        const std::uint64_t address = vaderadadoLoadU64(reply.data() + 16);
        auto* area = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
        std::vector<AsioSharedLayoutWriter::HostBuffer> buffers(4);
        for (std::uint32_t i = 0; i < 4; ++i) {
            buffers[i].isInput = i < 2;
            buffers[i].channelNum = i % 2;
        }
        AsioSharedLayoutWriter::Format format;
        format.bufferFrames = bufferFrames;
        EXPECT_TRUE(
            AsioSharedLayoutWriter::write(area, AsioSharedBufferHeader::kAreaSize, address, buffers, format));
        return area;
    }
    KxVirtualTimeScope m_time;
    Notices m_notices;
    KxDriverTransportMachine m_machine{{}, true};
    KxUsbMessageDevice* m_device = nullptr;
    KxAsioClient* m_client = nullptr;
};

TEST_F(KxAsioClientTest, TheKernelTakesTheLayoutUpAndStreamsIt) {
    std::uint8_t* area = layOut();
    ASSERT_NE(nullptr, area);
    AsioSharedBufferHeader header;
    ASSERT_TRUE(AsioSharedBufferHeader::read(area, AsioSharedBufferHeader::kSize, header));
    // The example layout: descriptors at 124, 172, 220, 268, host records at 316.
    EXPECT_EQ(124u, header.inputDescriptorsOffset);
    EXPECT_EQ(220u, header.outputDescriptorsOffset);
    EXPECT_EQ(316u, header.hostRecordsOffset);
    AsioSharedChannelDescriptor output0;
    ASSERT_TRUE(AsioSharedChannelDescriptor::read(area + 220, 48, false, output0));
    EXPECT_EQ(0x101E00u, output0.ringOffset);
    // Output rings: sample s of output k holds k * 0x100000 + s + 1.
    for (std::uint32_t k = 0; k < 2; ++k) {
        AsioSharedChannelDescriptor output;
        AsioSharedChannelDescriptor::read(area + 220 + 48 * k, 48, false, output);
        for (std::uint32_t s = 0; s < output.ringSize / 3; ++s) {
            kxStore24(area + output.ringOffset + 3 * s, k * 0x100000 + s + 1);
        }
    }

    ASSERT_TRUE(send(IM_ASIO_SHARED_BUFFER_READY, {}));
    AsioSharedBufferHeader taken;
    AsioSharedBufferHeader::read(area, AsioSharedBufferHeader::kSize, taken);
    EXPECT_EQ(AsioSharedBufferHeader::kActiveMark, taken.kernelActive);
    EXPECT_EQ(m_device->GetPacketsPerQuantum(), taken.kernelPacketsPerQuantum);
    const std::uint8_t* states = area + header.channelStatesOffset;
    AsioChannelState input1;
    AsioChannelState::read(states + AsioChannelState::kSize, AsioChannelState::kSize, input1);
    EXPECT_EQ(kBufferFrames, input1.framesPerHalf);
    EXPECT_EQ(kBytesPerHalf, input1.bytesPerHalf);
    EXPECT_EQ(2 * kBytesPerHalf, input1.bytesPerDoubleBuffer);
    EXPECT_EQ(48000u, input1.sampleRate);
    EXPECT_EQ(144000u, input1.ringSize);
    AsioChannelState output1;
    AsioChannelState::read(states + 3 * AsioChannelState::kSize, AsioChannelState::kSize, output1);
    EXPECT_EQ(4 * kBufferFrames, output1.framesPerHalf);
    EXPECT_EQ(4 * kBytesPerHalf, output1.ringSize);
    EXPECT_EQ(kBytesPerHalf, output1.startOffset);

    ASSERT_TRUE(send(IM_ASIO_START, {}));
    EXPECT_EQ(3u, m_device->GetConfiguredPacketsPerQuantum());
    Sleep(200);
    // The first period measured 3 halves minus a millisecond, 720 frames.
    EXPECT_EQ(3 * 256 - 48, m_client->MeasuredOutputLatency());
    ASSERT_TRUE(send(IM_ASIO_STOP, {}));
    EXPECT_FALSE(m_client->IsRunning());
    EXPECT_EQ(0, m_client->MeasuredOutputLatency());

    // Input: each ring holds its channel of the device's stream, bit-exact, one period after
    // another; the write offset stands at the periods counted.
    AsioSharedBufferHeader::read(area, AsioSharedBufferHeader::kSize, taken);
    const std::uint32_t periodBytes = 3 * 8 * 6 * 3; // PPQ 3: 144 frames
    ASSERT_GT(taken.pendingPeriods, 10u);
    EXPECT_EQ(taken.pendingPeriods * periodBytes, taken.inputWriteOffset);
    EXPECT_EQ(0u, taken.inputWrapCount);
    const auto usb = SimMachine::instance().usbDevice(m_machine.id());
    const auto in = usb->records(SimUsbTestModel::kIsoIn);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const auto device = kxChannelSamples(in, 2, channel, 36);
        const std::uint8_t* ring = area + 0x700000 + channel * 144000;
        std::size_t start = 0;
        while (start < device.size() && device[start] != kxLoad24(ring)) {
            ++start;
        }
        for (std::uint32_t at = 0; at < taken.inputWriteOffset; at += 3) {
            ASSERT_LT(start + at / 3, device.size());
            ASSERT_EQ(device[start + at / 3], kxLoad24(ring + at)) << "byte " << at;
        }
    }
    // Output: the kernel read from one half behind the driver's position on, in ring order.
    const auto out = usb->records(SimUsbTestModel::kIsoOut);
    for (std::uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto played = kxChannelSamples(out, 2, k, 36);
        std::size_t first = 0;
        while (first < played.size() && played[first] == 0) {
            ++first;
        }
        ASSERT_LT(first + 1000, played.size());
        for (std::size_t i = 0; i < 1000; ++i) {
            ASSERT_EQ(k * 0x100000 + (kBufferFrames + i) % 1024 + 1, played[first + i]) << "sample " << i;
        }
    }
    // No latency was expected yet: the applications hear of the measured one.
    const auto notices = m_notices.taken();
    EXPECT_NE(notices.end(),
              std::find(notices.begin(), notices.end(), KxAsioClient::kNoticeLatenciesChanged));
}

// A measured latency equal to the expected one posts nothing.
TEST_F(KxAsioClientTest, TheExpectedLatencyMeasuredPostsNothing) {
    ASSERT_NE(nullptr, layOut());
    ASSERT_TRUE(send(IM_ASIO_SHARED_BUFFER_READY, {}));
    EXPECT_EQ(3 * 256 - 48, m_client->GetExpectedOutputLatency());
    ASSERT_TRUE(send(IM_ASIO_START, {}));
    Sleep(50);
    EXPECT_EQ(3 * 256 - 48, m_client->MeasuredOutputLatency());
    ASSERT_TRUE(send(IM_ASIO_STOP, {}));
    const auto notices = m_notices.taken();
    EXPECT_EQ(notices.end(),
              std::find(notices.begin(), notices.end(), KxAsioClient::kNoticeLatenciesChanged));
}

// Each bound of the layout refuses IM_ASIO_SHARED_BUFFER_READY and leaves the kernel idle:
// nothing marked, no kernel word written, nothing streamed into the area by a start.
TEST_F(KxAsioClientTest, ARefusedLayoutLeavesTheKernelIdle) {
    const struct {
        const char* what;
        std::uint32_t offset; // from the area's start
        std::uint32_t value;
    } rows[] = {
        {"version 2", AsioSharedBufferHeader::kVersionAt, 2},
        {"3 inputs on a 2-input device", AsioSharedBufferHeader::kInputCountAt, 3},
        {"3 outputs on a 2-output device", AsioSharedBufferHeader::kOutputCountAt, 3},
        {"host channel 2 of an input", 124 + 48, 2},
        {"host channel 2 of an output", 220, 2},
        {"an input ring of 0 bytes", 124 + 40, 0},
        {"an output ring of 0 bytes", 220 + 24, 0},
        {"an input ring past the area", 124 + 44, AsioSharedBufferHeader::kAreaSize - 100},
        {"an output ring past the area", 220 + 28, AsioSharedBufferHeader::kAreaSize - 100},
        {"descriptors past the area", AsioSharedBufferHeader::kOutputDescriptorsOffsetAt,
         AsioSharedBufferHeader::kAreaSize - 48},
        {"channel states past the area", AsioSharedBufferHeader::kChannelStatesOffsetAt,
         AsioSharedBufferHeader::kAreaSize - 28},
    };
    std::uint8_t* area = nullptr;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        area = layOut();
        ASSERT_NE(nullptr, area);
        vaderadadoStoreU32(area + row.offset, row.value);
        EXPECT_FALSE(send(IM_ASIO_SHARED_BUFFER_READY, {}));
        EXPECT_EQ(0u, vaderadadoLoadU32(area + AsioSharedBufferHeader::kKernelActiveAt));
        EXPECT_EQ(0u, vaderadadoLoadU32(area + AsioSharedBufferHeader::kKernelPacketsPerQuantumAt));
        EXPECT_FALSE(m_client->IsAttached());
    }
    ASSERT_TRUE(send(IM_ASIO_START, {}));
    Sleep(20);
    ASSERT_TRUE(send(IM_ASIO_STOP, {}));
    EXPECT_GT(m_client->TransferCount(), 0u);
    EXPECT_EQ(0u, vaderadadoLoadU32(area + AsioSharedBufferHeader::kPendingPeriodsAt));
    EXPECT_EQ(0u, vaderadadoLoadU32(area + AsioSharedBufferHeader::kInputWriteOffsetAt));
    for (std::uint32_t at = 0; at < 4096; ++at) {
        ASSERT_EQ(0, area[AsioSharedBufferHeader::kInputRingsOffset + at]) << at;
    }
}

// The start sets the configured packets-per-quantum from the buffer size.
TEST_F(KxAsioClientTest, TheStartTakesThePacketsPerQuantumFromTheBufferSize) {
    const struct {
        std::uint32_t frames;
        ULONG ppq;
    } rows[] = {{64, 1}, {100, 2}, {128, 2}, {256, 3}, {512, 4}, {1024, 5}, {2048, 6}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frames);
        ASSERT_NE(nullptr, layOut(row.frames));
        ASSERT_TRUE(send(IM_ASIO_SHARED_BUFFER_READY, {}));
        ASSERT_TRUE(send(IM_ASIO_START, {}));
        EXPECT_EQ(row.ppq, m_device->GetConfiguredPacketsPerQuantum());
        // IM_AUDIO_GET_PPQ answers the value in use while streaming.
        std::vector<std::uint8_t> reply;
        ASSERT_TRUE(send(IM_AUDIO_GET_PPQ, {}, &reply, 16));
        ASSERT_EQ(16u, reply.size());
        EXPECT_EQ(row.ppq, vaderadadoLoadU32(reply.data() + 12));
        ASSERT_TRUE(send(IM_ASIO_STOP, {}));
    }
}

} // namespace

namespace {

// The latency tables' columns grow with the buffers: 64, 128, ..., 2048 frames read columns 1-6,
// any other size column 0; packets-per-quantum outside 1..6 give 0. Cell (row, column) of the
// table here holds 100 row + column.
TEST(KxAsioClientLatency, BufferSizesReadTheirColumns) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plugClients());
    auto* device = static_cast<KxUsbMessageDevice*>(bench.object());
    KxAsioClient* client = device->AsioClient();
    ULONG table[6][7];
    for (ULONG row = 0; row < 6; ++row) {
        for (ULONG column = 0; column < 7; ++column) {
            table[row][column] = 100 * row + column;
        }
    }
    const struct {
        std::uint32_t frames;
        ULONG column;
    } sizes[] = {{32, 0}, {64, 1}, {100, 0}, {128, 2}, {256, 3}, {512, 4}, {1024, 5}, {2048, 6}, {4096, 0}};
    for (const auto& size : sizes) {
        EXPECT_EQ(size.column, KxAsioClient::LatencyColumn(size.frames)) << size.frames;
    }
    // Without a layout the buffer is the configured packets-per-quantum's default.
    for (ULONG ppq = 1; ppq <= 6; ++ppq) {
        device->SetConfiguredPacketsPerQuantum(ppq);
        EXPECT_EQ(KxAsioClient::BufferFramesForPpq(ppq), client->DefaultBufferFrames());
        EXPECT_EQ(100 * (ppq - 1) + ppq, client->GetInputLatency(ppq, table)) << ppq;
        EXPECT_EQ(ppq, KxAsioClient::PpqForBufferFrames(client->DefaultBufferFrames()));
    }
    EXPECT_EQ(0u, client->GetInputLatency(0, table));
    EXPECT_EQ(0u, client->GetOutputLatency(7, table));
    // The registry's adjustment is read at every query.
    KxDriverTestBench::parameters().assignDword(u"OutputLatencyAdjustment", 10);
    EXPECT_EQ(100 * 5 + 6 + 10u, client->GetOutputLatency(6, table));
}

} // namespace

// Family D over its unit's own USB face. On the driver bench with application handles: the DSP
// firmware version asked of the unit (517 before and after its reply), the monitor level sent
// after the reply and on 640 and kept in the registry, Pellane writes padded and held back, a long
// message written in chunks of the OUT maximum packet, one that cannot be packetized refused,
// inbound messages delivered to every application only once each has a callback request pending
// (a buffer too small refused), and a packet of an unknown type resynchronising the stream.
// Through the real chain with the test's ASIO host: ten seconds carry the unit's sequences into
// the input rings and the output rings to the unit, the latency tables answer 588, and an
// application registered for type-0 callbacks receives the unit's messages. Every test ends with
// no protocol error, no malformed packet or message and the pool tags at 0.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxFamilyDDevice.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxAsioAreaHost.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "drivers/usb/tests/KxPendingCallback.h"
#include "drivers/usb/tests/KxProductStreamRun.h"
#include "drivers/usb/tests/KxUnitChainTest.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinTime.h"
#include "sim/machine/SimMachine.h"
#include "sim/products/SimProductDUsb.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

void expectPoolTagsAtZero() {
    for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
        EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
    }
}

std::uint32_t floatBits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// A message request of `code` with `payload` after its header.
std::vector<std::uint8_t> withPayload(std::uint32_t code, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> message = kxMessage(code);
    message.insert(message.end(), payload.begin(), payload.end());
    vaderadadoStoreU32(message.data(), static_cast<std::uint32_t>(message.size()));
    return message;
}

// A device message of `words` words of type 0x10, routing 0x20, payload bytes counting up.
std::vector<std::uint8_t> deviceMessage(std::uint32_t words) {
    std::vector<std::uint8_t> message = {static_cast<std::uint8_t>(words),
                                         static_cast<std::uint8_t>(words >> 8), 0x10, 0x20};
    for (std::uint32_t i = 0; i < 4 * words; ++i) {
        message.push_back(static_cast<std::uint8_t>(i * 7));
    }
    return message;
}

class KxFamilyDBench : public ::testing::Test {
protected:
    void plug(std::uint16_t bulkMaxPacket = 512, bool answerAtOnce = true) {
        m_unit = std::make_shared<SimProductDUsb>(bulkMaxPacket);
        m_unit->answerVersionAtOnce(answerAtOnce);
        ASSERT_EQ(STATUS_SUCCESS, m_bench.plug(SimUsbDevice::create(
                                      SimProductDUsb::descriptors(0x414D, bulkMaxPacket), m_unit)));
        m_device = dynamic_cast<KxFamilyDDevice*>(m_bench.object());
        ASSERT_NE(nullptr, m_device);
        m_app = m_bench.open();
        ASSERT_NE(INVALID_HANDLE_VALUE, m_app);
        Sleep(10);
    }
    void TearDown() override {
        for (HANDLE handle : m_handles) {
            CloseHandle(handle);
        }
        if (m_app != INVALID_HANDLE_VALUE) {
            CloseHandle(m_app);
        }
        m_bench.unplug();
        if (m_unit) {
            EXPECT_EQ(0u, m_unit->protocolErrors());
            EXPECT_EQ(0u, m_unit->malformedMessages());
            EXPECT_EQ(0u, m_unit->malformedOutPackets());
        }
        expectPoolTagsAtZero();
    }
    KxDriverTestBench::Reply send(const std::vector<std::uint8_t>& message, DWORD replySize = 0,
                                  HANDLE handle = INVALID_HANDLE_VALUE) {
        return KxDriverTestBench::control(handle == INVALID_HANDLE_VALUE ? m_app : handle, KX_IOCTL_MESSAGE,
                                          message, replySize);
    }
    // Another application: its handle and context id, armed for callbacks.
    std::uint32_t openApplication(HANDLE* handle) {
        *handle = m_bench.open();
        m_handles.push_back(*handle);
        const auto reply = KxDriverTestBench::control(*handle, KX_IOCTL_GET_APP_CONTEXT, {}, 4);
        EXPECT_EQ(4u, reply.bytes);
        const std::uint32_t id = reply.bytes == 4 ? vaderadadoLoadU32(reply.data.data()) : 0;
        HANDLE callback = m_bench.open(true);
        m_handles.push_back(callback);
        KxDriverTestBench::control(callback, KX_IOCTL_CALLBACK, idBytes(id), 64);
        return id;
    }
    std::unique_ptr<PendingCallback> pend(std::uint32_t id, DWORD replySize = kVaderadadoMaxCallbackMessage) {
        auto call = std::make_unique<PendingCallback>(m_bench, id, replySize);
        KxAppContext* context = m_device->AppContexts().FindById(id, false);
        while (context != nullptr && context->PendingRequests() == 0 && !call->done()) {
            Sleep(1);
        }
        return call;
    }

    KxDriverTestBench m_bench;
    std::shared_ptr<SimProductDUsb> m_unit;
    KxFamilyDDevice* m_device = nullptr;
    HANDLE m_app = INVALID_HANDLE_VALUE;
    std::vector<HANDLE> m_handles;
};

} // namespace

// A fresh device asks the unit for its version at start: 517 answers "more processing required"
// and asks again until the unit replies; then it answers {16, 517, 0, version}, and the reply made
// the driver send its monitor level.
TEST_F(KxFamilyDBench, TheVersionIsAskedOfTheUnitUntilItReplies) {
    plug(512, false);
    EXPECT_EQ(1u, m_unit->versionRequests());
    const auto before = send(kxMessage(IM_GET_SHARC_FW_VERSION), 16);
    EXPECT_FALSE(before.ok);
    Sleep(10);
    EXPECT_EQ(2u, m_unit->versionRequests());
    EXPECT_EQ(0u, m_device->DspFirmwareVersion());
    EXPECT_TRUE(m_unit->monitorLevels().empty());
    m_unit->setVersion(0x0A0B0C0D);
    ASSERT_TRUE(m_unit->replyVersion());
    Sleep(10);
    const auto after = send(kxMessage(IM_GET_SHARC_FW_VERSION), 16);
    ASSERT_TRUE(after.ok);
    ASSERT_EQ(16u, after.bytes);
    EXPECT_EQ(16u, vaderadadoLoadU32(after.data.data()));
    EXPECT_EQ(517u, vaderadadoLoadU32(after.data.data() + 4));
    EXPECT_EQ(0x0A0B0C0Du, vaderadadoLoadU32(after.data.data() + 12));
    EXPECT_EQ(std::vector<float>{0.0f}, m_unit->monitorLevels());
}

// 640 sends the level to the unit and completes when the write is done; 641 answers it; the
// registry holds its bit pattern, 0.0's when the value was absent at start.
TEST_F(KxFamilyDBench, TheMonitorLevelGoesToTheUnitAndTheRegistry) {
    plug();
    DWORD stored = 1;
    ASSERT_TRUE(KxDriverTestBench::parameters().queryDword(u"OnBoardMonitorLevel", stored));
    EXPECT_EQ(0u, stored);
    ASSERT_TRUE(send(kxMessage(IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN, {floatBits(0.5f)})).ok);
    EXPECT_EQ((std::vector<float>{0.0f, 0.5f}), m_unit->monitorLevels());
    const auto reply = send(kxMessage(IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN), 16);
    ASSERT_EQ(16u, reply.bytes);
    EXPECT_EQ(floatBits(0.5f), vaderadadoLoadU32(reply.data.data() + 12));
    EXPECT_EQ(STATUS_SUCCESS, m_device->SaveRegistrySettings());
    ASSERT_TRUE(KxDriverTestBench::parameters().queryDword(u"OnBoardMonitorLevel", stored));
    EXPECT_EQ(floatBits(0.5f), stored);
}

// Pellane bytes go out padded to words in a 0x81 message; above 128 bytes the first write waits
// 200 ms, else 1 ms; a request without payload succeeds and sends nothing.
TEST_F(KxFamilyDBench, PellaneWritesArePaddedAndHeldBack) {
    plug();
    const struct {
        std::uint32_t bytes;
        std::size_t sent;
        DWORD leastMs;
        DWORD mostMs;
    } rows[] = {{5, 8, 1, 199}, {129, 132, 200, 400}, {0, 0, 0, 50}};
    std::size_t total = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        std::vector<std::uint8_t> payload(row.bytes);
        for (std::uint32_t i = 0; i < row.bytes; ++i) {
            payload[i] = static_cast<std::uint8_t>(0x90 + i);
        }
        const DWORD start = GetTickCount();
        ASSERT_TRUE(send(withPayload(IM_KX_PELLANE, payload)).ok);
        const DWORD spent = GetTickCount() - start;
        EXPECT_GE(spent, row.leastMs);
        EXPECT_LE(spent, row.mostMs);
        const std::vector<std::uint8_t> received = m_unit->pellane();
        ASSERT_EQ(total + row.sent, received.size());
        for (std::size_t i = 0; i < row.sent; ++i) {
            EXPECT_EQ(i < row.bytes ? payload[i] : 0, received[total + i]) << i;
        }
        total += row.sent;
    }
}

// A 600-byte device message at a 64-byte maximum packet is 612 bytes packetized, written in 10
// chunks; the unit reassembles it whole.
TEST_F(KxFamilyDBench, ALongMessageGoesOutInChunksOfTheMaximumPacket) {
    plug(64);
    const std::uint64_t writes = m_unit->bulkWrites();
    const std::uint64_t bytes = m_unit->bulkBytes();
    const std::vector<std::uint8_t> message = deviceMessage(149);
    ASSERT_EQ(600u, message.size());
    ASSERT_TRUE(send(withPayload(IM_KX_TSPL, message)).ok);
    EXPECT_EQ(10u, m_unit->bulkWrites() - writes);
    EXPECT_EQ(612u, m_unit->bulkBytes() - bytes);
    const auto messages = m_unit->messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(0x10u, messages[0].type);
    EXPECT_EQ(std::vector<std::uint8_t>(message.begin() + 4, message.end()), messages[0].payload);
}

// A message whose packetized size reaches 0x10000 bytes is not written, and its request fails.
TEST_F(KxFamilyDBench, AMessageTooLongToPacketizeFails) {
    plug();
    const std::uint64_t writes = m_unit->bulkWrites();
    const auto reply = send(withPayload(IM_KX_TSPL, deviceMessage(0x3F80)));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(writes, m_unit->bulkWrites());
    EXPECT_TRUE(send(withPayload(IM_KX_TSPL, deviceMessage(2))).ok);
    EXPECT_EQ(1u, m_unit->messages().size());
}

// With two applications each holding a callback request, both receive the unit's message as a
// type-0 record and it leaves the ring once; while one of them has none, nobody receives it.
TEST_F(KxFamilyDBench, InboundMessagesWaitForEveryApplicationsRequest) {
    plug();
    CloseHandle(m_app);
    m_app = INVALID_HANDLE_VALUE;
    HANDLE first = nullptr;
    HANDLE second = nullptr;
    const std::uint32_t a = openApplication(&first);
    const std::uint32_t b = openApplication(&second);
    const std::vector<std::uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint8_t> record = {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0x33, 0x44};
    record.insert(record.end(), payload.begin(), payload.end());
    {
        auto callA = pend(a);
        auto callB = pend(b);
        ASSERT_TRUE(m_unit->sendMessage(0x33, 0x44, payload));
        EXPECT_EQ(record, callA->wait().data);
        EXPECT_EQ(record, callB->wait().data);
        EXPECT_EQ(0u, m_device->ReassembledBytes());
    }
    auto callA = pend(a);
    ASSERT_TRUE(m_unit->sendMessage(0x33, 0x44, payload));
    Sleep(100);
    EXPECT_FALSE(callA->done());
    EXPECT_EQ(12u, m_device->ReassembledBytes());
    auto callB = pend(b);
    EXPECT_EQ(record, callA->wait().data);
    EXPECT_EQ(record, callB->wait().data);
    EXPECT_EQ(0u, m_device->ReassembledBytes());
}

// A Pellane message from the unit reaches the application as a type-4 record of its MIDI bytes;
// a callback buffer too small for a record is completed with a failure and no bytes.
TEST_F(KxFamilyDBench, PellaneInArrivesAsTypeFourAndATooSmallBufferFails) {
    plug();
    CloseHandle(m_app);
    m_app = INVALID_HANDLE_VALUE;
    HANDLE handle = nullptr;
    const std::uint32_t id = openApplication(&handle);
    {
        auto call = pend(id);
        ASSERT_TRUE(m_unit->sendPellane({0x90, 0x40, 0x7F}));
        const std::vector<std::uint8_t> record = {15, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x40, 0x7F};
        EXPECT_EQ(record, call->wait().data);
    }
    auto small = pend(id, 16);
    ASSERT_TRUE(m_unit->sendMessage(0x33, 0x44, {1, 2, 3, 4, 5, 6, 7, 8}));
    const auto& reply = small->wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), reply.error);
    EXPECT_EQ(0u, reply.bytes);
}

// A packet of type 3 in the middle of a message empties the inbound and reassembly rings; the
// next message comes through whole.
TEST_F(KxFamilyDBench, AnUnknownPacketTypeResynchronises) {
    plug();
    CloseHandle(m_app);
    m_app = INVALID_HANDLE_VALUE;
    HANDLE handle = nullptr;
    const std::uint32_t id = openApplication(&handle);
    // The first packet of a 40-byte message, 12 bytes of it.
    ASSERT_TRUE(m_unit->sendPacket(1, {9, 0, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8}));
    Sleep(10);
    EXPECT_EQ(12u, m_device->ReassembledBytes());
    ASSERT_TRUE(m_unit->sendPacket(3, {1, 2, 3, 4}));
    Sleep(10);
    EXPECT_EQ(0u, m_device->ReassembledBytes());
    EXPECT_EQ(0u, m_device->InboundBytes());
    auto call = pend(id);
    ASSERT_TRUE(m_unit->sendMessage(0x33, 0x44, {1, 2, 3, 4}));
    const std::vector<std::uint8_t> record = {20, 0, 0, 0, 0,    0,    0, 0, 0, 0,
                                              0,  0, 1, 0, 0x33, 0x44, 1, 2, 3, 4};
    EXPECT_EQ(record, call->wait().data);
}

// With no IN length recorded an OUT packet is 36 bytes (6 frames of 2 x 3 bytes).
TEST_F(KxFamilyDBench, AnEmptyRingGivesThirtySixByteOutPackets) {
    plug();
    EXPECT_EQ(36u, m_device->GetOutPacketSize(0));
}

namespace {

std::mutex g_receivedMutex;
std::vector<std::vector<std::uint8_t>> g_received;

void onRecord(void*, const std::uint8_t* message) {
    std::lock_guard<std::mutex> lock(g_receivedMutex);
    const std::uint32_t size = vaderadadoLoadU32(message);
    g_received.emplace_back(message, message + size);
}

class KxFamilyDChain : public KxUnitChainTest<KxFamilyDDevice, SimProductDUsb> {
protected:
    KxFamilyDChain() : KxUnitChainTest(0x4156, SimProductDUsb::descriptors(0x4156)) {}
    void TearDown() override {
        EXPECT_EQ(0u, m_unit->malformedMessages());
        KxUnitChainTest::TearDown();
    }
};

} // namespace

// 64-frame buffers (PPQ 1), the unit sending 5 and 6 frames a microframe: every input ring holds
// its channel's sequence with no gap, the unit plays each output ring, and the OUT packets take
// the IN lengths.
TEST_F(KxFamilyDChain, TenSecondsCarryBothChannelsBothWays) {
    m_unit->setFramePattern({6, 6, 5, 6});
    KxProductStreamRun run;
    ASSERT_TRUE(run.run(m_host, 64));
    EXPECT_EQ(0u, m_device->AsioClient()->SkippedTransfers());
    run.expectSequences(455000);
    for (std::uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        KxProductStreamRun::expectOutputRing(m_unit->outSamples(k), k, 64, 455000);
    }
    const std::vector<std::uint32_t> lengths = m_unit->outPacketLengths();
    std::size_t short5 = 0;
    for (std::uint32_t length : lengths) {
        ASSERT_TRUE(length == 30 || length == 36) << length;
        short5 += length == 30 ? 1 : 0;
    }
    EXPECT_NEAR(static_cast<double>(lengths.size()) / 4, static_cast<double>(short5), 50.0);
    EXPECT_NEAR(static_cast<double>(m_unit->inFrames()), static_cast<double>(m_unit->outFrames()),
                6 * 8 * 6.0);
}

// 588 from the family's tables: at PPQ 1, 64-frame buffers read column 1 and 2048-frame buffers
// column 6.
TEST_F(KxFamilyDChain, LatenciesComeFromTheFamilysTables) {
    ASSERT_TRUE(m_host.layOut({0, 1}, {0, 1}, 64));
    EXPECT_EQ((std::vector<std::uint32_t>{162, 379}), m_host.latencies());
    ASSERT_TRUE(m_host.layOut({0, 1}, {0, 1}, 2048));
    EXPECT_EQ((std::vector<std::uint32_t>{2547, 5942}), m_host.latencies());
}

// The enable set holds callback types 0 and 4: an application registers for them through the
// back-end and receives the unit's messages and Pellane bytes.
TEST_F(KxFamilyDChain, AnApplicationRegisteredForTypesZeroAndFourReceivesTheUnitsMessages) {
    {
        std::lock_guard<std::mutex> lock(g_receivedMutex);
        g_received.clear();
    }
    ASSERT_EQ(VADERADADO_OK, m_machine.api().registerCallback(m_machine.pipe(), onRecord, nullptr, 0, 0));
    ASSERT_EQ(VADERADADO_OK, m_machine.api().registerCallback(m_machine.pipe(), onRecord, nullptr, 4, 0));
    Sleep(50);
    ASSERT_TRUE(m_unit->sendMessage(0x33, 0x44, {1, 2, 3, 4}));
    Sleep(50);
    ASSERT_TRUE(m_unit->sendPellane({0xB0, 0x07, 0x40}));
    for (int i = 0; i < 100; ++i) {
        Sleep(10);
        std::lock_guard<std::mutex> lock(g_receivedMutex);
        if (g_received.size() >= 2) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(g_receivedMutex);
    ASSERT_EQ(2u, g_received.size());
    EXPECT_EQ((std::vector<std::uint8_t>{20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x33, 0x44, 1, 2, 3, 4}),
              g_received[0]);
    EXPECT_EQ((std::vector<std::uint8_t>{15, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0xB0, 0x07, 0x40}),
              g_received[1]);
}

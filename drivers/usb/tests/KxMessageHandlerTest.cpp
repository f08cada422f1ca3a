// The message device's handlers as rows through the driver's user and internal entries on the
// test family: replies and refusals of the IM messages, the ASIO shared buffer's owner and the
// audio block (let go when the application closes), IM_SIMULATE_CALLBACK queued as any callback,
// control packets, the MIDI queues and the clients stopped by the removal.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxUsbMessageDevice.h"
#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxDriverDashboard.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Reply = KxDriverTestBench::Reply;

std::vector<std::uint32_t> words(const Reply& reply) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = 0; at + 4 <= reply.data.size(); at += 4) {
        out.push_back(vaderadadoLoadU32(reply.data.data() + at));
    }
    return out;
}

class KxMessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(STATUS_SUCCESS, m_bench.plugClients());
        m_device = static_cast<KxUsbMessageDevice*>(m_bench.object());
        m_app = m_bench.open();
        ASSERT_NE(INVALID_HANDLE_VALUE, m_app);
    }
    void TearDown() override {
        if (m_app != INVALID_HANDLE_VALUE) {
            CloseHandle(m_app);
        }
    }
    Reply send(HANDLE handle, std::uint32_t code, std::initializer_list<std::uint32_t> payload,
               DWORD outputLength) {
        return KxDriverTestBench::control(handle, KX_IOCTL_MESSAGE, kxMessage(code, payload), outputLength);
    }
    Reply send(std::uint32_t code, std::initializer_list<std::uint32_t> payload, DWORD outputLength = 0) {
        return send(m_app, code, payload, outputLength);
    }
    KxTestFileRecord file(HANDLE handle) {
        KxTestFileRecord record{};
        DWORD bytes = 0;
        EXPECT_TRUE(
            DeviceIoControl(handle, kTestQueryFile, nullptr, 0, &record, sizeof record, &bytes, nullptr));
        return record;
    }

    KxDriverTestBench m_bench;
    KxUsbMessageDevice* m_device = nullptr;
    HANDLE m_app = INVALID_HANDLE_VALUE;
};

constexpr DWORD kRefused = ERROR_INVALID_FUNCTION;
constexpr DWORD kAnyError = 0xFFFFFFFF;

TEST_F(KxMessageHandlerTest, RepliesAndRefusals) {
    const struct {
        const char* what;
        std::uint32_t code;
        std::vector<std::uint32_t> payload;
        DWORD outputLength;
        DWORD error; // 0: success
        std::vector<std::uint32_t> reply;
    } rows[] = {
        {"device format", IM_AUDIO_GET_FORMAT, {}, 20, 0, {20, 577, 0, 24, 48000}},
        {"device format, 19 bytes", IM_AUDIO_GET_FORMAT, {}, 19, kRefused, {}},
        {"ppq 0 stores 1", IM_AUDIO_SET_PPQ, {0}, 0, 0, {}},
        {"ppq read", IM_AUDIO_GET_PPQ, {}, 16, 0, {16, 578, 0, 1}},
        {"ppq 9 stores 6", IM_AUDIO_SET_PPQ, {9}, 0, 0, {}},
        {"ppq read", IM_AUDIO_GET_PPQ, {}, 16, 0, {16, 578, 0, 6}},
        {"ppq without its word", IM_AUDIO_SET_PPQ, {}, 0, kRefused, {}},
        {"ppq into 15 bytes", IM_AUDIO_GET_PPQ, {}, 15, kRefused, {}},
        {"ppq 1 again", IM_AUDIO_SET_PPQ, {1}, 0, 0, {}},
        {"ASIO format", IM_ASIO_GET_FORMAT, {}, 20, 0, {20, 585, 0, 24, 48000}},
        {"ASIO format 16 bits 44.1 kHz", IM_ASIO_SET_FORMAT, {16, 44100}, 0, 0, {}},
        {"ASIO format pending", IM_ASIO_GET_FORMAT, {}, 20, 0, {20, 585, 0, 16, 44100}},
        {"ASIO 20 bits", IM_ASIO_SET_FORMAT, {20, 48000}, 0, kRefused, {}},
        {"ASIO 8 kHz", IM_ASIO_SET_FORMAT, {24, 8000}, 0, kRefused, {}},
        {"ASIO 0 keeps both", IM_ASIO_SET_FORMAT, {0, 0}, 0, 0, {}},
        {"ASIO format unchanged", IM_ASIO_GET_FORMAT, {}, 20, 0, {20, 585, 0, 16, 44100}},
        {"bounds", IM_ASIO_GET_BUFFER_BOUNDS, {}, 24, 0, {24, 587, 0, 64, 2048, 512}},
        {"preferred 63", IM_ASIO_SET_PREFERRED_BUFFER_SIZE, {0, 0, 63}, 0, kAnyError, {}},
        {"preferred 4096", IM_ASIO_SET_PREFERRED_BUFFER_SIZE, {0, 0, 4096}, 0, kAnyError, {}},
        {"preferred 1024", IM_ASIO_SET_PREFERRED_BUFFER_SIZE, {0, 0, 1024}, 0, 0, {}},
        {"bounds", IM_ASIO_GET_BUFFER_BOUNDS, {}, 24, 0, {24, 587, 0, 64, 2048, 1024}},
        // The pending format is not the current one until a start: the tables at 48 kHz.
        {"latencies", IM_ASIO_GET_LATENCIES, {}, 20, 0, {20, 588, 0, 661, 1322}},
        {"start without the shared buffer", IM_ASIO_START, {}, 0, kRefused, {}},
        {"ready without the shared buffer", IM_ASIO_SHARED_BUFFER_READY, {}, 0, kRefused, {}},
        {"loopback", IM_DEBUG_LOOPBACK, {7}, 16, 0, {16, 594, 0, 7}},
        {"loopback into less", IM_DEBUG_LOOPBACK, {7}, 15, ERROR_INVALID_PARAMETER, {}},
        {"generic debug", IM_GENERIC_DEBUG, {1}, 0, 0, {}},
        {"generic debug again", IM_GENERIC_DEBUG, {}, 0, kRefused, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<std::uint8_t> request = [&] {
            std::vector<std::uint8_t> bytes = kxMessage(row.code);
            for (std::uint32_t word : row.payload) {
                bytes.resize(bytes.size() + 4);
                vaderadadoStoreU32(bytes.data() + bytes.size() - 4, word);
            }
            vaderadadoStoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            return bytes;
        }();
        const Reply reply = KxDriverTestBench::control(m_app, KX_IOCTL_MESSAGE, request, row.outputLength);
        if (row.error == 0) {
            ASSERT_TRUE(reply.ok) << reply.error;
            EXPECT_EQ(row.reply, words(reply));
        } else {
            ASSERT_FALSE(reply.ok);
            if (row.error != kAnyError) {
                EXPECT_EQ(row.error, reply.error);
            }
            EXPECT_TRUE(reply.data.empty());
        }
    }
    EXPECT_EQ(1u, m_device->GetConfiguredPacketsPerQuantum());
    // The generic debug message toggled the engine on and off again.
    EXPECT_EQ(KxUsbAudioDevice::kStreamIdle, m_device->StreamState());
}

// The shared buffer and the dashboard come with all 64 bits of the caller's addresses; the
// buffer is one application's until it closes, and only its owner lays it out and starts it.
TEST_F(KxMessageHandlerTest, TheSharedBufferHasOneOwnerUntilItCloses) {
    const KxTestFileRecord first = file(m_app);
    Reply dashboard = send(IM_GET_DRIVER_DASHBOARD, {0, 0, 0}, 24);
    ASSERT_TRUE(dashboard.ok);
    EXPECT_EQ(KxDriverDashboard::kSize, vaderadadoLoadU32(dashboard.data.data() + 12));
    EXPECT_EQ(first.userAddress, vaderadadoLoadU64(dashboard.data.data() + 16));
    Reply shared = send(IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, 24);
    ASSERT_TRUE(shared.ok);
    const std::vector<std::uint32_t> sharedWords = words(shared);
    ASSERT_EQ(6u, sharedWords.size());
    EXPECT_EQ((std::vector<std::uint32_t>{24, 590, 0, AsioSharedBufferHeader::kAreaSize}),
              std::vector<std::uint32_t>(sharedWords.begin(), sharedWords.begin() + 4));
    EXPECT_EQ(first.userAsioArea, vaderadadoLoadU64(shared.data.data() + 16));
    // The owner asks again and keeps it.
    EXPECT_TRUE(send(IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, 24).ok);

    HANDLE second = m_bench.open();
    ASSERT_NE(INVALID_HANDLE_VALUE, second);
    EXPECT_EQ(kRefused, send(second, IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, 24).error);
    // Another application may map the area, but not have the kernel take it up or start it.
    EXPECT_EQ(kRefused, send(second, IM_ASIO_SHARED_BUFFER_READY, {}, 0).error);
    EXPECT_EQ(kRefused, send(second, IM_ASIO_START, {}, 0).error);
    EXPECT_EQ(kRefused, send(second, IM_ASIO_STOP, {}, 0).error);
    // A reply buffer too short after the claim lets it go again.
    EXPECT_FALSE(send(IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, 23).ok);
    CloseHandle(m_app);
    m_app = INVALID_HANDLE_VALUE;
    const Reply taken = send(second, IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, 24);
    ASSERT_TRUE(taken.ok);
    EXPECT_EQ(file(second).userAsioArea, vaderadadoLoadU64(taken.data.data() + 16));
    CloseHandle(second);
}

// A block holds both clients until its application closes; a blocked client does not start.
TEST_F(KxMessageHandlerTest, TheAudioBlockLastsUntilItsApplicationCloses) {
    HANDLE other = m_bench.open();
    ASSERT_TRUE(send(IM_BLOCK_AUDIO, {}).ok);
    EXPECT_FALSE(send(IM_BLOCK_AUDIO, {}).ok);
    EXPECT_FALSE(send(other, IM_BLOCK_AUDIO, {}, 0).ok);
    EXPECT_TRUE(m_device->AsioClient()->IsBlocked());
    EXPECT_TRUE(m_device->AvstreamClient()->IsBlocked());
    ASSERT_TRUE(send(other, IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, 24).ok);
    EXPECT_FALSE(send(other, IM_ASIO_START, {}, 0).ok);
    EXPECT_EQ(
        KxAudioClient::kBlocked,
        m_bench.internalControl(KX_IOCTL_MESSAGE, kxMessage(AVSM_START, {AVSM_AUDIO_RENDER_PIN}), 0).status);
    EXPECT_FALSE(m_device->AsioClient()->IsRunning());
    CloseHandle(m_app);
    m_app = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(m_device->AsioClient()->IsBlocked());
    EXPECT_FALSE(m_device->AvstreamClient()->IsBlocked());
    EXPECT_TRUE(send(other, IM_BLOCK_AUDIO, {}, 0).ok);
    CloseHandle(other);
}

// A simulated callback with no request pending waits for the next one, as notices do; one that
// does not fit its message is refused.
TEST_F(KxMessageHandlerTest, ASimulatedCallbackWaitsForTheNextRequest) {
    std::uint32_t id = 0;
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(m_app, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, &id, 4, &bytes, nullptr));
    EXPECT_TRUE(send(IM_SIMULATE_CALLBACK, {16, IM_ASIO_CALLBACK, 0, 9}).ok);
    EXPECT_FALSE(send(IM_SIMULATE_CALLBACK, {20, IM_ASIO_CALLBACK, 0, 9}).ok);
    EXPECT_FALSE(send(IM_SIMULATE_CALLBACK, {4, IM_ASIO_CALLBACK, 0, 9}).ok);
    HANDLE callback = m_bench.open(true);
    std::vector<std::uint8_t> idBytes(4);
    vaderadadoStoreU32(idBytes.data(), id);
    // The first request arms the context and is refused; the next takes the waiting message.
    EXPECT_FALSE(KxDriverTestBench::control(callback, KX_IOCTL_CALLBACK, idBytes, 64).ok);
    const Reply delivered = KxDriverTestBench::control(callback, KX_IOCTL_CALLBACK, idBytes, 64);
    ASSERT_TRUE(delivered.ok);
    EXPECT_EQ((std::vector<std::uint32_t>{16, IM_ASIO_CALLBACK, 0, 9}), words(delivered));
    CloseHandle(callback);
}

// Control packets: a device-to-host transfer needs room for the header and wLength bytes; a
// host-to-device one its data in the input.
TEST_F(KxMessageHandlerTest, ControlPacketsCheckTheirBuffers) {
    auto packet = [](std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t length) {
        std::vector<std::uint8_t> bytes = kxMessage(IM_USB_CONTROL_PACKET, {}, 0x55);
        const std::uint8_t setup[] = {
            type, request, static_cast<std::uint8_t>(value),  static_cast<std::uint8_t>(value >> 8),
            0,    0,       static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
        bytes.insert(bytes.end(), setup, setup + 8);
        vaderadadoStoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return bytes;
    };
    const auto descriptor = packet(0x80, 6, 0x0100, 18);
    EXPECT_EQ(kRefused, KxDriverTestBench::control(m_app, KX_IOCTL_MESSAGE, descriptor, 29).error);
    const Reply reply = KxDriverTestBench::control(m_app, KX_IOCTL_MESSAGE, descriptor, 30);
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(30u, reply.bytes);
    const std::vector<std::uint32_t> replyWords = words(reply);
    EXPECT_EQ((std::vector<std::uint32_t>{30, 519, 0x55}),
              std::vector<std::uint32_t>(replyWords.begin(), replyWords.begin() + 3));
    EXPECT_EQ(18, reply.data[12]);
    EXPECT_EQ(1, reply.data[13]);
    // Four data bytes announced, none given.
    EXPECT_EQ(kRefused, KxDriverTestBench::control(m_app, KX_IOCTL_MESSAGE, packet(0x40, 1, 0, 4), 0).error);
    // No setup packet at all.
    EXPECT_EQ(
        kRefused,
        KxDriverTestBench::control(m_app, KX_IOCTL_MESSAGE, kxMessage(IM_USB_CONTROL_PACKET), 30).error);
}

// MIDI users per direction; the last one's departure fails its pending requests, and the
// teardown fails the rest. A running client stops when the device goes.
TEST_F(KxMessageHandlerTest, MidiQueuesAndRunningClientsEndWithTheDevice) {
    const std::vector<std::uint8_t> capture = {0, 0, 0, 0};
    EXPECT_EQ(STATUS_SUCCESS, m_bench.internalControl(KX_INTERNAL_IOCTL_MIDI_ACTIVATE, capture, 0).status);
    EXPECT_TRUE(m_device->IsMidiActive(true));
    EXPECT_FALSE(m_device->IsMidiActive(false));
    auto retrieve = m_bench.sendInternal(KX_INTERNAL_IOCTL_MIDI_RETRIEVE, {}, 64);
    EXPECT_TRUE(m_device->MidiRetrieveEvent().IsSet());
    EXPECT_FALSE(retrieve->done());
    EXPECT_EQ(STATUS_SUCCESS, m_bench.internalControl(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, capture, 0).status);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, retrieve->wait().status);
    EXPECT_EQ(STATUS_SUCCESS, m_bench.internalControl(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, capture, 0).status);
    EXPECT_FALSE(m_device->IsMidiActive(true));

    auto midiOut = m_bench.sendInternal(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, {0x90, 0x40, 0x7F}, 0);
    auto threshold =
        m_bench.sendInternal(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, {0, 4, 0, 0}, 0);
    EXPECT_FALSE(midiOut->done());
    ASSERT_EQ(
        STATUS_SUCCESS,
        m_bench.internalControl(KX_IOCTL_MESSAGE, kxMessage(AVSM_START, {AVSM_AUDIO_CAPTURE_PIN}), 0).status);
    EXPECT_TRUE(m_device->AvstreamClient()->IsRunning());
    CloseHandle(m_app);
    m_app = INVALID_HANDLE_VALUE;
    m_bench.unplug();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, midiOut->wait().status);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, threshold->wait().status);
}

} // namespace

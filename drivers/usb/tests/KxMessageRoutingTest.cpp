// The routing of control codes through the device base and the message layer, seen from user
// mode through the kernel stand-in and from a kernel caller, with the test family's enable set.

#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/kernel/Usb.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "vaderadado/common/VaderadadoDevCaps.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a request whose header announces its own full length, so size and buffer agree. A length
// below kSize skips the header write and leaves every byte zero, which makes the code argument
// irrelevant: the 11-byte rows test the length check, not the code.
std::vector<std::uint8_t> message(std::uint32_t code, std::size_t length = VaderadadoMessageHeader::kSize) {
    std::vector<std::uint8_t> bytes(length);
    VaderadadoMessageHeader header;
    header.size = static_cast<std::uint32_t>(length);
    header.code = code;
    if (length >= VaderadadoMessageHeader::kSize) {
        header.write(bytes.data(), bytes.size());
    }
    return bytes;
}

// Sends a table of requests through one application handle, then looks closer at the replies whose
// content matters. The capability record is read back at the end, so the refusals in the table can
// be checked against the bits the device really reports.
TEST(KxMessageRouting, UserCodesFollowTheTableAndTheEnableSet) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    HANDLE app = bench.open();
    HANDLE callback = bench.open(true);
    ASSERT_NE(INVALID_HANDLE_VALUE, app);
    ASSERT_NE(INVALID_HANDLE_VALUE, callback);

    // The bytes field is the count the call reports back, which may be smaller than outputLength:
    // the capabilities offered 4096 bytes return 156.
    struct Row {
        const char* what;
        ULONG code;
        std::vector<std::uint8_t> input;
        DWORD outputLength;
        DWORD error; // 0: success
        DWORD bytes;
    };
    // The message rows separate the reasons for a refusal that ends in the same error. 578 has its
    // enable bit but no handler here, while 0x80000241 is 577 with the top bit set and must not
    // pass as 577. 1216 is 19 * 64, the first code beyond 19 mask words of 64 bits; those words
    // and the 4-byte size make up the 156 bytes of the record.
    const Row rows[] = {
        {"unknown code", 0x80002FFC, {}, 16, ERROR_INVALID_FUNCTION, 0},
        {"no-work code is internal only", KX_INTERNAL_IOCTL_NOP, {}, 0, ERROR_INVALID_FUNCTION, 0},
        {"internal code, no handler at this layer",
         KX_INTERNAL_IOCTL_MIDI_ACTIVATE,
         {},
         0,
         ERROR_INVALID_FUNCTION,
         0},
        {"enabled message with a forwarder", KX_IOCTL_MESSAGE, message(IM_AUDIO_GET_FORMAT), 64, 0, 16},
        {"message never enabled", KX_IOCTL_MESSAGE, message(IM_GET_DRIVER_VERSION), 64,
         ERROR_INVALID_FUNCTION, 0},
        {"enabled without a handler", KX_IOCTL_MESSAGE, message(IM_AUDIO_GET_PPQ), 64, ERROR_INVALID_FUNCTION,
         0},
        {"enabled callback type has no entry", KX_IOCTL_MESSAGE, message(IM_ASIO_CALLBACK), 64,
         ERROR_INVALID_FUNCTION, 0},
        {"code without a bit", KX_IOCTL_MESSAGE, message(IM_KX_COMPLETELY_UNKNOWN), 64,
         ERROR_INVALID_FUNCTION, 0},
        {"negative code", KX_IOCTL_MESSAGE, message(0x80000241), 64, ERROR_INVALID_FUNCTION, 0},
        {"first code past the record", KX_IOCTL_MESSAGE, message(1216), 64, ERROR_INVALID_FUNCTION, 0},
        {"11-byte message", KX_IOCTL_MESSAGE, message(IM_AUDIO_GET_FORMAT, 11), 64, ERROR_INSUFFICIENT_BUFFER,
         0},
        {"capabilities into 155 bytes", KX_IOCTL_DEV_CAPS, {}, 155, ERROR_INVALID_PARAMETER, 0},
        {"capabilities into 4096 bytes", KX_IOCTL_DEV_CAPS, {}, 4096, 0, 156},
        {"device descriptor", KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, {}, 64, 0, 18},
        {"device descriptor into 17 bytes",
         KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR,
         {},
         17,
         ERROR_INSUFFICIENT_BUFFER,
         0},
        {"device status through the control transfer", KX_USBLIB_IOCTL_GET_DEVICE_STATUS, {}, 2, 0, 2},
        {"device status into 1 byte", KX_USBLIB_IOCTL_GET_DEVICE_STATUS, {}, 1, 0, 1},
        {"device status into no buffer",
         KX_USBLIB_IOCTL_GET_DEVICE_STATUS,
         {},
         0,
         ERROR_INSUFFICIENT_BUFFER,
         0},
    };
    for (const Row& row : rows) {
        const auto reply = KxDriverTestBench::control(app, row.code, row.input, row.outputLength);
        // A success row has error 0, so the same field gives both the expected outcome and the
        // expected error code. A refused row must also report 0 bytes.
        EXPECT_EQ(row.error == 0, reply.ok) << row.what;
        EXPECT_EQ(row.error, reply.error) << row.what;
        EXPECT_EQ(row.bytes, reply.bytes) << row.what;
    }

    const auto format = KxDriverTestBench::control(app, KX_IOCTL_MESSAGE, message(IM_AUDIO_GET_FORMAT), 64);
    // Stops the test before the loads below, which read up to byte 16. The reply repeats the
    // request's code at offset 4 and carries its one payload word at offset 12, after the header.
    ASSERT_EQ(16u, format.data.size());
    EXPECT_EQ(IM_AUDIO_GET_FORMAT, vaderadadoLoadU32(format.data.data() + 4));
    EXPECT_EQ(kTestFormatWord, vaderadadoLoadU32(format.data.data() + 12));

    // The simulated device is self powered: bit 0 of the first status byte.
    const auto deviceStatus = KxDriverTestBench::control(app, KX_USBLIB_IOCTL_GET_DEVICE_STATUS, {}, 8);
    // Comparing whole vectors checks the length too: 8 bytes were offered and only the 2 status
    // bytes may come back.
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0}), deviceStatus.data);

    const auto descriptor = KxDriverTestBench::control(app, KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, {}, 18);
    ASSERT_EQ(18u, descriptor.data.size());
    USB_DEVICE_DESCRIPTOR expected{};
    // Copying into the structure avoids reading it through a byte pointer of unknown alignment.
    // Despite its name, expected holds what the device returned.
    std::memcpy(&expected, descriptor.data.data(), 18);
    EXPECT_EQ(18, expected.bLength);
    EXPECT_EQ(1, expected.bDescriptorType);
    EXPECT_EQ(0x4241, expected.idProduct);

    // The record of the enable set: callback types 2, 3, 5; 577-579 and 585-598 in word 9; 646 in
    // word 10; 1154 in word 18.
    const auto capsReply = KxDriverTestBench::control(callback, KX_IOCTL_DEV_CAPS, {}, 4096);
    VaderadadoDevCaps caps;
    ASSERT_TRUE(VaderadadoDevCaps::read(capsReply.data.data(), capsReply.data.size(), caps));
    EXPECT_EQ(156u, caps.size);
    // Walks all the words, not just those with bits, so a message enabled by accident in another
    // word fails as well.
    for (std::size_t word = 0; word < VaderadadoDevCaps::kWords; ++word) {
        std::uint64_t want = 0;
        switch (word) {
        case 0:
            want = 0x2C;
            break;
        case 9:
            // A code's word is code / 64 and its bit code % 64. 577 to 579 are bits 1 to 3 of word
            // 9, which gives 0xE; 585 to 598 are 14 codes from bit 9 on, which gives 0x3FFF
            // shifted by 9. In the same way 646 is 10 * 64 + 6 and 1154 is 18 * 64 + 2.
            want = 0xEull | (0x3FFFull << 9);
            break;
        case 10:
            want = 1ull << 6;
            break;
        case 18:
            want = 1ull << 2;
            break;
        default:
            break;
        }
        EXPECT_EQ(want, caps.enableMask[word]) << "word " << word;
    }
    // The answer is a status, not a boolean: enabled is STATUS_SUCCESS, which is zero, so testing
    // it as a truth value would invert it. 576 shares word 9 with 577 but is bit 0, which catches
    // a mask shifted by one.
    EXPECT_EQ(STATUS_SUCCESS, bench.object()->IsMessageEnabled(577));
    EXPECT_EQ(static_cast<NTSTATUS>(0x80000000), bench.object()->IsMessageEnabled(576));
    EXPECT_EQ(static_cast<NTSTATUS>(0x80000000), bench.object()->IsMessageEnabled(IM_KX_COMPLETELY_UNKNOWN));

    // The callback handle has no application context.
    const auto id = KxDriverTestBench::control(callback, KX_IOCTL_GET_APP_CONTEXT, {}, 4);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), id.error);

    CloseHandle(callback);
    CloseHandle(app);
}

// Reaches the stopped state by calling the power callback directly on a started device, so the
// application handle from before stays open. User requests must then fail while kernel requests
// still reach their routing, and a new D0 entry must bring user requests back.
TEST(KxMessageRouting, BeforeD0EntryOnlyTheInternalCodesAreServed) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    HANDLE app = bench.open();
    ASSERT_NE(INVALID_HANDLE_VALUE, app);
    // Without this precondition the refusals below could come from a device that had never
    // started.
    ASSERT_EQ(KxUsbAudioDevice::kStateStarted, bench.object()->DeviceState());
    ASSERT_EQ(STATUS_SUCCESS, bench.object()->OnD0Exit(WdfPowerDeviceD3));
    EXPECT_EQ(KxUsbAudioDevice::kStateStopped, bench.object()->DeviceState());

    for (ULONG code : {KX_IOCTL_MESSAGE, KX_IOCTL_DEV_CAPS, KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR}) {
        // Each code gets a valid message and 4096 bytes of room, more than the 156 and 18 bytes
        // that two of the replies need, so a short buffer cannot be the cause of the refusal.
        const auto reply = KxDriverTestBench::control(app, code, message(IM_AUDIO_GET_FORMAT), 4096);
        EXPECT_FALSE(reply.ok) << std::hex << code;
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), reply.error) << std::hex << code;
    }

    struct Row {
        const char* what;
        ULONG code;
        std::vector<std::uint8_t> input;
        NTSTATUS status;
    };
    // A kernel caller sees the NTSTATUS itself, not a Win32 error. The two stream rows differ only
    // in length, and their different statuses show that the length is still checked while the
    // device is stopped.
    const Row rows[] = {
        {"no-work code", KX_INTERNAL_IOCTL_NOP, {}, STATUS_SUCCESS},
        {"stream message reaches the stream table", KX_IOCTL_MESSAGE, message(0x90000003),
         STATUS_INVALID_DEVICE_REQUEST},
        {"11-byte stream message gets the buffer status", KX_IOCTL_MESSAGE, message(0x90000003, 11),
         STATUS_BUFFER_TOO_SMALL},
        {"user-only code", KX_IOCTL_DEV_CAPS, {}, STATUS_INVALID_DEVICE_REQUEST},
        {"internal code, no handler at this layer",
         KX_INTERNAL_IOCTL_MIDI_RETRIEVE,
         {},
         STATUS_INVALID_DEVICE_REQUEST},
    };
    for (const Row& row : rows) {
        const auto reply = bench.internalControl(row.code, row.input, 256);
        EXPECT_EQ(row.status, reply.status) << row.what;
        // Holds for the successful no-work code too, although 256 bytes of output are offered.
        EXPECT_EQ(0u, reply.bytes) << row.what;
    }

    // The argument is the power state being left, so D3 matches the exit above. The 156 bytes
    // offered next are the smallest buffer that the capability request accepts, as 155 are refused
    // in the test above.
    ASSERT_EQ(STATUS_SUCCESS, bench.object()->OnD0Entry(WdfPowerDeviceD3));
    EXPECT_TRUE(KxDriverTestBench::control(app, KX_IOCTL_DEV_CAPS, {}, 156).ok);
    CloseHandle(app);
}

} // namespace

#pragma once
// The message codes, result codes, callback function and pipe handle shared by the interface
// library, its back-ends, their callers and the kernel driver.

#include <cstdint>

// Codes 0 to 511 are callback types, the others request codes.
enum : std::uint32_t {
    IM_CALLBACK_KXTSPL = 0,
    IM_CALLBACK_TERMINATE = 1,
    IM_CALLBACK_DEBUG = 2,
    IM_ASIO_CALLBACK = 3,
    IM_CALLBACK_FROM_PELLANE = 4,
    IM_CALLBACK_KXTSL = 5,
    IM_CALLBACK_CONNECT_RECONNECT = 6,
    IM_CALLBACK_HEARTBEAT = 7,
    IM_CALLBACK_UNKNOWN = 511,
    IM_GET_SHARC_FW_VERSION = 517,
    IM_USB_CONTROL_PACKET = 519,
    IM_GET_DRIVER_VERSION = 576,
    IM_AUDIO_GET_FORMAT = 577,
    IM_AUDIO_GET_PPQ = 578,
    IM_AUDIO_SET_PPQ = 579,
    IM_AUDIO_SET_DEFAULT_FORMAT = 580,
    IM_AUDIO_GET_DEFAULT_FORMAT = 581,
    IM_AUDIO_SET_FORCE_FORMAT = 582,
    IM_AUDIO_GET_FORCE_FORMAT = 583,
    IM_ASIO_GET_CLIENT = 584,
    IM_ASIO_GET_FORMAT = 585,
    IM_ASIO_SET_FORMAT = 586,
    IM_ASIO_GET_BUFFER_BOUNDS = 587,
    IM_ASIO_GET_LATENCIES = 588,
    IM_ASIO_SET_PREFERRED_BUFFER_SIZE = 589,
    IM_ASIO_GET_SHARED_BUFFER = 590,
    IM_ASIO_SHARED_BUFFER_READY = 591,
    IM_ASIO_START = 592,
    IM_ASIO_STOP = 593,
    IM_DEBUG_LOOPBACK = 594,
    IM_SIMULATE_CALLBACK = 595,
    IM_GENERIC_DEBUG = 596,
    IM_GET_DRIVER_DASHBOARD = 597,
    IM_BLOCK_AUDIO = 598,
    IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN = 640,
    IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN = 641,
    IM_HID_SET_ReadWrite_TIMEOUT = 642,
    IM_HID_SEND_REPORT = 643,
    IM_HID_GET_REPORT = 644,
    IM_HID_EXCHANGE_REPORT = 645,
    IM_HWCFG_GET_BSP_MTU = 646,
    IM_KX_TSPL = 1152,
    IM_KX_PELLANE = 1153,
    IM_KX_TSL = 1154,
    IM_KX_BSP_RAW = 1155,
    IM_KX_COMPLETELY_UNKNOWN = 0xF0000000,
};

constexpr std::uint32_t kVaderadadoCallbackTypeLimit = 512;
// Bit 0 of an IM_CALLBACK_TERMINATE message: deliver a reset request before ending.
constexpr std::uint32_t kVaderadadoTerminateWithReset = 1;
// The value of an IM_ASIO_CALLBACK message that asks for a reset.
constexpr std::uint32_t kVaderadadoAsioResetRequest = 1;
// The largest callback message the kernel driver delivers: the head and 0x20000 payload bytes.
constexpr std::uint32_t kVaderadadoMaxCallbackMessage = 0x2000C;

// The name of a message code for traces; "Unknown message" for a code not in the table.
const char* getVaderadadoMessageName(std::uint32_t code);

// Every export returns one of these; bit 31 set is a failure.
using VaderadadoResult = std::uint32_t;
constexpr VaderadadoResult VADERADADO_OK = 0;
constexpr VaderadadoResult VADERADADO_OK_NOTHING_NEW = 1;
constexpr VaderadadoResult VADERADADO_OK_NOTHING_TO_COPY = 4;
constexpr VaderadadoResult VADERADADO_ERR_NO_BACKEND = 0x80000000;
constexpr VaderadadoResult VADERADADO_ERR_FAIL = 0x80000001;
constexpr VaderadadoResult VADERADADO_ERR_BAD_ARGUMENT = 0x80000002;
constexpr VaderadadoResult VADERADADO_ERR_READER_ENDED = 0x80000003;
constexpr VaderadadoResult VADERADADO_ERR_NOT_IMPLEMENTED = 0x80000004;
constexpr VaderadadoResult VADERADADO_ERR_NOT_SUPPORTED = 0x80000005;
constexpr VaderadadoResult VADERADADO_ERR_NOT_FOUND = 0x80000008;
// Not initialised; in a back-end, a callback entry that conflicts with the list.
constexpr VaderadadoResult VADERADADO_ERR_NOT_INITIALISED = 0x80000009;
constexpr VaderadadoResult VADERADADO_ERR_ENTRY_CONFLICT = 0x80000009;
constexpr VaderadadoResult VADERADADO_ERR_THREAD_TIMEOUT = 0x8000000A;
constexpr VaderadadoResult VADERADADO_ERR_EXCEPTION = 0x8000000C;
constexpr VaderadadoResult VADERADADO_ERR_DEVICE_IO = 0x80007000;
constexpr VaderadadoResult VADERADADO_ERR_DEVICE_CONTROL = 0x8000D000;

constexpr bool vaderadadoFailed(VaderadadoResult result) {
    return (result & 0x80000000u) != 0;
}

// Called as function(user pointer given at registration, message); the message bytes belong to
// the caller and are valid only during the call.
using VaderadadoCallbackFunc = void (*)(void* user, const std::uint8_t* message);

// An opaque non-null handle returned by VaderadadoOpenPipe.
using VaderadadoPipe = void*;

// One device object of a back-end, as VaderadadoBackendInit names it: a number that the loaded
// back-end never gives twice; 0 names none.
using VaderadadoBackendDevice = std::uint32_t;

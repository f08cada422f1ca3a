#pragma once
// The device library's view of the Vaderadado interface library: the exports it calls, bound late
// from the module the device center loads, with the result and message codes and the descriptor
// record it reads. One binding per process; the module stays loaded until the process ends, so a
// bound export never goes away under a caller. Before the first binding every call fails with
// kFailed.

#include "platform/win32/WinTypes.h"

#include <cstdint>

class KxVaderadadoLibrary {
public:
    using Result = std::uint32_t;
    using Pipe = void*;
    // (user pointer given at registration, message); the message is valid only during the call.
    using Callback = void (*)(void* user, const std::uint8_t* message);

    // Small positive values are shared successes; bit 31 set is a failure.
    static constexpr Result kOk = 0;
    static constexpr Result kShared = 1;
    static constexpr Result kNoDevices = 4;
    static constexpr Result kFailed = 0x80000001;
    static constexpr Result kBadArgument = 0x80000002;
    static bool failed(Result result) { return (result & 0x80000000u) != 0; }

    static constexpr std::int32_t kCallbackData = 5;
    static constexpr std::int32_t kCallbackConnect = 6;

    static constexpr std::uint32_t kMessageBlockAudio = 598;
    static constexpr std::uint32_t kMessageBulkMtu = 646;
    static constexpr std::uint32_t kMessageBusRecords = 1155;
    static constexpr std::uint32_t kMessageHeaderSize = 12;

    // The 532-byte little-endian device descriptor.
    static constexpr std::uint32_t kDescriptorSize = 532;
    static constexpr std::uint32_t kDescriptorIndex = 4;
    static constexpr std::uint32_t kDescriptorVendorId = 8;
    static constexpr std::uint32_t kDescriptorProductId = 12;
    static constexpr std::uint32_t kDescriptorDevNode = 16;
    static constexpr std::uint32_t kDescriptorDescription = 20;
    static constexpr std::uint32_t kDescriptorDevicePath = 276;
    static constexpr std::uint32_t kDescriptorTextField = 256;

    // A u32 field of a descriptor (or any record of the library) at a byte offset.
    static std::uint32_t readU32(const std::uint8_t* record, std::uint32_t offset);
    static void writeU32(std::uint8_t* record, std::uint32_t offset, std::uint32_t value);
    // The device path, read up to its NUL or the end of its field.
    static bool samePath(const std::uint8_t* descriptorA, const std::uint8_t* descriptorB);

    // Binds every export of the module; false, and the previous binding kept, when one is missing.
    static bool bind(HMODULE module);
    static bool isBound();

    static Result init();
    static Result cleanup();
    static Result getDescriptorCount(std::uint32_t* count, std::uint32_t* descriptorSize);
    static Result getDescriptors(std::uint8_t* buffer, std::uint32_t byteLength);
    static Result openPipe(std::uint32_t index, Pipe* pipe);
    static Result closePipe(Pipe pipe);
    static Result getApplicationId(Pipe pipe, std::uint32_t* applicationId);
    static Result message(Pipe pipe, const std::uint8_t* request, std::uint8_t* reply,
                          std::uint32_t replySize, std::uint32_t* bytesReturned);
    static Result registerCallback(Pipe pipe, Callback function, void* user, std::int32_t type,
                                   std::uint32_t key);
};

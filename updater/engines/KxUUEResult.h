#pragma once
// The update library's result codes and the outcome of an update.

#include <cstdint>

namespace KxUUE {

constexpr std::uint32_t kResultSuccess = 0;
constexpr std::uint32_t kResultUnknownImage = 1; // success, but an archive image has no device image
constexpr std::uint32_t kResultFailure = 0x80000000;
constexpr std::uint32_t kResultNoSession = 0x80000001;
constexpr std::uint32_t kResultInvalidQueryReply = 0x80000003;
constexpr std::uint32_t kResultDeviceError = 0x80000006;
constexpr std::uint32_t kResultTransferFailed = 0x80000008;
constexpr std::uint32_t kResultCancelled = 0x80000009;
constexpr std::uint32_t kResultNoStream = 0x8000000a;

// Negative as a signed 32-bit number: a failure.
constexpr bool isFailure(std::uint32_t result) {
    return std::int32_t(result) < 0;
}

struct UUEResult {
    std::uint32_t result;
    const char* message;
};

} // namespace KxUUE

#pragma once
// The reply of AVSM_GET_PID (16 bytes, little-endian): the header and the device's USB product id.

#include <cstddef>
#include <cstdint>

struct KxAvsmPidReply {
    static constexpr std::uint32_t kSize = 16;

    std::uint32_t productId = 0;

    static bool read(const std::uint8_t* bytes, std::size_t length, KxAvsmPidReply& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

#pragma once
// The reply of AVSM_GET_SHARED_BUFFER (24 bytes, little-endian): the header, the AVStream block's
// size and its kernel address, all 64 bits of it.

#include <cstddef>
#include <cstdint>

struct KxAvsmSharedBufferReply {
    static constexpr std::uint32_t kSize = 24;

    std::uint32_t blockSize = 0;
    std::uint64_t address = 0;

    static bool read(const std::uint8_t* bytes, std::size_t length, KxAvsmSharedBufferReply& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

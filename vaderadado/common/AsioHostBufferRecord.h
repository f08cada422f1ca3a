#pragma once
// The ASIO driver's record of one host buffer in the ASIO area (40 bytes, little-endian), from
// the header's hostRecordsOffset, inputs first: a copy of the host's buffer entry with its two
// addresses set, then the geometry and the fill offset (inputs start at the second half).

#include <cstddef>
#include <cstdint>

struct AsioHostBufferRecord {
    static constexpr std::uint32_t kSize = 40;

    std::uint32_t isInput = 0;
    std::uint32_t channelNum = 0;
    std::uint64_t buffers[2] = {};
    std::uint32_t framesPerHalf = 0;
    std::uint32_t bytesPerHalf = 0;
    std::uint32_t bytesPerDoubleBuffer = 0;
    std::uint32_t fillOffset = 0;

    static bool read(const std::uint8_t* bytes, std::size_t length, AsioHostBufferRecord& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

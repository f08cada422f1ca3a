#pragma once
// One buffer record of an AVStream ring header (12 bytes, little-endian), from the header's
// recordsOffset; the USB driver keeps records of the same shape at recordAreaOffset, where the
// third word is its running byte offset.

#include <cstddef>
#include <cstdint>

struct KxAvstreamBufferRecord {
    static constexpr std::uint32_t kSize = 12;

    std::uint32_t samplesPerSecond = 0; // rate x channels
    std::uint32_t ringSize = 0;         // one second of audio
    std::uint32_t offset = 0;           // the ring data's offset, or the kernel's position

    static bool read(const std::uint8_t* bytes, std::size_t length, KxAvstreamBufferRecord& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

#pragma once
// One channel of the ASIO area (48 bytes, little-endian): inputs from the header's
// inputDescriptorsOffset, outputs right after them. The two directions share the first five
// words and keep their ring in different places:
//   input:  +36 sample rate, +40 ring size (one second), +44 ring offset;
//   output: +20 ring frames (frames x 4), +24 ring size (4 halves), +28 ring offset,
//           +32 ring write offset (advanced by the ASIO driver).

#include <cstddef>
#include <cstdint>

struct AsioSharedChannelDescriptor {
    static constexpr std::uint32_t kSize = 48;
    // The one word the kernel reads while streaming: the output ring's write offset.
    static constexpr std::uint32_t kOutputRingWriteOffsetAt = 32;

    std::uint32_t hostChannel = 0;
    std::uint32_t framesPerHalf = 0;
    std::uint32_t bytesPerHalf = 0; // outputs; 0 for inputs
    std::uint32_t half0Offset = 0;
    std::uint32_t half1Offset = 0;
    std::uint32_t ringFrames = 0; // outputs
    std::uint32_t sampleRate = 0; // inputs
    std::uint32_t ringSize = 0;
    std::uint32_t ringOffset = 0;
    std::uint32_t ringWriteOffset = 0; // outputs

    // False, and `out` unchanged, when fewer than 48 bytes are given.
    static bool read(const std::uint8_t* bytes, std::size_t length, bool input,
                     AsioSharedChannelDescriptor& out);
    // False, and nothing written, when the capacity is below 48 bytes; the unused words are 0.
    bool write(std::uint8_t* bytes, std::size_t capacity, bool input) const;
};

#pragma once
// The kernel's state of one channel (28 bytes, little-endian), in the ASIO area's channel-state
// part at the header's channelStatesOffset: the inputs' states, then the outputs'. Only the
// kernel writes it; the kernel keeps its own copy of every value it uses.

#include <cstddef>
#include <cstdint>

struct AsioChannelState {
    static constexpr std::uint32_t kSize = 28;

    std::uint32_t framesPerHalf = 0;        // outputs: the ring's frames (frames x 4)
    std::uint32_t bytesPerHalf = 0;         // outputs: the ring's bytes
    std::uint32_t bytesPerDoubleBuffer = 0; // outputs: the ring's bytes
    std::uint32_t startOffset = 0;          // outputs: the kernel's read offset
    std::uint32_t sampleRate = 0;           // inputs
    std::uint32_t ringSize = 0;
    std::uint32_t writeOffset = 0; // inputs: the kernel's write offset

    static bool read(const std::uint8_t* bytes, std::size_t length, AsioChannelState& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

#pragma once
// The scrambling of the logic images' CFG and UFM arrays, shared by whoever makes the images and
// the logic driver that undoes it: a 32-bit Galois LFSR from a fixed seed per array; each byte is
// XORed with the register's low byte after one step. Its own inverse.

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kKxLogicScrambleSeed = 0x5EED1A7Bu;
constexpr std::uint32_t kKxLogicScrambleMask = 0xB4BCD35Cu;

inline void KxLogicScramble(std::uint8_t* bytes, std::size_t length) {
    std::uint32_t state = kKxLogicScrambleSeed;
    for (std::size_t i = 0; i < length; ++i) {
        const bool out = (state & 1u) != 0;
        state >>= 1;
        if (out) {
            state ^= kKxLogicScrambleMask;
        }
        bytes[i] ^= static_cast<std::uint8_t>(state);
    }
}

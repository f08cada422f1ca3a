#pragma once
// The checksum the unit checks an impulse response's samples against: the sum, wrapping at 32
// bits, of the sample words read as unsigned 32-bit integers in host byte order.

#include <cstdint>
#include <cstring>

inline std::uint32_t KxOrvexIrChecksum(const std::uint8_t* samples, std::uint32_t count) {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, samples + 4 * i, sizeof word);
        sum += word;
    }
    return sum;
}

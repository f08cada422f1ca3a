#pragma once
// AVSM_SET_FORMAT (28 bytes, little-endian): the header, then bits per sample, sample rate, pin
// kind (1 capture, 2 render) and the pin format's channel count.

#include <cstddef>
#include <cstdint>

struct KxAvsmFormatMessage {
    static constexpr std::uint32_t kSize = 28;

    std::uint32_t bitsPerSample = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t pinKind = 0;
    std::uint32_t channels = 0;

    // False, and `out` unchanged, below 28 bytes or for another code.
    static bool read(const std::uint8_t* bytes, std::size_t length, KxAvsmFormatMessage& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

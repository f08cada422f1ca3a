#pragma once
// The device-capability record (156 bytes): its size, then 19 enable words; code n is enabled
// when bit n mod 64 of word n div 64 is set.

#include <array>
#include <cstddef>
#include <cstdint>

struct VaderadadoDevCaps {
    static constexpr std::uint32_t kSize = 156;
    static constexpr std::size_t kWords = 19;
    static constexpr std::uint32_t kCodeLimit = kWords * 64;

    std::uint32_t size = kSize;
    std::array<std::uint64_t, kWords> enableMask{};

    // Codes from 1216 up are never enabled.
    bool isEnabled(std::uint32_t code) const;
    // False for a code from 1216 up.
    bool enable(std::uint32_t code);

    static bool read(const std::uint8_t* bytes, std::size_t length, VaderadadoDevCaps& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;

    bool operator==(const VaderadadoDevCaps& other) const {
        return size == other.size && enableMask == other.enableMask;
    }
};

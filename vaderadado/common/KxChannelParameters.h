#pragma once
// The channel parameters of the AVStream driver's get and set codes (16 bytes, little-endian,
// both directions): channel index (-1: every channel, set codes only), flags (bit 0 mute valid,
// bit 1 volume valid), the mute byte and three bytes of padding, the volume in 1/65536 dB.

#include <cstddef>
#include <cstdint>

struct KxChannelParameters {
    static constexpr std::uint32_t kSize = 16;
    static constexpr std::int32_t kAllChannels = -1;
    static constexpr std::uint32_t kMuteValid = 1;
    static constexpr std::uint32_t kVolumeValid = 2;

    std::int32_t channel = 0;
    std::uint32_t flags = 0;
    std::uint8_t mute = 0;
    std::int32_t volume = 0;

    static bool read(const std::uint8_t* bytes, std::size_t length, KxChannelParameters& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

#pragma once
// The stereo test signal that the stream filter's render tests and benchmark play: 48 kHz
// packed 24-bit samples, each never 0 and distinct per channel and sample, in frames of 10 ms.

#include "platform/kernel/IoWdm.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr ULONG kStereoSignalFrameBytes = 2880;
constexpr ULONG kStereoSignalFrameSamples = kStereoSignalFrameBytes / 6;

// Channel `channel`'s sample `n` of the signal.
inline std::uint32_t KxStereoSignalSample(std::uint32_t channel, std::uint32_t n) {
    return ((n % 0x7FFF) + 1) << 4 | (channel + 1);
}

// Frame `index` of the signal, both channels interleaved.
inline std::vector<std::uint8_t> KxStereoSignalFrame(ULONG index) {
    std::vector<std::uint8_t> bytes(kStereoSignalFrameBytes);
    for (ULONG f = 0; f < kStereoSignalFrameSamples; ++f) {
        for (ULONG c = 0; c < 2; ++c) {
            const std::uint32_t sample = KxStereoSignalSample(c, index * kStereoSignalFrameSamples + f);
            std::uint8_t* at = bytes.data() + f * 6 + c * 3;
            at[0] = static_cast<std::uint8_t>(sample);
            at[1] = static_cast<std::uint8_t>(sample >> 8);
            at[2] = static_cast<std::uint8_t>(sample >> 16);
        }
    }
    return bytes;
}

// Where the first sample that is not silence stands; the size when there is none.
inline std::size_t KxFirstNonZero(const std::vector<std::uint32_t>& samples) {
    std::size_t i = 0;
    while (i < samples.size() && samples[i] == 0) {
        ++i;
    }
    return i;
}

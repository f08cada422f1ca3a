#pragma once
// Messages and streams of the audio-client tests: little-endian words after a message header,
// the samples of one channel in an isochronous stream recorded by the simulated bus, and 24-bit
// sample values.

#include "sim/usb/SimUsbRecord.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

// {size, code, flags} and the words.
inline std::vector<std::uint8_t>
kxMessage(std::uint32_t code, std::initializer_list<std::uint32_t> words = {}, std::uint32_t flags = 0) {
    std::vector<std::uint8_t> bytes(12 + 4 * words.size());
    vaderadadoStoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    vaderadadoStoreU32(bytes.data() + 4, code);
    vaderadadoStoreU32(bytes.data() + 8, flags);
    std::size_t at = 12;
    for (std::uint32_t word : words) {
        vaderadadoStoreU32(bytes.data() + at, word);
        at += 4;
    }
    return bytes;
}

inline std::uint32_t kxLoad24(const std::uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16;
}

inline void kxStore24(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
}

// The 24-bit samples of `channel` in the packets of a recorded stream of `channels` channels,
// each packet taken up to `packetBytes`.
inline std::vector<std::uint32_t> kxChannelSamples(const std::vector<SimUsbRecord>& records,
                                                   unsigned channels, unsigned channel,
                                                   std::size_t packetBytes) {
    std::vector<std::uint32_t> samples;
    for (const SimUsbRecord& record : records) {
        const std::size_t length = record.bytes.size() < packetBytes ? record.bytes.size() : packetBytes;
        for (std::size_t at = 0; at + 3 * channels <= length; at += 3 * channels) {
            samples.push_back(kxLoad24(record.bytes.data() + at + 3 * channel));
        }
    }
    return samples;
}

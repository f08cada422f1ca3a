#pragma once
// The ring header at the start of each half of the AVStream block (little-endian, offsets from
// the header). The AVStream driver lays it out; the USB driver sets the ready mark, keeps its
// records at recordAreaOffset and moves its own index (capture: the write index, render: the read
// index and the played bytes) in place.

#include <cstddef>
#include <cstdint>

// The words either driver moves while the other works on the ring (the indices, the played bytes
// and the render state) are aligned 32-bit words read and written whole, little-endian as the
// block is laid out.
inline std::uint32_t KxRingWord(const std::uint8_t* header, std::uint32_t at) {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(header + at), __ATOMIC_ACQUIRE);
}

inline void KxSetRingWord(std::uint8_t* header, std::uint32_t at, std::uint32_t value) {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(header + at), value, __ATOMIC_RELEASE);
}

// The played bytes as two words; the USB driver writes the low word first.
inline std::uint64_t KxRingPlayedBytes(const std::uint8_t* header, std::uint32_t at) {
    return static_cast<std::uint64_t>(KxRingWord(header, at)) |
           static_cast<std::uint64_t>(KxRingWord(header, at + 4)) << 32;
}

inline void KxSetRingPlayedBytes(std::uint8_t* header, std::uint32_t at, std::uint64_t value) {
    KxSetRingWord(header, at, static_cast<std::uint32_t>(value));
    KxSetRingWord(header, at + 4, static_cast<std::uint32_t>(value >> 32));
}

struct KxAvstreamRingHeader {
    static constexpr std::uint32_t kSize = 60;
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kMagic = 0xAA123455;
    static constexpr std::uint32_t kReadyMark = 0x553412AA;
    static constexpr std::uint32_t kRecordsOffset = 60;
    static constexpr std::uint32_t kAreaSpan = 0x4000;
    static constexpr std::uint32_t kDataSize = 0xA00000;
    static constexpr std::uint32_t kRenderRun = 3;

    static constexpr std::uint32_t kVersionAt = 0;
    static constexpr std::uint32_t kMagicAt = 4;
    static constexpr std::uint32_t kReadyAt = 8;
    static constexpr std::uint32_t kDeviceCaptureChannelsAt = 12;
    static constexpr std::uint32_t kChannelCountAt = 16;
    static constexpr std::uint32_t kRecordsOffsetAt = 20;
    static constexpr std::uint32_t kRecordsEndAt = 24;
    static constexpr std::uint32_t kRecordAreaOffsetAt = 28;
    static constexpr std::uint32_t kDataOffsetAt = 32;
    static constexpr std::uint32_t kDataSizeAt = 36;
    static constexpr std::uint32_t kWriteIndexAt = 40;
    static constexpr std::uint32_t kReadIndexAt = 44;
    static constexpr std::uint32_t kPlayedBytesAt = 48; // u64
    static constexpr std::uint32_t kRenderStateAt = 56;

    std::uint32_t version = 0;
    std::uint32_t magic = 0;
    std::uint32_t ready = 0;
    std::uint32_t deviceCaptureChannels = 0;
    std::uint32_t channelCount = 0;
    std::uint32_t recordsOffset = 0;
    std::uint32_t recordsEnd = 0;
    std::uint32_t recordAreaOffset = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t writeIndex = 0;
    std::uint32_t readIndex = 0;
    std::uint64_t playedBytes = 0;
    std::uint32_t renderState = 0;

    static bool read(const std::uint8_t* bytes, std::size_t length, KxAvstreamRingHeader& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

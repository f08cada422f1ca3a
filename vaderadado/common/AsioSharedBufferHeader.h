#pragma once
// The header at the start of the ASIO area (124 bytes, little-endian, offsets from the start of
// the area). The ASIO driver writes the layout words; the kernel writes its own (kernelActive,
// pendingPeriods, kernelPacketsPerQuantum, the kernel words and the input write position) in
// place, at the offsets named here.

#include <cstddef>
#include <cstdint>

struct AsioSharedBufferHeader {
    static constexpr std::uint32_t kSize = 124;
    static constexpr std::uint32_t kVersion = 3;
    static constexpr std::uint32_t kMagic = 0xAA123455;
    // The magic's bytes in reverse order, as the kernel marks the area taken up.
    static constexpr std::uint32_t kActiveMark = 0x553412AA;
    // The whole area, as IM_ASIO_GET_SHARED_BUFFER reports it.
    static constexpr std::uint32_t kAreaSize = 0x1B00000;
    static constexpr std::uint32_t kHostRecordsSpan = 0x4000;
    static constexpr std::uint32_t kHalvesOffset = 0x100000;
    static constexpr std::uint32_t kInputRingsOffset = kHalvesOffset + 0x600000;

    static constexpr std::uint32_t kVersionAt = 0;
    static constexpr std::uint32_t kMagicAt = 4;
    static constexpr std::uint32_t kKernelActiveAt = 8;
    static constexpr std::uint32_t kChannelsRequestedAt = 12;
    static constexpr std::uint32_t kInputCountAt = 16;
    static constexpr std::uint32_t kOutputCountAt = 20;
    static constexpr std::uint32_t kBufferFramesAt = 24;
    static constexpr std::uint32_t kBytesPerHalfAt = 28;
    static constexpr std::uint32_t kBufferDurationMsAt = 32;
    static constexpr std::uint32_t kInputDescriptorsOffsetAt = 40;
    static constexpr std::uint32_t kOutputDescriptorsOffsetAt = 44;
    static constexpr std::uint32_t kHostRecordsOffsetAt = 48;
    static constexpr std::uint32_t kChannelStatesOffsetAt = 52;
    static constexpr std::uint32_t kHalvesOffsetAt = 56;
    static constexpr std::uint32_t kInputRingsOffsetAt = 60;
    static constexpr std::uint32_t kSwitchCountAt = 64;
    static constexpr std::uint32_t kCurrentHalfAt = 68;
    static constexpr std::uint32_t kKernelWord72At = 72;
    static constexpr std::uint32_t kInputReadOffsetAt = 76;
    static constexpr std::uint32_t kOutputsFilledAt = 80;
    static constexpr std::uint32_t kKernelWord84At = 84;
    static constexpr std::uint32_t kPendingPeriodsAt = 88;
    static constexpr std::uint32_t kKernelPacketsPerQuantumAt = 92;
    static constexpr std::uint32_t kKernelWord96At = 96;
    static constexpr std::uint32_t kKernelWord100At = 100;
    static constexpr std::uint32_t kKernelWord104At = 104;
    static constexpr std::uint32_t kInputWriteOffsetAt = 108;
    static constexpr std::uint32_t kInputWrapCountAt = 112;
    static constexpr std::uint32_t kLastWrapTimestampAt = 116; // u64, not aligned

    std::uint32_t version = 0;
    std::uint32_t magic = 0;
    std::uint32_t kernelActive = 0;
    std::uint32_t channelsRequested = 0;
    std::uint32_t inputCount = 0;
    std::uint32_t outputCount = 0;
    std::uint32_t bufferFrames = 0;
    std::uint32_t bytesPerHalf = 0;
    double bufferDurationMs = 0.0;
    std::uint32_t inputDescriptorsOffset = 0;
    std::uint32_t outputDescriptorsOffset = 0;
    std::uint32_t hostRecordsOffset = 0;
    std::uint32_t channelStatesOffset = 0;
    std::uint32_t halvesOffset = 0;
    std::uint32_t inputRingsOffset = 0;
    std::uint32_t switchCount = 0;
    std::uint32_t currentHalf = 0;
    std::uint32_t kernelWord72 = 0;
    std::uint32_t inputReadOffset = 0;
    std::uint32_t outputsFilled = 0;
    std::uint32_t kernelWord84 = 0;
    std::uint32_t pendingPeriods = 0;
    std::uint32_t kernelPacketsPerQuantum = 0;
    std::uint32_t kernelWord96 = 0;
    std::uint32_t kernelWord100 = 0;
    std::uint32_t kernelWord104 = 0;
    std::uint32_t inputWriteOffset = 0;
    std::uint32_t inputWrapCount = 0;
    std::uint64_t lastWrapTimestamp = 0;

    // False, and `out` unchanged, when fewer than 124 bytes are given.
    static bool read(const std::uint8_t* bytes, std::size_t length, AsioSharedBufferHeader& out);
    // False, and nothing written, when the capacity is below 124 bytes.
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

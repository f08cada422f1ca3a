/*
 * Converts the area's header between its struct and its 124 bytes. Both directions go through the
 * same four stretches: eight words from 0, the duration at 32, the run of words from 40 that
 * forEachWord walks, and the 64-bit timestamp at 116. The walker is shared, so that run cannot
 * differ between reading and writing, while the leading eight words are listed once in each method
 * and must be kept in step.
 */
#include "vaderadado/common/AsioSharedBufferHeader.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

#include <cstring>

namespace {

// The u32 words from offset 40 to 116, in order, as pointers into the record.
template <typename Header, typename Word> void forEachWord(Header& header, Word word) {
    // The order here decides the offsets, as each entry lands 4 bytes after the one before it. The
    // seventh, switchCount, falls at 40 + 6 x 4 = 64, which agrees with kSwitchCountAt. Inserting
    // or moving an entry shifts the ones behind it away from their named offsets.
    std::uint32_t* const fields[] = {&header.inputDescriptorsOffset,
                                     &header.outputDescriptorsOffset,
                                     &header.hostRecordsOffset,
                                     &header.channelStatesOffset,
                                     &header.halvesOffset,
                                     &header.inputRingsOffset,
                                     &header.switchCount,
                                     &header.currentHalf,
                                     &header.kernelWord72,
                                     &header.inputReadOffset,
                                     &header.outputsFilled,
                                     &header.kernelWord84,
                                     &header.pendingPeriods,
                                     &header.kernelPacketsPerQuantum,
                                     &header.kernelWord96,
                                     &header.kernelWord100,
                                     &header.kernelWord104,
                                     &header.inputWriteOffset,
                                     &header.inputWrapCount};
    std::uint32_t at = AsioSharedBufferHeader::kInputDescriptorsOffsetAt;
    for (std::uint32_t* field : fields) {
        word(at, *field);
        at += 4;
    }
}

} // namespace

bool AsioSharedBufferHeader::read(const std::uint8_t* bytes, std::size_t length,
                                  AsioSharedBufferHeader& out) {
    // Only the pointer and the length are checked. Version and magic are loaded as they stand, so
    // a caller that depends on them has to compare them itself.
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    AsioSharedBufferHeader header;
    std::uint32_t* const leading[] = {&header.version,           &header.magic,       &header.kernelActive,
                                      &header.channelsRequested, &header.inputCount,  &header.outputCount,
                                      &header.bufferFrames,      &header.bytesPerHalf};
    std::uint32_t at = 0;
    for (std::uint32_t* field : leading) {
        *field = vaderadadoLoadU32(bytes + at);
        at += 4;
    }
    const std::uint64_t duration = vaderadadoLoadU64(bytes + kBufferDurationMsAt);
    // The double travels as its 64-bit pattern; memcpy moves the bits without converting the
    // value.
    std::memcpy(&header.bufferDurationMs, &duration, sizeof duration);
    forEachWord(header, [bytes](std::uint32_t offset, std::uint32_t& field) {
        field = vaderadadoLoadU32(bytes + offset);
    });
    header.lastWrapTimestamp = vaderadadoLoadU64(bytes + kLastWrapTimestampAt);
    out = header;
    return true;
}

bool AsioSharedBufferHeader::write(std::uint8_t* bytes, std::size_t capacity) const {
    // Past this check every word is stored, including those the kernel updates in place, so
    // writing back a header read earlier replaces the kernel's newer values with old ones.
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    const std::uint32_t leading[] = {version,    magic,       kernelActive, channelsRequested,
                                     inputCount, outputCount, bufferFrames, bytesPerHalf};
    std::uint32_t at = 0;
    for (std::uint32_t field : leading) {
        vaderadadoStoreU32(bytes + at, field);
        at += 4;
    }
    std::uint64_t duration = 0;
    std::memcpy(&duration, &bufferDurationMs, sizeof duration);
    vaderadadoStoreU64(bytes + kBufferDurationMsAt, duration);
    // forEachWord collects non-const pointers, which a const method cannot give to its own fields,
    // so it walks a copy.
    AsioSharedBufferHeader copy = *this;
    forEachWord(copy, [bytes](std::uint32_t offset, std::uint32_t& field) {
        vaderadadoStoreU32(bytes + offset, field);
    });
    vaderadadoStoreU64(bytes + kLastWrapTimestampAt, lastWrapTimestamp);
    return true;
}

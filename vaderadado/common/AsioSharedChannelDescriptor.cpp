/*
 * Converts one channel descriptor between its struct and 48 bytes, with the direction choosing
 * which words carry the ring. The bytes do not record that direction, so the reader has to pass
 * the same flag the writer used. With the wrong flag the call still succeeds, but takes the ring
 * fields from the other direction's words.
 */
#include "vaderadado/common/AsioSharedChannelDescriptor.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

#include <cstring>

bool AsioSharedChannelDescriptor::read(const std::uint8_t* bytes, std::size_t length, bool input,
                                       AsioSharedChannelDescriptor& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    AsioSharedChannelDescriptor descriptor;
    descriptor.hostChannel = vaderadadoLoadU32(bytes);
    descriptor.framesPerHalf = vaderadadoLoadU32(bytes + 4);
    descriptor.bytesPerHalf = vaderadadoLoadU32(bytes + 8);
    descriptor.half0Offset = vaderadadoLoadU32(bytes + 12);
    descriptor.half1Offset = vaderadadoLoadU32(bytes + 16);
    // Fields that belong to the other direction keep their default 0: an input comes back with no
    // ringFrames or ringWriteOffset, an output with no sampleRate.
    if (input) {
        descriptor.sampleRate = vaderadadoLoadU32(bytes + 36);
        descriptor.ringSize = vaderadadoLoadU32(bytes + 40);
        descriptor.ringOffset = vaderadadoLoadU32(bytes + 44);
    } else {
        descriptor.ringFrames = vaderadadoLoadU32(bytes + 20);
        descriptor.ringSize = vaderadadoLoadU32(bytes + 24);
        descriptor.ringOffset = vaderadadoLoadU32(bytes + 28);
        descriptor.ringWriteOffset = vaderadadoLoadU32(bytes + kOutputRingWriteOffsetAt);
    }
    out = descriptor;
    return true;
}

bool AsioSharedChannelDescriptor::write(std::uint8_t* bytes, std::size_t capacity, bool input) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    // Clears the words the chosen direction does not store, such as 20 to 35 for an input, so
    // nothing left in the memory shows through.
    std::memset(bytes, 0, kSize);
    vaderadadoStoreU32(bytes, hostChannel);
    vaderadadoStoreU32(bytes + 4, framesPerHalf);
    // An input's size is dropped even when the caller has set it, so it reads back as 0.
    vaderadadoStoreU32(bytes + 8, input ? 0 : bytesPerHalf);
    vaderadadoStoreU32(bytes + 12, half0Offset);
    vaderadadoStoreU32(bytes + 16, half1Offset);
    if (input) {
        vaderadadoStoreU32(bytes + 36, sampleRate);
        vaderadadoStoreU32(bytes + 40, ringSize);
        vaderadadoStoreU32(bytes + 44, ringOffset);
    } else {
        vaderadadoStoreU32(bytes + 20, ringFrames);
        vaderadadoStoreU32(bytes + 24, ringSize);
        vaderadadoStoreU32(bytes + 28, ringOffset);
        vaderadadoStoreU32(bytes + kOutputRingWriteOffsetAt, ringWriteOffset);
    }
    return true;
}

/*
 * Loads and stores a host buffer's record field by field at fixed byte offsets, so the byte form
 * does not depend on how the compiler lays out the struct. The two methods mirror each other: an
 * offset changed in one must change in the other, or a record no longer survives a round trip.
 */
#include "vaderadado/common/AsioHostBufferRecord.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

bool AsioHostBufferRecord::read(const std::uint8_t* bytes, std::size_t length, AsioHostBufferRecord& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    AsioHostBufferRecord record;
    record.isInput = vaderadadoLoadU32(bytes);
    record.channelNum = vaderadadoLoadU32(bytes + 4);
    // The two addresses take 8 bytes each, at 8 and 16, so the 32-bit words resume at 24.
    record.buffers[0] = vaderadadoLoadU64(bytes + 8);
    record.buffers[1] = vaderadadoLoadU64(bytes + 16);
    record.framesPerHalf = vaderadadoLoadU32(bytes + 24);
    record.bytesPerHalf = vaderadadoLoadU32(bytes + 28);
    record.bytesPerDoubleBuffer = vaderadadoLoadU32(bytes + 32);
    record.fillOffset = vaderadadoLoadU32(bytes + 36);
    out = record;
    return true;
}

bool AsioHostBufferRecord::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    vaderadadoStoreU32(bytes, isInput);
    vaderadadoStoreU32(bytes + 4, channelNum);
    vaderadadoStoreU64(bytes + 8, buffers[0]);
    vaderadadoStoreU64(bytes + 16, buffers[1]);
    vaderadadoStoreU32(bytes + 24, framesPerHalf);
    vaderadadoStoreU32(bytes + 28, bytesPerHalf);
    vaderadadoStoreU32(bytes + 32, bytesPerDoubleBuffer);
    vaderadadoStoreU32(bytes + 36, fillOffset);
    return true;
}

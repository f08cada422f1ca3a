/*
 * Moves the three words of a ring buffer record to and from bytes; no header or code marks a
 * record, so the caller must already point at one.
 */
#include "vaderadado/common/KxAvstreamBufferRecord.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

bool KxAvstreamBufferRecord::read(const std::uint8_t* bytes, std::size_t length,
                                  KxAvstreamBufferRecord& out) {
    // Only the pointer and size are checked, so the values in out may be anything the bytes held.
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    out.samplesPerSecond = vaderadadoLoadU32(bytes);
    out.ringSize = vaderadadoLoadU32(bytes + 4);
    out.offset = vaderadadoLoadU32(bytes + 8);
    return true;
}

bool KxAvstreamBufferRecord::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    vaderadadoStoreU32(bytes, samplesPerSecond);
    vaderadadoStoreU32(bytes + 4, ringSize);
    vaderadadoStoreU32(bytes + 8, offset);
    return true;
}

/*
 * Copies a whole ring header between the struct and its 60 bytes, carrying version, magic and
 * ready mark as found, so a caller has to check them.
 */
#include "vaderadado/common/KxAvstreamRingHeader.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

bool KxAvstreamRingHeader::read(const std::uint8_t* bytes, std::size_t length, KxAvstreamRingHeader& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    KxAvstreamRingHeader header;
    // The order here is the layout: entry i lives at byte 4 * i, so readIndex, entry 11, is at 44
    // and matches kReadIndexAt. The list in write must keep the same order.
    std::uint32_t* const fields[] = {
        &header.version,      &header.magic,         &header.ready,      &header.deviceCaptureChannels,
        &header.channelCount, &header.recordsOffset, &header.recordsEnd, &header.recordAreaOffset,
        &header.dataOffset,   &header.dataSize,      &header.writeIndex, &header.readIndex};
    for (std::size_t i = 0; i < 12; ++i) {
        *fields[i] = vaderadadoLoadU32(bytes + 4 * i);
    }
    header.playedBytes = vaderadadoLoadU64(bytes + kPlayedBytesAt);
    header.renderState = vaderadadoLoadU32(bytes + kRenderStateAt);
    out = header;
    return true;
}

// Stores every field, both indices and the played bytes included, so it replaces positions the
// drivers move in place.
bool KxAvstreamRingHeader::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    const std::uint32_t fields[] = {version,      magic,         ready,      deviceCaptureChannels,
                                    channelCount, recordsOffset, recordsEnd, recordAreaOffset,
                                    dataOffset,   dataSize,      writeIndex, readIndex};
    for (std::size_t i = 0; i < 12; ++i) {
        vaderadadoStoreU32(bytes + 4 * i, fields[i]);
    }
    vaderadadoStoreU64(bytes + kPlayedBytesAt, playedBytes);
    vaderadadoStoreU32(bytes + kRenderStateAt, renderState);
    return true;
}

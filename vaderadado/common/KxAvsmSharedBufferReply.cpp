/*
 * Packs and unpacks the 24-byte AVSM_GET_SHARED_BUFFER reply, a 32-bit block size followed by a
 * 64-bit address.
 */
#include "vaderadado/common/KxAvsmSharedBufferReply.h"

#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

bool KxAvsmSharedBufferReply::read(const std::uint8_t* bytes, std::size_t length,
                                   KxAvsmSharedBufferReply& out) {
    VaderadadoMessageHeader header;
    // A message that declares fewer than 24 bytes is refused even when the buffer is longer, so
    // bytes after its declared end are never taken for part of the address.
    if (length < kSize || !VaderadadoMessageHeader::read(bytes, length, header) || header.size < kSize ||
        header.code != AVSM_GET_SHARED_BUFFER) {
        return false;
    }
    KxAvsmSharedBufferReply message;
    message.blockSize = vaderadadoLoadU32(bytes + 12);
    message.address = vaderadadoLoadU64(bytes + 16);
    out = message;
    return true;
}

bool KxAvsmSharedBufferReply::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    VaderadadoMessageHeader header;
    header.size = kSize;
    header.code = AVSM_GET_SHARED_BUFFER;
    header.write(bytes, capacity);
    vaderadadoStoreU32(bytes + 12, blockSize);
    // The address fills bytes 16 to 23, which ends exactly at kSize.
    vaderadadoStoreU64(bytes + 16, address);
    return true;
}

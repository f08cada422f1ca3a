/*
 * Converts the 12-byte head between its three fields and bytes, each direction testing pointer and
 * length before the first access.
 */
#include "vaderadado/common/VaderadadoMessageHeader.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

bool VaderadadoMessageHeader::read(const std::uint8_t* bytes, std::size_t length,
                                   VaderadadoMessageHeader& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    // The size is not compared with `length`: a head announcing 24 bytes still reads from 12.
    out.size = vaderadadoLoadU32(bytes);
    out.code = vaderadadoLoadU32(bytes + 4);
    out.flags = vaderadadoLoadU32(bytes + 8);
    return true;
}

bool VaderadadoMessageHeader::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    vaderadadoStoreU32(bytes, size);
    vaderadadoStoreU32(bytes + 4, code);
    vaderadadoStoreU32(bytes + 8, flags);
    return true;
}

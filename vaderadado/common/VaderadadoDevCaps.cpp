/*
 * Tests and sets bits in the enable mask and converts the capability record to and from its 156
 * bytes.
 */
#include "vaderadado/common/VaderadadoDevCaps.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

bool VaderadadoDevCaps::isEnabled(std::uint32_t code) const {
    if (code >= kCodeLimit) {
        return false;
    }
    // Code 70 is bit 6 of word 1, since 70 / 64 is 1 and 70 % 64 is 6; the shift binds tighter
    // than the bitwise and.
    return (enableMask[code / 64] >> (code % 64) & 1u) != 0;
}

bool VaderadadoDevCaps::enable(std::uint32_t code) {
    if (code >= kCodeLimit) {
        return false;
    }
    // The one must be 64 bits wide: a 32-bit int shifted by 32 or more is undefined.
    enableMask[code / 64] |= std::uint64_t{1} << (code % 64);
    return true;
}

bool VaderadadoDevCaps::read(const std::uint8_t* bytes, std::size_t length, VaderadadoDevCaps& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    out.size = vaderadadoLoadU32(bytes);
    for (std::size_t i = 0; i < kWords; ++i) {
        out.enableMask[i] = vaderadadoLoadU64(bytes + 4 + 8 * i);
    }
    return true;
}

bool VaderadadoDevCaps::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    vaderadadoStoreU32(bytes, size);
    for (std::size_t i = 0; i < kWords; ++i) {
        vaderadadoStoreU64(bytes + 4 + 8 * i, enableMask[i]);
    }
    return true;
}

#pragma once
// Seek target and read size shared by the memory files.

#include "foundation/IKxFile.h"

#include <cstdint>

// The position a seek moves to, limited to 0 and the length.
inline std::int64_t KxMemorySeekTarget(std::int64_t position, std::int64_t length, std::int64_t offset,
                                       int origin) {
    std::int64_t target;
    if (origin == IKxFile::SeekBegin) {
        target = offset;
    } else if (origin == IKxFile::SeekCurrent) {
        // The position is within the 32-bit length, so only a huge offset can overflow.
        if (offset > length - position) {
            return length;
        }
        target = position + offset;
    } else {
        target = 0;
    }
    if (target < 0) {
        return 0;
    }
    return target > length ? length : target;
}

// The bytes a read of count may take from position.
inline std::uint32_t KxMemoryReadSize(std::int64_t position, std::int64_t length, std::uint32_t count) {
    if (position >= length) {
        return 0;
    }
    std::int64_t left = length - position;
    return left < count ? std::uint32_t(left) : count;
}

/*
 * Keeps a heap block with a used count and a capacity. append and setUsed go through reserve,
 * which is where the block grows; growing may move it, so pointers taken from bytes() earlier no
 * longer hold.
 */
#include "vaderadado/foundation/KxExpandingBuffer.h"

#include <cstdlib>
#include <cstring>

namespace kxdrv {

KxExpandingBuffer::KxExpandingBuffer(std::uint32_t initialSize, std::uint32_t growthMode)
    : m_growthMode(growthMode), m_initialSize(initialSize == 0 ? 1 : initialSize) {}

KxExpandingBuffer::~KxExpandingBuffer() {
    std::free(m_bytes);
}

bool KxExpandingBuffer::reserve(std::uint32_t n) {
    if (m_capacity >= n) {
        return true;
    }
    // Computed in 64 bits so that doubling cannot wrap. With an initial size of 1024, a request
    // for 3000 goes 1024, 2048, 4096.
    std::uint64_t size = n;
    if (m_growthMode == GrowDoubling) {
        size = m_capacity != 0 ? m_capacity : m_initialSize;
        while (size < n) {
            size *= 2;
        }
    } else if (m_growthMode == GrowBy1024) {
        // Rounds up past n, even from an exact multiple: 1000 gives 1024 and 1024 gives 2048.
        size = (static_cast<std::uint64_t>(n) / 1024 + 1) * 1024;
    }
    // The buffer counts in 32 bits; a step past that takes exactly what was asked.
    if (size > 0xFFFFFFFFu) {
        size = n;
    }
    void* grown = std::realloc(m_bytes, static_cast<std::size_t>(size));
    // A failed realloc leaves the old block valid, so m_bytes and m_capacity stay as they were.
    if (grown == nullptr) {
        return false;
    }
    m_bytes = static_cast<unsigned char*>(grown);
    m_capacity = static_cast<std::uint32_t>(size);
    return true;
}

bool KxExpandingBuffer::append(const void* bytes, std::uint32_t n) {
    if (n == 0) {
        return true;
    }
    // The first test keeps m_used + n from wrapping in 32 bits before reserve sees it.
    if (n > 0xFFFFFFFFu - m_used || !reserve(m_used + n)) {
        return false;
    }
    std::memcpy(m_bytes + m_used, bytes, n);
    m_used += n;
    return true;
}

bool KxExpandingBuffer::setUsed(std::uint32_t n) {
    if (!reserve(n)) {
        return false;
    }
    // Bytes between the old and new count are not initialised here.
    m_used = n;
    return true;
}

bool KxExpandingBuffer::shrinkTo(std::uint32_t n) {
    if (n < m_used) {
        m_used = n;
    }
    return true;
}

} // namespace kxdrv

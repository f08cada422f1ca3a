#include "vaderadado/foundation/KxExpandingBuffer.h"

#include <cstdlib>
#include <cstring>

namespace kxdrv {

KxExpandingBuffer::KxExpandingBuffer(std::uint32_t initialSize, std::uint32_t growthMode)
    : growthMode_(growthMode), initialSize_(initialSize == 0 ? 1 : initialSize) {}

KxExpandingBuffer::~KxExpandingBuffer() {
    std::free(bytes_);
}

bool KxExpandingBuffer::reserve(std::uint32_t n) {
    if (capacity_ >= n) {
        return true;
    }
    std::uint64_t size = n;
    if (growthMode_ == GrowDoubling) {
        size = capacity_ != 0 ? capacity_ : initialSize_;
        while (size < n) {
            size *= 2;
        }
    } else if (growthMode_ == GrowBy1024) {
        size = (static_cast<std::uint64_t>(n) / 1024 + 1) * 1024;
    }
    // The buffer counts in 32 bits; a step past that takes exactly what was asked.
    if (size > 0xFFFFFFFFu) {
        size = n;
    }
    void* grown = std::realloc(bytes_, static_cast<std::size_t>(size));
    if (grown == nullptr) {
        return false;
    }
    bytes_ = static_cast<unsigned char*>(grown);
    capacity_ = static_cast<std::uint32_t>(size);
    return true;
}

bool KxExpandingBuffer::append(const void* bytes, std::uint32_t n) {
    if (n == 0) {
        return true;
    }
    if (n > 0xFFFFFFFFu - used_ || !reserve(used_ + n)) {
        return false;
    }
    std::memcpy(bytes_ + used_, bytes, n);
    used_ += n;
    return true;
}

bool KxExpandingBuffer::setUsed(std::uint32_t n) {
    if (!reserve(n)) {
        return false;
    }
    used_ = n;
    return true;
}

bool KxExpandingBuffer::shrinkTo(std::uint32_t n) {
    if (n < used_) {
        used_ = n;
    }
    return true;
}

} // namespace kxdrv

#include "foundation/KxBuffer.h"

#include "foundation/KxException.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint64_t kMaxSize = UINT32_MAX;

// The storage size the growth mode gives for a request of n bytes.
std::uint32_t grownSize(std::int32_t mode, std::uint32_t capacity, std::int32_t initialCapacity,
                        std::uint32_t n) {
    std::uint64_t size;
    if (mode == KxBuffer::GrowBy1024) {
        size = (std::uint64_t(n) / 1024 + 1) * 1024;
    } else if (mode == KxBuffer::GrowDoubling) {
        size = capacity;
        if (size == 0) {
            size = initialCapacity > 0 ? std::uint64_t(initialCapacity) : 1;
        }
        while (size < n) {
            size *= 2;
        }
    } else {
        size = n;
    }
    // Steps that would pass the 32-bit size end at the largest size, which still holds n.
    return size > kMaxSize ? std::uint32_t(kMaxSize) : std::uint32_t(size);
}

} // namespace

KxBuffer::KxBuffer() = default;

KxBuffer::KxBuffer(const void* bytes, std::uint32_t count) {
    if (bytes != nullptr && count != 0 && reserve(count)) {
        std::memcpy(data_, bytes, count);
        length_ = count;
    }
}

KxBuffer::KxBuffer(const KxBuffer& other) {
    copyFrom(other);
}

KxBuffer& KxBuffer::operator=(const KxBuffer& other) {
    if (this != &other) {
        copyFrom(other);
    }
    return *this;
}

KxBuffer::~KxBuffer() {
    std::free(data_);
}

void KxBuffer::copyFrom(const KxBuffer& other) {
    std::uint8_t* storage = nullptr;
    if (other.capacity_ != 0) {
        storage = static_cast<std::uint8_t*>(std::malloc(other.capacity_));
        if (storage == nullptr) {
            throw eKxExceptionNoMemory;
        }
        std::memcpy(storage, other.data_, other.capacity_);
    }
    std::free(data_);
    data_ = storage;
    growMode_ = other.growMode_;
    initialCapacity_ = other.initialCapacity_;
    capacity_ = other.capacity_;
    length_ = other.length_;
}

bool KxBuffer::reserve(std::uint32_t size) {
    if (capacity_ >= size) {
        return true;
    }
    std::uint32_t newSize = grownSize(growMode_, capacity_, initialCapacity_, size);
    if (data_ != nullptr) {
        void* grown = std::realloc(data_, newSize);
        if (grown == nullptr) {
            return false;
        }
        data_ = static_cast<std::uint8_t*>(grown);
        std::memset(data_ + capacity_, 0, newSize - capacity_);
    } else {
        data_ = static_cast<std::uint8_t*>(std::calloc(newSize, 1));
        if (data_ == nullptr) {
            capacity_ = 0;
            return false;
        }
    }
    capacity_ = newSize;
    return true;
}

bool KxBuffer::append(const void* bytes, std::uint32_t count) {
    if (readOnly_ || bytes == nullptr) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (std::uint64_t(length_) + count > kMaxSize) {
        return false;
    }
    // Bytes taken from this buffer's own storage move with it when it grows.
    const std::uint8_t* source = static_cast<const std::uint8_t*>(bytes);
    const bool inside = data_ != nullptr && source >= data_ && source < data_ + capacity_;
    const std::size_t offset = inside ? std::size_t(source - data_) : 0;
    if (!reserve(length_ + count)) {
        return false;
    }
    if (inside) {
        source = data_ + offset;
    }
    std::memmove(data_ + length_, source, count);
    length_ += count;
    return true;
}

bool KxBuffer::setLength(std::uint32_t size) {
    if (readOnly_) {
        return false;
    }
    if (size > length_) {
        if (!reserve(size)) {
            return false;
        }
        std::memset(data_ + length_, 0, size - length_);
    }
    length_ = size;
    return true;
}

bool KxBuffer::reset() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
    if (initialCapacity_ > 0) {
        data_ = static_cast<std::uint8_t*>(std::calloc(std::size_t(initialCapacity_), 1));
        if (data_ != nullptr) {
            capacity_ = std::uint32_t(initialCapacity_);
        }
    }
    return data_ != nullptr;
}

bool KxBuffer::clear() {
    if (readOnly_) {
        return false;
    }
    return reset();
}

// A non-zero length always has storage behind it.
std::uint8_t* KxBuffer::data() {
    return length_ == 0 ? nullptr : data_;
}

const std::uint8_t* KxBuffer::data() const {
    return length_ == 0 ? nullptr : data_;
}

std::uint8_t* KxBuffer::lockedData() {
    if (length_ == 0) {
        return nullptr;
    }
    readOnly_ = true;
    return data_;
}

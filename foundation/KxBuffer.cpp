/*
 * Keeps a contiguous run of bytes whose storage is either owned heap memory or a borrowed block.
 * Appending and lengthening both go through reserve, which picks a new size by the growth mode and
 * turns borrowed storage into owned storage on first growth. Pointers handed out earlier become
 * stale once the storage grows, is reset or is assigned to. The read-only flag stops append,
 * setLength and clear, but not reserve, reset or assignment.
 */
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
        // Always leaves at least one spare byte: 1000 gives 1024, but 1024 gives 2048.
        size = (std::uint64_t(n) / 1024 + 1) * 1024;
    } else if (mode == KxBuffer::GrowDoubling) {
        size = capacity;
        if (size == 0) {
            size = initialCapacity > 0 ? std::uint64_t(initialCapacity) : 1;
        }
        // From 256, a request for 1000 passes 512 and stops at 1024. The 64-bit size keeps the
        // doubling from wrapping to 0 and looping forever.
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
    // A failed allocation does not throw here; the buffer is just left empty.
    if (bytes != nullptr && count != 0 && reserve(count)) {
        std::memcpy(m_data, bytes, count);
        m_length = count;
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
    freeStorage();
}

// Leaves capacity and length as they were, so each caller must set them afterwards.
void KxBuffer::freeStorage() {
    if (!m_borrowed) {
        std::free(m_data);
    }
    m_borrowed = false;
    m_data = nullptr;
}

void KxBuffer::holdBorrowed(std::uint8_t* storage, std::uint32_t length) {
    freeStorage();
    m_data = storage;
    m_borrowed = storage != nullptr;
    m_capacity = storage != nullptr ? length : 0;
    m_length = m_capacity;
}

// Allocates before freeing, so a throw leaves the target unchanged. The copy owns its storage even
// when the source only borrows.
void KxBuffer::copyFrom(const KxBuffer& other) {
    std::uint8_t* storage = nullptr;
    if (other.m_capacity != 0) {
        storage = static_cast<std::uint8_t*>(std::malloc(other.m_capacity));
        if (storage == nullptr) {
            throw eKxExceptionNoMemory;
        }
        std::memcpy(storage, other.m_data, other.m_capacity);
    }
    freeStorage();
    m_data = storage;
    m_growMode = other.m_growMode;
    m_initialCapacity = other.m_initialCapacity;
    m_capacity = other.m_capacity;
    m_length = other.m_length;
}

bool KxBuffer::reserve(std::uint32_t size) {
    if (m_capacity >= size) {
        return true;
    }
    std::uint32_t newSize = grownSize(m_growMode, m_capacity, m_initialCapacity, size);
    if (m_borrowed) {
        auto* own = static_cast<std::uint8_t*>(std::calloc(newSize, 1));
        if (own == nullptr) {
            return false;
        }
        // The borrowed block is left untouched, and calloc has already zeroed the bytes past the
        // old capacity.
        std::memcpy(own, m_data, m_capacity);
        m_data = own;
        m_borrowed = false;
    } else if (m_data != nullptr) {
        void* grown = std::realloc(m_data, newSize);
        // The old block survives a failed realloc, so contents and capacity still hold.
        if (grown == nullptr) {
            return false;
        }
        m_data = static_cast<std::uint8_t*>(grown);
        std::memset(m_data + m_capacity, 0, newSize - m_capacity);
    } else {
        m_data = static_cast<std::uint8_t*>(std::calloc(newSize, 1));
        if (m_data == nullptr) {
            m_capacity = 0;
            return false;
        }
    }
    m_capacity = newSize;
    return true;
}

bool KxBuffer::append(const void* bytes, std::uint32_t count) {
    if (m_readOnly || bytes == nullptr) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (std::uint64_t(m_length) + count > kMaxSize) {
        return false;
    }
    // Bytes taken from this buffer's own storage move with it when it grows.
    const std::uint8_t* source = static_cast<const std::uint8_t*>(bytes);
    const bool inside = m_data != nullptr && source >= m_data && source < m_data + m_capacity;
    // An offset outlives the move to a new block, where the old pointer would dangle.
    const std::size_t offset = inside ? std::size_t(source - m_data) : 0;
    if (!reserve(m_length + count)) {
        return false;
    }
    if (inside) {
        source = m_data + offset;
    }
    // The source may reach past the length into spare capacity and overlap the destination, hence
    // memmove.
    std::memmove(m_data + m_length, source, count);
    m_length += count;
    return true;
}

bool KxBuffer::setLength(std::uint32_t size) {
    if (m_readOnly) {
        return false;
    }
    if (size > m_length) {
        if (!reserve(size)) {
            return false;
        }
        // Needed even without growth, because shrinking leaves old bytes behind: going from 10 to
        // 4 and then to 8 must clear bytes 4 to 7.
        std::memset(m_data + m_length, 0, size - m_length);
    }
    m_length = size;
    return true;
}

bool KxBuffer::reset() {
    freeStorage();
    m_capacity = 0;
    m_length = 0;
    if (m_initialCapacity > 0) {
        m_data = static_cast<std::uint8_t*>(std::calloc(std::size_t(m_initialCapacity), 1));
        if (m_data != nullptr) {
            m_capacity = std::uint32_t(m_initialCapacity);
        }
    }
    // False also when the initial capacity is 0 or less; the buffer is then empty but can still
    // grow.
    return m_data != nullptr;
}

bool KxBuffer::clear() {
    if (m_readOnly) {
        return false;
    }
    return reset();
}

// A non-zero length always has storage behind it.
std::uint8_t* KxBuffer::data() {
    return m_length == 0 ? nullptr : m_data;
}

const std::uint8_t* KxBuffer::data() const {
    return m_length == 0 ? nullptr : m_data;
}

std::uint8_t* KxBuffer::lockedData() {
    if (m_length == 0) {
        return nullptr;
    }
    // The flag stays set until setReadOnly(false), so append and setLength cannot move the storage
    // meanwhile.
    m_readOnly = true;
    return m_data;
}

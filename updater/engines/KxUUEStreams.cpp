/*
 * Moves fixed-size elements between callers and memory, with a position that advances by whole
 * elements. The reversing streams apply their reversal to what the plain copy has moved, and
 * readConverted goes through the virtual read, so an element is reversed at its stored width
 * before it is cut or padded.
 */
#include "updater/engines/KxUUEStreams.h"

#include <algorithm>
#include <cstring>

namespace KxUUE {

namespace {

// Reverses inside each element and keeps their order: 01 02 03 04 as two 2-byte elements becomes
// 02 01 04 03.
void reverseElements(std::uint8_t* bytes, std::size_t elementSize, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::reverse(bytes + i * elementSize, bytes + (i + 1) * elementSize);
    }
}

} // namespace

std::int64_t InStream::readConverted(void* destination, std::size_t destinationSize, std::size_t storedSize,
                                     std::size_t count) {
    if (destinationSize == storedSize) {
        return read(destination, destinationSize, count);
    }
    auto* target = static_cast<std::uint8_t*>(destination);
    std::vector<std::uint8_t> scratch(storedSize);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* element = target + i * destinationSize;
        // A wider element goes through scratch, since reading it in place would run past its slot.
        if (storedSize > destinationSize) {
            const std::int64_t result = read(scratch.data(), storedSize, 1);
            if (result < 0) {
                return result;
            }
            std::memcpy(element, scratch.data(), destinationSize);
        } else {
            const std::int64_t result = read(element, storedSize, 1);
            if (result < 0) {
                return result;
            }
            std::memset(element + storedSize, 0, destinationSize - storedSize);
        }
    }
    return std::int64_t(count);
}

// Null data counts as empty, whatever the size given.
MemoryInStream::MemoryInStream(const void* data, std::size_t size)
    : m_data(static_cast<const std::uint8_t*>(data)), m_size(data == nullptr ? 0 : size) {}

std::int64_t MemoryInStream::read(void* destination, std::size_t elementSize, std::size_t count) {
    if (count == 0) {
        return 0;
    }
    const std::size_t left = m_size - m_position;
    if (elementSize == 0 || left < elementSize) {
        return -1;
    }
    // With 10 bytes left, 4-byte elements and a count of 5, two are moved and 2 bytes stay unread.
    const std::size_t n = std::min(left / elementSize, count);
    std::memcpy(destination, m_data + m_position, n * elementSize);
    m_position += n * elementSize;
    return std::int64_t(n);
}

std::int64_t PlatformMemoryInStream::read(void* destination, std::size_t elementSize, std::size_t count) {
    const std::int64_t n = MemoryInStream::read(destination, elementSize, count);
    // A result of -1 must not reach the reversal, where it would become a huge count.
    if (n > 0) {
        reverseElements(static_cast<std::uint8_t*>(destination), elementSize, std::size_t(n));
    }
    return n;
}

void MemoryOutStream::write(const void* source, std::size_t elementSize, std::size_t count) {
    // An offset, because the insert may move the buffer; only the bytes added here are reversed.
    const std::size_t start = m_bytes.size();
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    m_bytes.insert(m_bytes.end(), bytes, bytes + elementSize * count);
    reverseElements(m_bytes.data() + start, elementSize, count);
}

} // namespace KxUUE

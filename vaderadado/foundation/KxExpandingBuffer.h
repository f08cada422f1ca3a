#pragma once
// A growable byte buffer: growth mode 0 doubles, 1 grows in steps of 1024 bytes, any other value
// grows to exactly the size asked for.

#include <cstdint>

namespace kxdrv {

class KxExpandingBuffer {
public:
    enum : std::uint32_t { GrowDoubling = 0, GrowBy1024 = 1, GrowExact = 2 };

    explicit KxExpandingBuffer(std::uint32_t initialSize = 1024, std::uint32_t growthMode = GrowDoubling);
    virtual ~KxExpandingBuffer();
    KxExpandingBuffer(const KxExpandingBuffer&) = delete;
    KxExpandingBuffer& operator=(const KxExpandingBuffer&) = delete;

    // Room for n bytes; false (storage kept) when it cannot grow.
    bool reserve(std::uint32_t n);
    bool append(const void* bytes, std::uint32_t n);
    bool setUsed(std::uint32_t n);
    // used = n when n is smaller.
    bool shrinkTo(std::uint32_t n);

    unsigned char* bytes() const { return m_bytes; }
    std::uint32_t used() const { return m_used; }
    std::uint32_t capacity() const { return m_capacity; }

private:
    std::uint32_t m_growthMode;
    std::uint32_t m_initialSize;
    std::uint32_t m_used = 0;
    std::uint32_t m_capacity = 0;
    unsigned char* m_bytes = nullptr;
};

} // namespace kxdrv

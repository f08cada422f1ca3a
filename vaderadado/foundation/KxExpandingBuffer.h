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

    unsigned char* bytes() const { return bytes_; }
    std::uint32_t used() const { return used_; }
    std::uint32_t capacity() const { return capacity_; }

private:
    std::uint32_t growthMode_;
    std::uint32_t initialSize_;
    std::uint32_t used_ = 0;
    std::uint32_t capacity_ = 0;
    unsigned char* bytes_ = nullptr;
};

} // namespace kxdrv

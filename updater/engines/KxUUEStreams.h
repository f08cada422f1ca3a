#pragma once
// The update library's element streams over memory: the input streams the archive and the
// images are read from (as stored, or with every element byte-reversed so that big-endian
// numbers arrive in host order) and the big-endian output stream archives are written to.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KxUUE {

class InStream {
public:
    virtual ~InStream() = default;
    // Whole elements moved (at most count), or -1 when an element is asked for and less than
    // one (or an element of size 0) remains.
    virtual std::int64_t read(void* destination, std::size_t elementSize, std::size_t count) = 0;
    // Stored elements of another width: wider ones keep their low-order bytes, narrower ones
    // are zero-extended. The elements read, or the first negative result.
    virtual std::int64_t readConverted(void* destination, std::size_t destinationSize, std::size_t storedSize,
                                       std::size_t count);
    // Bytes not read yet.
    virtual std::uint64_t remaining() const = 0;
};

class MemoryInStream : public InStream {
public:
    MemoryInStream(const void* data, std::size_t size);
    std::int64_t read(void* destination, std::size_t elementSize, std::size_t count) override;
    std::uint64_t remaining() const override { return m_size - m_position; }

private:
    std::size_t m_position = 0;
    const std::uint8_t* m_data;
    std::size_t m_size;
};

class PlatformMemoryInStream : public MemoryInStream {
public:
    using MemoryInStream::MemoryInStream;
    std::int64_t read(void* destination, std::size_t elementSize, std::size_t count) override;
};

using InStreamGlue = PlatformMemoryInStream;

class OutStream {
public:
    virtual ~OutStream() = default;
    virtual void write(const void* source, std::size_t elementSize, std::size_t count) = 0;
};

// Every element written byte-reversed, big-endian for numbers held in host order.
class MemoryOutStream : public OutStream {
public:
    void write(const void* source, std::size_t elementSize, std::size_t count) override;
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace KxUUE

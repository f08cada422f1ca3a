#pragma once
// The growable byte array of the programs: file contents, JSON text, msgpack packets, preset blobs
// and audio data pass through it.

#include <cstdint>

class KxBuffer {
public:
    // Growth steps of the storage.
    enum GrowMode : std::int32_t {
        GrowDoubling = 0,
        GrowBy1024 = 1,
        GrowExact = 2, // any value other than 0 and 1 grows to exactly the size asked for
    };

    KxBuffer();
    // Copies count bytes; a null pointer or a count of 0 gives an empty buffer.
    KxBuffer(const void* bytes, std::uint32_t count);
    // Throw eKxExceptionNoMemory when the storage cannot be allocated. A copy is always writable;
    // an assigned buffer keeps its own read-only flag.
    KxBuffer(const KxBuffer& other);
    KxBuffer& operator=(const KxBuffer& other);
    virtual ~KxBuffer();

    bool append(const void* bytes, std::uint32_t count);
    // Grows the storage to at least size bytes by the growth mode; added bytes are zero.
    bool reserve(std::uint32_t size);
    // Growing zero-fills; shrinking keeps the bytes and the storage.
    bool setLength(std::uint32_t size);
    // Back to a zeroed storage of the initial capacity and length 0, even when read-only.
    bool reset();
    // As reset, refused when read-only.
    bool clear();

    // Null while the length is 0.
    std::uint8_t* data();
    const std::uint8_t* data() const;
    // As data, and marks the buffer read-only while the caller writes through the pointer.
    std::uint8_t* lockedData();

    // Holds the length bytes at storage as its contents and capacity without owning them (a
    // decoded document's pool keeps them while the buffer's object lives there); the first growth
    // or reset moves it to storage of its own. Anything held before is freed.
    void holdBorrowed(std::uint8_t* storage, std::uint32_t length);

    std::uint32_t length() const { return m_length; }
    std::uint32_t capacity() const { return m_capacity; }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    std::int32_t growMode() const { return m_growMode; }
    void setGrowMode(std::int32_t mode) { m_growMode = mode; }
    std::int32_t initialCapacity() const { return m_initialCapacity; }
    void setInitialCapacity(std::int32_t size) { m_initialCapacity = size; }

private:
    void copyFrom(const KxBuffer& other);
    void freeStorage();

    bool m_readOnly = false;
    // m_data is held, not owned: never freed or reallocated here.
    bool m_borrowed = false;
    std::int32_t m_growMode = GrowDoubling;
    std::int32_t m_initialCapacity = 256;
    std::uint8_t* m_data = nullptr;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_length = 0;
};

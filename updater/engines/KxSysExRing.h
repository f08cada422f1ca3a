#pragma once
// The ring that reassembles system-exclusive messages from the bytes of the MIDI input: complete
// messages (F0 .. F7) stay until they are read; an aborted message leaves no trace. A message that
// would overwrite bytes not yet read, or is longer than the ring, is dropped whole: what is unread
// stays as it was.

#include <cstdint>
#include <vector>

class KxSysExRing {
public:
    explicit KxSysExRing(std::int32_t capacity);
    KxSysExRing(const KxSysExRing&) = delete;
    KxSysExRing& operator=(const KxSysExRing&) = delete;

    // False when a message had to be dropped for want of room. The starts of the messages
    // completed by these bytes go to the list when there is one.
    bool add(const std::uint8_t* bytes, std::int32_t length, std::vector<std::int32_t>* completed);
    // The length of the message at the position (0 when none is complete there); at most length
    // bytes of it are copied.
    std::int32_t read(std::int32_t position, std::uint8_t* buffer, std::int32_t length) const;
    // Nothing stored and nothing unread: the read position moves to the write position.
    void reset();

    std::int32_t capacity() const { return m_capacity; }
    std::int32_t readPosition() const { return m_readPosition; }
    // Moves the read position over a message read, wrapping at the capacity.
    void advanceRead(std::int32_t count);

private:
    void advance(std::int32_t& position) const;

    std::vector<std::uint8_t> m_bytes;
    std::int32_t m_capacity;
    std::int32_t m_writePosition = 0;
    std::int32_t m_messageStart = -1;
    std::int32_t m_readPosition = 0;
};

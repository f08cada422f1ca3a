/*
 * Keeps a read position, a write position and the start of the message being gathered, -1 when
 * there is none. add stores the bytes of an open message straight into the ring and discards them
 * by moving the write position back to that start; read stops there, so a half-received message is
 * not handed out. Nothing here locks, so threads sharing a ring must do so themselves.
 */
#include "updater/engines/KxSysExRing.h"

KxSysExRing::KxSysExRing(std::int32_t capacity)
    : m_bytes(static_cast<std::size_t>(capacity > 0 ? capacity : 1)),
      m_capacity(capacity > 0 ? capacity : 1) {}

void KxSysExRing::advance(std::int32_t& position) const {
    if (++position >= m_capacity) {
        position = 0;
    }
}

bool KxSysExRing::add(const std::uint8_t* bytes, std::int32_t length, std::vector<std::int32_t>* completed) {
    if (completed != nullptr) {
        completed->clear();
    }
    if (bytes == nullptr) {
        return true;
    }
    bool kept = true;
    for (std::int32_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        if (b >= 0x80 && b != 0xF0 && b != 0xF7) {
            if (m_messageStart >= 0) {
                m_writePosition = m_messageStart;
                m_messageStart = -1;
            }
            continue;
        }
        if (b == 0xF0) {
            if (m_messageStart >= 0) {
                m_writePosition = m_messageStart;
            }
            m_messageStart = m_writePosition;
        } else if (m_messageStart < 0) {
            // Skips bytes outside a message, which includes the rest of one that was dropped or
            // aborted halfway.
            continue;
        }
        // With capacity 8 and nothing unread, 7 bytes fit; the eighth brings the write position
        // back onto the read position.
        m_bytes[static_cast<std::size_t>(m_writePosition)] = b;
        advance(m_writePosition);
        // Reaching the read position means the next byte would overwrite unread bytes (or, with
        // everything read, that the message fills the ring): the message goes, the rest stays.
        if (m_writePosition == m_readPosition) {
            m_writePosition = m_messageStart;
            m_messageStart = -1;
            kept = false;
        } else if (b == 0xF7) {
            if (completed != nullptr) {
                completed->push_back(m_messageStart);
            }
            m_messageStart = -1;
        }
    }
    return kept;
}

std::int32_t KxSysExRing::read(std::int32_t position, std::uint8_t* buffer, std::int32_t length) const {
    if (buffer == nullptr || position < 0 || position >= m_capacity) {
        return 0;
    }
    std::int32_t count = 0;
    std::int32_t at = position;
    while (at != m_writePosition && at != m_messageStart) {
        const std::uint8_t b = m_bytes[static_cast<std::size_t>(at)];
        if (count < length) {
            buffer[count] = b;
        }
        // Counts on past length, so the caller learns the full size even when the buffer got less.
        ++count;
        advance(at);
        if (b == 0xF7) {
            break;
        }
    }
    return count;
}

void KxSysExRing::reset() {
    m_writePosition = 0;
    m_messageStart = -1;
    m_readPosition = 0;
}

// count must be what read returned, as it is not checked against the write position. With capacity
// 65536, position 65530 plus 10 wraps to 4.
void KxSysExRing::advanceRead(std::int32_t count) {
    m_readPosition += count;
    while (m_readPosition >= m_capacity) {
        m_readPosition -= m_capacity;
    }
}

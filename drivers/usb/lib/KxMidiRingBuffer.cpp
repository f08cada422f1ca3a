/*
 * Stores MIDI bytes in a ring and hands them on by the byte or by the message. Write and TakeByte
 * keep the count of stored status bytes in step with the contents, and MessageLength uses that
 * count to tell whether a message of open length can have ended. The ring's lock covers both
 * contents and count; a true locked argument means the caller already holds it.
 */
#include "drivers/usb/lib/KxMidiRingBuffer.h"

namespace {

bool isStatus(UCHAR byte) {
    return (byte & 0x80) != 0;
}

} // namespace

// The caller holds the lock and has checked that a byte is stored.
UCHAR KxMidiRingBuffer::TakeByte() {
    const UCHAR byte = m_buffer[m_read];
    Consume(1);
    if (isStatus(byte)) {
        --m_statusCount;
    }
    return byte;
}

ULONG KxMidiRingBuffer::Write(ULONG length, const void* source) {
    if (!m_allocated || source == nullptr || length == 0) {
        return 0;
    }
    Lock();
    // All or nothing, and strictly less: when FreeSpace answers 8, 7 bytes go in and 8 are
    // refused.
    const bool fits = length < FreeSpace(true);
    if (fits) {
        const auto* bytes = static_cast<const UCHAR*>(source);
        for (ULONG i = 0; i < length; ++i) {
            m_buffer[m_write] = bytes[i];
            m_write = (m_write + 1) & m_mask;
            if (isStatus(bytes[i])) {
                ++m_statusCount;
            }
        }
        SetCount(m_count + length);
    }
    Unlock();
    return fits ? length : 0;
}

ULONG KxMidiRingBuffer::Read(ULONG length, void* destination) {
    if (!m_allocated || destination == nullptr) {
        return 0;
    }
    Lock();
    auto* bytes = static_cast<UCHAR*>(destination);
    ULONG read = 0;
    while (read < length && m_count > 0) {
        bytes[read++] = TakeByte();
    }
    Unlock();
    return read;
}

ULONG KxMidiRingBuffer::Peek(ULONG length, void* destination) {
    if (!m_allocated || destination == nullptr) {
        return 0;
    }
    Lock();
    const ULONG n = length < m_count ? length : m_count;
    CopyOut(0, n, destination);
    Unlock();
    return n;
}

void KxMidiRingBuffer::Clear(bool locked) {
    if (!locked) {
        Lock();
    }
    KxRingBuffer::Clear(true);
    m_statusCount = 0;
    if (!locked) {
        Unlock();
    }
}

UCHAR KxMidiRingBuffer::PeekFirstByte() {
    if (!m_allocated) {
        return 0;
    }
    Lock();
    const UCHAR byte = m_buffer[m_read];
    Unlock();
    return byte;
}

void KxMidiRingBuffer::SkipToStatus() {
    if (!m_allocated) {
        return;
    }
    Lock();
    // Only data bytes are dropped, so the status count stays right without TakeByte.
    while (m_count > 0 && !isStatus(m_buffer[m_read])) {
        Consume(1);
    }
    Unlock();
}

ULONG KxMidiRingBuffer::MessageLength(UCHAR status, bool locked) {
    if (!isStatus(status)) {
        return 0;
    }
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2) {
        return 3;
    }
    if (status < 0xE0 || status == 0xF1 || status == 0xF3) {
        return 2;
    }
    if (status != 0xF0 && status != 0xF4 && status != 0xF5 && status != 0xFD) {
        return 1;
    }
    if (!m_allocated) {
        return 0;
    }
    if (!locked) {
        Lock();
    }
    ULONG length = 0;
    // Two are needed: the status at the read position and the one that ends the message. F0 01 02
    // F7 gives 4, the F7 included; F0 01 90 gives 2, as 90 starts the next message.
    if (m_statusCount >= 2) {
        for (ULONG i = 1; i < m_count; ++i) {
            const UCHAR byte = m_buffer[(m_read + i) & m_mask];
            if (isStatus(byte)) {
                length = byte == 0xF7 ? i + 1 : i;
                break;
            }
        }
    }
    if (!locked) {
        Unlock();
    }
    return length;
}

ULONG KxMidiRingBuffer::ReadMessage(KxRingBuffer* sink) {
    if (!m_allocated || sink == nullptr) {
        return 0;
    }
    Lock();
    ULONG handed = 0;
    if (m_count > 0) {
        const UCHAR first = m_buffer[m_read];
        if (!isStatus(first)) {
            // Drops everything stored, later status bytes included; SkipToStatus is the call that
            // keeps them.
            Clear(true);
        } else {
            const ULONG length = MessageLength(first, true);
            if (length != 0 && m_count >= length) {
                UCHAR byte = TakeByte();
                handed += sink->Write(1, &byte);
                // A status byte within the expected length cuts the message short: 90 3C 91 hands
                // on 90 3C and leaves 91 to begin the next. Bytes leave this ring whatever the
                // sink's Write answers.
                for (ULONG i = 1; i < length && !isStatus(m_buffer[m_read]); ++i) {
                    byte = TakeByte();
                    handed += sink->Write(1, &byte);
                }
            }
        }
    }
    Unlock();
    return handed;
}

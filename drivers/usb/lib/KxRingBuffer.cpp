/*
 * Keeps bytes in a circular buffer described by a read index, a write index and a count. The
 * public reads and writes check their arguments, take the lock and then work through CopyOut,
 * CopyIn and Consume. Those helpers neither lock nor check, so the caller must hold the lock and
 * have compared the length with the count or the free space. The record methods decode a length at
 * the read position first and act only when enough bytes are stored.
 */
#include "drivers/usb/lib/KxRingBuffer.h"

#include <cstring>

KxRingBuffer::~KxRingBuffer() {
    if (m_allocated) {
        KxFreeObject(m_buffer);
    }
}

bool KxRingBuffer::Allocate(ULONG size) {
    if (m_allocated) {
        return false;
    }
    // The lock is made once and kept, so a call after a failed buffer allocation goes straight on
    // to the buffer.
    if (!m_lockReady) {
        if (!m_lock.Initialize()) {
            return false;
        }
        m_lockReady = true;
    }
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 3000 & 2999 is
    // not. Zero would pass that test, hence its own check.
    if (size != 0 && (size & (size - 1)) == 0) {
        m_buffer = static_cast<UCHAR*>(KxAllocateObject(size));
        if (m_buffer != nullptr) {
            m_capacity = size;
            m_mask = size - 1;
            SetCount(0);
            m_read = m_write = 0;
            m_allocated = true;
        }
    }
    return true;
}

void KxRingBuffer::CopyOut(ULONG offset, ULONG length, void* destination) const {
    const ULONG start = (m_read + offset) & m_mask;
    // The part up to the buffer's end comes first, the rest from its start: with capacity 16,
    // start 12 and length 8, 4 bytes come from index 12 and 4 from index 0. Without a wrap the
    // second copy has length 0.
    const ULONG first = length < m_capacity - start ? length : m_capacity - start;
    std::memcpy(destination, m_buffer + start, first);
    std::memcpy(static_cast<UCHAR*>(destination) + first, m_buffer, length - first);
}

void KxRingBuffer::CopyIn(ULONG length, const void* source) {
    const ULONG first = length < m_capacity - m_write ? length : m_capacity - m_write;
    std::memcpy(m_buffer + m_write, source, first);
    std::memcpy(m_buffer, static_cast<const UCHAR*>(source) + first, length - first);
    SetCount(m_count + length);
    m_write = (m_write + length) & m_mask;
}

void KxRingBuffer::Consume(ULONG length) {
    SetCount(m_count - length);
    m_read = (m_read + length) & m_mask;
}

ULONG KxRingBuffer::Write(ULONG length, const void* source) {
    if (!m_allocated || source == nullptr || length == 0) {
        return 0;
    }
    Lock();
    // Passes true because the lock is already held here; false would acquire it a second time.
    const bool fits = length < FreeSpace(true);
    if (fits) {
        CopyIn(length, source);
    }
    Unlock();
    return fits ? length : 0;
}

ULONG KxRingBuffer::Read(ULONG length, void* destination) {
    if (!m_allocated || destination == nullptr || length == 0) {
        return 0;
    }
    Lock();
    const bool stored = m_count >= length;
    if (stored) {
        CopyOut(0, length, destination);
        Consume(length);
    }
    Unlock();
    return stored ? length : 0;
}

ULONG KxRingBuffer::Peek(ULONG length, void* destination) {
    if (!m_allocated || destination == nullptr || length == 0) {
        return 0;
    }
    Lock();
    const bool stored = m_count >= length;
    if (stored) {
        CopyOut(0, length, destination);
    }
    Unlock();
    return stored ? length : 0;
}

// The flag says that the caller already holds the lock, not that the method should take it.
ULONG KxRingBuffer::FreeSpace(bool locked) {
    if (!m_allocated) {
        return 0;
    }
    if (!locked) {
        Lock();
    }
    const ULONG free = m_capacity - m_count;
    if (!locked) {
        Unlock();
    }
    return free;
}

void KxRingBuffer::Clear(bool locked) {
    if (!locked) {
        Lock();
    }
    SetCount(0);
    m_read = m_write = 0;
    if (!locked) {
        Unlock();
    }
}

ULONG KxRingBuffer::ReadLengthPrefixed(KxRingBuffer* sink) {
    if (!m_allocated || sink == nullptr) {
        return 0;
    }
    Lock();
    ULONG n = 0;
    if (m_count > 4) {
        UCHAR header[4];
        CopyOut(0, 4, header);
        n = header[0];
        // The record stays stored until the sink can take all of it: a refused write would
        // otherwise lose the record.
        if (m_count < 4 + n || (n > 0 && n >= sink->FreeSpace(false))) {
            n = 0;
        } else {
            // Moves the read index to the data first, since the split below is measured from
            // m_read.
            Consume(4);
            // Wrapped data goes over in two writes. The room check covers both: if n is below the
            // free space, n - first is below what the first write leaves.
            const ULONG first = n < m_capacity - m_read ? n : m_capacity - m_read;
            sink->Write(first, m_buffer + m_read);
            if (n > first) {
                sink->Write(n - first, m_buffer);
            }
            Consume(n);
        }
    }
    Unlock();
    return n;
}

void KxRingBuffer::SkipWordRecord() {
    if (!m_allocated) {
        return;
    }
    Lock();
    if (m_count >= 2) {
        UCHAR field[2];
        CopyOut(0, 2, field);
        // The little-endian field counts 4-byte units after the first four bytes: 3 gives 4 + 12 =
        // 16 bytes to drop.
        const ULONG size = 4 + 4 * ULONG(field[0] | field[1] << 8);
        // A record not yet wholly stored stays, so that the count never goes below zero.
        if (size <= m_count) {
            Consume(size);
        }
    }
    Unlock();
}

bool KxRingBuffer::PeekPackedMessageSize(ULONG* size) {
    if (!m_allocated) {
        return false;
    }
    Lock();
    bool whole = false;
    if (m_count > 7) {
        UCHAR field[2];
        CopyOut(0, 2, field);
        // A length field of 20 gives 28, reported only once 28 bytes are stored; otherwise *size
        // is left untouched.
        const ULONG total = ULONG(field[0] | field[1] << 8) + 8;
        whole = total <= m_count;
        if (whole) {
            *size = total;
        }
    }
    Unlock();
    return whole;
}

/*
 * Copies a stream out of scattered buffers, keeping its place between calls so that each Read
 * resumes where the last ended.
 */
#include "drivers/usb/lib/KxGatherReader.h"

#include <cstring>

ULONG KxGatherReader::Read(void* destination, ULONG n) {
    const ULONG wanted = n < m_remaining ? n : m_remaining;
    auto* out = static_cast<UCHAR*>(destination);
    ULONG copied = 0;
    while (copied < wanted) {
        // Skips used-up and empty descriptors, and only while bytes are wanted, so the array is
        // not overrun if the lengths add up to at least the initial byte count.
        if (m_offset >= m_descriptor->length) {
            ++m_descriptor;
            m_offset = 0;
            continue;
        }
        ULONG piece = m_descriptor->length - m_offset;
        if (piece > wanted - copied) {
            piece = wanted - copied;
        }
        std::memcpy(out + copied, m_descriptor->address + m_offset, piece);
        copied += piece;
        m_offset += piece;
    }
    m_remaining -= copied;
    return copied;
}

/*
 * Reads and writes the bytes of the KxBuffer base as a file with one current position. read, write
 * and seek move that position, and a write past the end first grows the buffer through setLength.
 * Each file operation here records its outcome in m_lastError, so lastError describes the latest
 * one only.
 */
#include "foundation/KxMemoryFile.h"

#include "foundation/internal/KxMemorySeek.h"

#include <cstring>

KxErr KxMemoryFile::open(bool readOnly, bool /*create*/, bool truncate) {
    if (!readOnly && truncate) {
        setLength(0);
    }
    m_position = 0;
    m_lastError = KxERRSUCCESS;
    return KxERRSUCCESS;
}

KxErr KxMemoryFile::close() {
    m_lastError = KxERRSUCCESS;
    return KxERRSUCCESS;
}

std::uint32_t KxMemoryFile::read(void* destination, std::uint32_t count) {
    m_lastError = KxERRSUCCESS;
    std::uint32_t size = KxMemoryReadSize(m_position, KxBuffer::length(), count);
    // Checked before the pointer, so a null destination is an error only when there are bytes to
    // copy.
    if (size == 0) {
        return 0;
    }
    if (destination == nullptr) {
        m_lastError = KxERRFAIL;
        return 0;
    }
    std::memcpy(destination, KxBuffer::data() + m_position, size);
    m_position += size;
    return size;
}

std::uint32_t KxMemoryFile::write(const void* source, std::uint32_t count) {
    m_lastError = KxERRSUCCESS;
    if (count == 0) {
        return 0;
    }
    if (source == nullptr) {
        m_lastError = KxERRFAIL;
        return 0;
    }
    // Added in 64 bits so that the sum cannot wrap: 4294967290 + 10 gives 4294967300, which is
    // above UINT32_MAX and is refused.
    const std::uint64_t end = std::uint64_t(m_position) + count;
    if (end > KxBuffer::length()) {
        if (end > UINT32_MAX || !setLength(std::uint32_t(end))) {
            m_lastError = KxERR_MEMORY_FILE_CANNOT_GROW;
            return 0;
        }
    }
    std::memmove(KxBuffer::data() + m_position, source, count);
    m_position += count;
    return count;
}

// Returns the position before the move; tell gives the new one.
std::int64_t KxMemoryFile::seek(std::int64_t offset, int origin) {
    m_lastError = KxERRSUCCESS;
    std::int64_t previous = m_position;
    m_position = KxMemorySeekTarget(m_position, KxBuffer::length(), offset, origin);
    return previous;
}

std::int64_t KxMemoryFile::tell() {
    m_lastError = KxERRSUCCESS;
    return m_position;
}

std::int64_t KxMemoryFile::length() {
    m_lastError = KxERRSUCCESS;
    return KxBuffer::length();
}

bool KxMemoryFile::setEndOfFile() {
    // The position never passes the length through the file, but the buffer can be cut directly.
    if (m_position > UINT32_MAX || !setLength(std::uint32_t(m_position))) {
        m_lastError = KxERR_FILE_WRITE_FAULT;
        return false;
    }
    m_lastError = KxERRSUCCESS;
    return true;
}

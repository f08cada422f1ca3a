/*
 * Serves a fixed block of bytes through the file interface without taking a copy of it. Reads copy
 * from the current position and advance it, seek moves it, and write and setEndOfFile are refused
 * with an error, so the bytes and the size stay as constructed.
 */
#include "foundation/KxMemoryFileStatic.h"

#include "foundation/internal/KxMemorySeek.h"

#include <cstring>

// A null block gets size 0 whatever size was passed, so (null, 100) has length 0.
KxMemoryFileStatic::KxMemoryFileStatic(const void* bytes, std::uint32_t size)
    : m_bytes(static_cast<const std::uint8_t*>(bytes)), m_size(bytes == nullptr ? 0 : size) {}

// A refused open returns before the position is touched.
KxErr KxMemoryFileStatic::open(bool readOnly, bool /*create*/, bool /*truncate*/) {
    if (!readOnly) {
        return KxERR_FILE_ACCESS_DENIED;
    }
    m_position = 0;
    m_lastError = KxERRSUCCESS;
    return KxERRSUCCESS;
}

KxErr KxMemoryFileStatic::close() {
    m_lastError = KxERRSUCCESS;
    return KxERRSUCCESS;
}

std::uint32_t KxMemoryFileStatic::read(void* destination, std::uint32_t count) {
    m_lastError = KxERRSUCCESS;
    std::uint32_t size = KxMemoryReadSize(m_position, m_size, count);
    if (size == 0) {
        return 0;
    }
    if (destination == nullptr) {
        m_lastError = KxERRFAIL;
        return 0;
    }
    std::memcpy(destination, m_bytes + m_position, size);
    m_position += size;
    return size;
}

std::uint32_t KxMemoryFileStatic::write(const void* /*source*/, std::uint32_t /*count*/) {
    m_lastError = KxERR_FILE_ACCESS_DENIED;
    return 0;
}

// The result is the old position, not the one reached.
std::int64_t KxMemoryFileStatic::seek(std::int64_t offset, int origin) {
    m_lastError = KxERRSUCCESS;
    std::int64_t previous = m_position;
    m_position = KxMemorySeekTarget(m_position, m_size, offset, origin);
    return previous;
}

std::int64_t KxMemoryFileStatic::tell() {
    m_lastError = KxERRSUCCESS;
    return m_position;
}

std::int64_t KxMemoryFileStatic::length() {
    m_lastError = KxERRSUCCESS;
    return m_size;
}

bool KxMemoryFileStatic::setEndOfFile() {
    m_lastError = KxERR_FILE_ACCESS_DENIED;
    return false;
}

#include "foundation/KxMemoryFile.h"

#include "foundation/internal/KxMemorySeek.h"

#include <cstring>

KxErr KxMemoryFile::open(bool readOnly, bool /*create*/, bool truncate) {
    if (!readOnly && truncate) {
        setLength(0);
    }
    position_ = 0;
    lastError_ = KxERRSUCCESS;
    return KxERRSUCCESS;
}

KxErr KxMemoryFile::close() {
    lastError_ = KxERRSUCCESS;
    return KxERRSUCCESS;
}

std::uint32_t KxMemoryFile::read(void* destination, std::uint32_t count) {
    lastError_ = KxERRSUCCESS;
    std::uint32_t size = KxMemoryReadSize(position_, KxBuffer::length(), count);
    if (size == 0) {
        return 0;
    }
    if (destination == nullptr) {
        lastError_ = KxERRFAIL;
        return 0;
    }
    std::memcpy(destination, KxBuffer::data() + position_, size);
    position_ += size;
    return size;
}

std::uint32_t KxMemoryFile::write(const void* source, std::uint32_t count) {
    lastError_ = KxERRSUCCESS;
    if (count == 0) {
        return 0;
    }
    if (source == nullptr) {
        lastError_ = KxERRFAIL;
        return 0;
    }
    const std::uint64_t end = std::uint64_t(position_) + count;
    if (end > KxBuffer::length()) {
        if (end > UINT32_MAX || !setLength(std::uint32_t(end))) {
            lastError_ = KxERR_MEMORY_FILE_CANNOT_GROW;
            return 0;
        }
    }
    std::memmove(KxBuffer::data() + position_, source, count);
    position_ += count;
    return count;
}

std::int64_t KxMemoryFile::seek(std::int64_t offset, int origin) {
    lastError_ = KxERRSUCCESS;
    std::int64_t previous = position_;
    position_ = KxMemorySeekTarget(position_, KxBuffer::length(), offset, origin);
    return previous;
}

std::int64_t KxMemoryFile::tell() {
    lastError_ = KxERRSUCCESS;
    return position_;
}

std::int64_t KxMemoryFile::length() {
    lastError_ = KxERRSUCCESS;
    return KxBuffer::length();
}

bool KxMemoryFile::setEndOfFile() {
    // The position never passes the length through the file, but the buffer can be cut directly.
    if (position_ > UINT32_MAX || !setLength(std::uint32_t(position_))) {
        lastError_ = KxERR_FILE_WRITE_FAULT;
        return false;
    }
    lastError_ = KxERRSUCCESS;
    return true;
}

#include "foundation/KxMemoryFileStatic.h"

#include "foundation/internal/KxMemorySeek.h"

#include <cstring>

KxMemoryFileStatic::KxMemoryFileStatic(const void* bytes, std::uint32_t size)
    : bytes_(static_cast<const std::uint8_t*>(bytes)), size_(bytes == nullptr ? 0 : size) {}

KxErr KxMemoryFileStatic::open(bool readOnly, bool /*create*/, bool /*truncate*/) {
    if (!readOnly) {
        return KxERR_FILE_ACCESS_DENIED;
    }
    position_ = 0;
    lastError_ = KxERRSUCCESS;
    return KxERRSUCCESS;
}

KxErr KxMemoryFileStatic::close() {
    lastError_ = KxERRSUCCESS;
    return KxERRSUCCESS;
}

std::uint32_t KxMemoryFileStatic::read(void* destination, std::uint32_t count) {
    lastError_ = KxERRSUCCESS;
    std::uint32_t size = KxMemoryReadSize(position_, size_, count);
    if (size == 0) {
        return 0;
    }
    if (destination == nullptr) {
        lastError_ = KxERRFAIL;
        return 0;
    }
    std::memcpy(destination, bytes_ + position_, size);
    position_ += size;
    return size;
}

std::uint32_t KxMemoryFileStatic::write(const void* /*source*/, std::uint32_t /*count*/) {
    lastError_ = KxERR_FILE_ACCESS_DENIED;
    return 0;
}

std::int64_t KxMemoryFileStatic::seek(std::int64_t offset, int origin) {
    lastError_ = KxERRSUCCESS;
    std::int64_t previous = position_;
    position_ = KxMemorySeekTarget(position_, size_, offset, origin);
    return previous;
}

std::int64_t KxMemoryFileStatic::tell() {
    lastError_ = KxERRSUCCESS;
    return position_;
}

std::int64_t KxMemoryFileStatic::length() {
    lastError_ = KxERRSUCCESS;
    return size_;
}

bool KxMemoryFileStatic::setEndOfFile() {
    lastError_ = KxERR_FILE_ACCESS_DENIED;
    return false;
}

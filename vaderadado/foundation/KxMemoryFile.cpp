/*
 * Serves file operations from a growing byte buffer, with a position that read, write and seek
 * move. A call to open or loadFromFile has to come first; until then reads and writes return 0 and
 * set the last error, while subFile works on the buffer directly. The buffer's used count and
 * m_fileSize must stay equal, because appended bytes land at the used count while reads are
 * bounded by m_fileSize.
 */
#include "vaderadado/foundation/KxMemoryFile.h"

#include "vaderadado/foundation/KxFile.h"

#include <cstring>

namespace kxdrv {

namespace {

constexpr std::int64_t kLargest = 0xFFFFFFFF;

} // namespace

KxMemoryFile::KxMemoryFile() : KxExpandingBuffer(1024, GrowBy1024) {}

// The offset and create arguments have no effect here. Without truncate the earlier contents
// remain, and the position goes back to 0.
KxResult KxMemoryFile::open(bool readOnly, std::uint64_t, bool, bool truncate) {
    if (m_isOpen) {
        return KX_E_FILE_ALREADY_OPEN;
    }
    if (truncate) {
        shrinkTo(0);
        m_fileSize = 0;
    }
    m_readOnly = readOnly;
    m_isOpen = true;
    m_position = 0;
    return KX_OK;
}

KxResult KxMemoryFile::loadFromFile(const char* path, bool readOnly) {
    if (m_isOpen) {
        return KX_E_FILE_ALREADY_OPEN;
    }
    KxFile file(path);
    KxResult result = file.open(readOnly, 0, false, false);
    if (kxFailed(result)) {
        return result;
    }
    std::uint64_t bytes = 0;
    result = file.size(&bytes);
    if (kxFailed(result)) {
        return result;
    }
    // The buffer counts in 32 bits, so the size is checked before the cast could cut it.
    if (bytes > static_cast<std::uint64_t>(kLargest)) {
        return KX_E_TOO_LARGE;
    }
    const auto count = static_cast<std::uint32_t>(bytes);
    if (!setUsed(count)) {
        return KX_E_OUT_OF_MEMORY;
    }
    if (count != 0 && file.read(this->bytes(), count) != count) {
        // Nothing half-loaded stays behind.
        shrinkTo(0);
        m_fileSize = 0;
        return KX_E_FILE_READ_FAULT;
    }
    file.close();
    m_fileSize = count;
    m_position = 0;
    m_readOnly = readOnly;
    m_isOpen = true;
    return KX_OK;
}

// Succeeds on a closed file too. The bytes and m_fileSize stay for the next open.
KxResult KxMemoryFile::close() {
    m_isOpen = false;
    m_position = 0;
    return KX_OK;
}

std::uint32_t KxMemoryFile::read(void* buffer, std::uint32_t bytes) {
    if (!m_isOpen) {
        m_lastError = KX_E_FILE_NOT_OPEN;
        return 0;
    }
    if (bytes == 0) {
        m_lastError = KX_OK;
        return 0;
    }
    if (m_position >= m_fileSize) {
        m_lastError = KX_E_FILE_EOF;
        return 0;
    }
    // With 10 bytes in the file and the position at 8, a request for 5 copies 2, returns 2 and
    // sets the end-of-file error. A short read therefore still delivers data.
    const std::int64_t left = m_fileSize - m_position;
    const auto count = static_cast<std::uint32_t>(left < bytes ? left : bytes);
    std::memcpy(buffer, this->bytes() + m_position, count);
    m_position += count;
    m_lastError = count == bytes ? KX_OK : KX_E_FILE_EOF;
    return count;
}

std::uint32_t KxMemoryFile::write(const void* buffer, std::uint32_t bytes) {
    if (!m_isOpen) {
        m_lastError = KX_E_FILE_NOT_OPEN;
        return 0;
    }
    if (m_readOnly) {
        m_lastError = KX_E_FILE_ACCESS;
        return 0;
    }
    // A write exactly at the end appends; one beyond it is refused, since it would leave a gap.
    if (m_position > m_fileSize) {
        m_lastError = KX_E_FILE_EOF;
        return 0;
    }
    // The data is split into a part that overwrites and a part that extends. With size 10 and
    // position 8, writing 5 bytes replaces 2, appends 3 and gives size 13.
    const std::int64_t inPlaceRoom = m_fileSize - m_position;
    const auto inPlace = static_cast<std::uint32_t>(inPlaceRoom < bytes ? inPlaceRoom : bytes);
    const std::uint32_t appended = bytes - inPlace;
    // Room for the appended part first, so a failed growth changes nothing.
    if (appended != 0 && (appended > 0xFFFFFFFFu - used() || !reserve(used() + appended))) {
        m_lastError = KX_E_OUT_OF_MEMORY;
        return 0;
    }
    if (inPlace != 0) {
        std::memcpy(this->bytes() + m_position, buffer, inPlace);
    }
    if (appended != 0) {
        append(static_cast<const unsigned char*>(buffer) + inPlace, appended);
    }
    m_position += bytes;
    if (appended != 0) {
        m_fileSize = m_position;
    }
    m_lastError = KX_OK;
    return bytes;
}

KxResult KxMemoryFile::seek(std::int64_t offset, std::uint32_t origin) {
    if (!m_isOpen) {
        return KX_E_FILE_NOT_OPEN;
    }
    std::int64_t target = 0;
    if (origin == FromStart) {
        target = offset;
    } else if (origin == FromCurrent) {
        // The position is not negative, so only a positive offset can overflow the sum.
        if ((offset > 0 && m_position > INT64_MAX - offset)) {
            return KX_E_FILE_SEEK;
        }
        target = m_position + offset;
    } else {
        return KX_E_FILE_SEEK;
    }
    if (target < 0 || target > kLargest) {
        return KX_E_FILE_SEEK;
    }
    m_position = target;
    return KX_OK;
}

KxResult KxMemoryFile::tell(std::uint64_t* outPosition) {
    if (!m_isOpen) {
        *outPosition = 0;
        return KX_E_FILE_NOT_OPEN;
    }
    *outPosition = static_cast<std::uint64_t>(m_position);
    return KX_OK;
}

KxResult KxMemoryFile::size(std::uint64_t* outSize) {
    if (!m_isOpen) {
        *outSize = 0;
        return KX_E_FILE_NOT_OPEN;
    }
    *outSize = static_cast<std::uint64_t>(m_fileSize);
    return KX_OK;
}

// Makes the file end at the current position, which itself does not move.
KxResult KxMemoryFile::truncate() {
    if (!m_isOpen) {
        return KX_E_FILE_NOT_OPEN;
    }
    if (m_readOnly) {
        return KX_E_FILE_ACCESS;
    }
    if (m_position <= m_fileSize) {
        if (m_position > kLargest) {
            return KX_E_TOO_LARGE;
        }
        shrinkTo(static_cast<std::uint32_t>(m_position));
    } else {
        const std::int64_t gap = m_position - m_fileSize;
        if (gap > kLargest || m_position > kLargest) {
            return KX_E_TOO_LARGE;
        }
        // With size 10 and position 16, bytes 10 to 15 are cleared. The old used count has to be
        // taken before setUsed changes it.
        const std::uint32_t start = used();
        if (!setUsed(static_cast<std::uint32_t>(m_position))) {
            return KX_E_OUT_OF_MEMORY;
        }
        std::memset(this->bytes() + start, 0, static_cast<std::uint32_t>(m_position) - start);
    }
    m_fileSize = m_position;
    return KX_OK;
}

// Returns an independent copy, allocated with new, that the caller has to release. A length of -1,
// 0 or more than is left takes everything from offset on; an offset equal to the used count gives
// an empty file.
IKxFile* KxMemoryFile::subFile(std::int64_t offset, std::int64_t length) {
    if (offset < 0 || offset > static_cast<std::int64_t>(used())) {
        return nullptr;
    }
    const std::int64_t available = static_cast<std::int64_t>(used()) - offset;
    const std::int64_t count = (length == -1 || length == 0 || length > available) ? available : length;
    auto* copy = new KxMemoryFile;
    copy->open(false, 0, false, true);
    if (count > 0 && this->bytes() != nullptr) {
        copy->write(this->bytes() + offset, static_cast<std::uint32_t>(count));
    }
    // The copy is handed over closed; opening it with truncate would discard the bytes.
    copy->close();
    return copy;
}

// A file in memory has no path, so the text is emptied and the answer is false.
bool KxMemoryFile::path(KxStringEx& outPath) {
    outPath.assign("");
    return false;
}

} // namespace kxdrv

/*
 * Writes nested chunks to a caller's file, each an identifier, a 32-bit size and data.
 * beginContainer writes a size of 0 and pushes the start offset on a stack; endContainer pops it
 * and goes back to fill in the size, so the calls must pair up, innermost first. Writing goes
 * through writeBytes and seeking through seekTo, which turn file failures into error codes.
 */
#include "edlib/KxEdLibIFFWriter.h"

#include <cstdint>

KxEdLibIFFWriter::KxEdLibIFFWriter(IKxFile* file, bool bigEndianSizes, bool padBytes)
    : m_file(file), m_bigEndianSizes(bigEndianSizes), m_padBytes(padBytes) {}

KxEdLibIFFWriter::~KxEdLibIFFWriter() = default;

KxErr KxEdLibIFFWriter::writeBytes(const void* bytes, std::uint32_t length) {
    if (m_file->write(bytes, length) == length) {
        return KxERRSUCCESS;
    }
    // A short write counts as a failure even when the file reports no error of its own.
    return m_file->lastError() < 0 ? m_file->lastError() : KxERR_FILE_WRITE_FAULT;
}

KxErr KxEdLibIFFWriter::seekTo(std::int64_t position) {
    const std::int64_t previous = m_file->seek(position, IKxFile::SeekBegin);
    if (m_file->lastError() < 0) {
        return m_file->lastError();
    }
    return previous < 0 ? KxERR_FILE_SEEK : KxERRSUCCESS;
}

KxErr KxEdLibIFFWriter::writeId(std::uint32_t identifier) {
    // Shifting fixes the byte order on any machine: 0x464F524D is written as 46 4F 52 4D, the text
    // FORM.
    const std::uint8_t bytes[4] = {std::uint8_t(identifier >> 24), std::uint8_t(identifier >> 16),
                                   std::uint8_t(identifier >> 8), std::uint8_t(identifier)};
    return writeBytes(bytes, sizeof bytes);
}

KxErr KxEdLibIFFWriter::writeSize(std::uint32_t size) {
    if (m_bigEndianSizes) {
        return writeId(size);
    }
    const std::uint8_t bytes[4] = {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                                   std::uint8_t(size >> 24)};
    return writeBytes(bytes, sizeof bytes);
}

KxErr KxEdLibIFFWriter::beginContainer(std::uint32_t identifier, std::uint32_t formType) {
    const std::int64_t start = m_file->tell();
    if (m_file->lastError() < 0) {
        return m_file->lastError();
    }
    if (start < 0) {
        return KxERR_FILE_SEEK;
    }
    KxErr result = writeId(identifier);
    if (result >= 0) {
        result = writeSize(0);
    }
    if (result >= 0) {
        result = writeId(formType);
    }
    // Pushed only once the whole header is out, so a failed header opens no container.
    if (result >= 0 && !m_containers.push(start)) {
        result = KxERR_FILE_NO_MEMORY;
    }
    return result;
}

KxErr KxEdLibIFFWriter::endContainer() {
    const long long* top = m_containers.top();
    const std::int64_t here = m_file->tell();
    if (m_file->lastError() < 0) {
        return m_file->lastError();
    }
    if (here < 0) {
        return KxERR_FILE_SEEK;
    }
    // Without an open container there is no size to patch; patching offset 4 of the file would
    // overwrite data that belongs to someone else.
    if (top == nullptr || here - *top - 8 < 0 || here - *top - 8 > std::int64_t(UINT32_MAX)) {
        return KxERR_FILE_WRITE_FAULT;
    }
    long long start = 0;
    // Popped before patching, so the container is closed even if the patch fails.
    m_containers.pop(start);
    // The 8 bytes of identifier and size do not count, but the form type does: begun at 100 and
    // ended at 120 gives 12.
    const std::uint32_t size = std::uint32_t(here - start - 8);
    KxErr result = seekTo(start + 4);
    if (result >= 0) {
        result = writeSize(size);
    }
    // Returns to the end even after a failed patch, so that later writes do not land inside the
    // container.
    const KxErr back = seekTo(here);
    if (result >= 0 && back >= 0 && m_padBytes && size % 2 != 0) {
        const std::uint8_t pad = 0;
        return writeBytes(&pad, 1);
    }
    return result < 0 ? result : back;
}

KxErr KxEdLibIFFWriter::writeChunk(std::uint32_t identifier, const void* data, std::uint32_t length) {
    KxErr result = writeId(identifier);
    if (result >= 0) {
        result = writeSize(length);
    }
    // With length 0, data is not touched and may be null.
    if (result >= 0 && length > 0) {
        result = writeBytes(data, length);
    }
    if (result >= 0 && m_padBytes && length % 2 != 0) {
        const std::uint8_t pad = 0;
        result = writeBytes(&pad, 1);
    }
    return result;
}

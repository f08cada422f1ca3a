/*
 * Walks chunk files by moving the position of a borrowed file and keeping a stack of the open
 * containers. descend pushes a container's range and ascend pops it, and in between the innermost
 * range limits every read made through readBytes. The public operations note their start position
 * and seek back to it when a later step fails. Chunk headers go through readHeader, and the steps
 * over odd-sized data share skipPadByte.
 */
#include "edlib/KxEdLibIFFReader.h"

#include <cstdint>

namespace {

// Stands in for a container's end while no container is open.
constexpr std::int64_t kNoLimit = INT64_MAX;

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[3]) << 24 | std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[1]) << 8 |
           std::uint32_t(bytes[0]);
}

void setOut(std::uint32_t* out, std::uint32_t value) {
    if (out != nullptr) {
        *out = value;
    }
}

} // namespace

bool KxEdLibIsContainerChunk(std::uint32_t identifier) {
    return identifier == KxEdLibChunkId("FORM") || identifier == KxEdLibChunkId("LIST") ||
           identifier == KxEdLibChunkId("RIFF");
}

KxEdLibIFFReader::KxEdLibIFFReader(IKxFile* file, bool bigEndianSizes, bool padBytes)
    : m_file(file), m_bigEndianSizes(bigEndianSizes), m_padBytes(padBytes) {}

KxEdLibIFFReader::~KxEdLibIFFReader() = default;

// Compares bytes 0-3 and 8-11 of the file. The size between them is ignored, so the test works for
// either byte order. A file shorter than 12 bytes does not match.
bool KxEdLibIFFReader::isFileOfType(IKxFile* file, std::uint32_t identifier, std::uint32_t formType) {
    std::uint8_t header[12];
    file->seek(0, IKxFile::SeekBegin);
    const std::uint32_t got = file->read(header, sizeof header);
    file->seek(0, IKxFile::SeekBegin);
    return got == sizeof header && bigEndian32(header) == identifier && bigEndian32(header + 8) == formType;
}

std::int64_t KxEdLibIFFReader::position(KxErr& result) {
    const std::int64_t at = m_file->tell();
    // The file's own error comes first. A negative position without one becomes KxERR_FILE_SEEK,
    // so callers need to test only the result.
    result = m_file->lastError() < 0 ? m_file->lastError() : (at < 0 ? KxERR_FILE_SEEK : KxERRSUCCESS);
    return at;
}

KxErr KxEdLibIFFReader::seekTo(std::int64_t target) {
    const std::int64_t previous = m_file->seek(target, IKxFile::SeekBegin);
    if (m_file->lastError() < 0) {
        return m_file->lastError();
    }
    return previous < 0 ? KxERR_FILE_SEEK : KxERRSUCCESS;
}

// Looks at up to four bytes after the data to decide whether the first is padding. With 00 64 61
// 74 it moves on by one byte, while with 64 61 74 61 ("data") it stays, because an identifier
// starts there.
KxErr KxEdLibIFFReader::skipPadByte() {
    KxErr result;
    const std::int64_t here = position(result);
    if (result < 0) {
        return result;
    }
    const CONTINFO* container = m_containers.top();
    const std::int64_t limit = container != nullptr ? container->end : kNoLimit;
    if (here >= limit) {
        return KxERRSUCCESS; // an unpadded last chunk: its container ends with the data
    }
    std::uint8_t next[4] = {};
    // The look ahead stops at the container's end, so bytes of the following chunk outside it are
    // not mistaken for an identifier. With fewer than four bytes left, the next byte counts as
    // padding.
    const std::uint32_t wanted = limit - here < 4 ? std::uint32_t(limit - here) : 4;
    const std::uint32_t got = m_file->read(next, wanted);
    bool identifierFollows = got == 4;
    for (std::uint32_t i = 0; i < got; ++i) {
        identifierFollows = identifierFollows && next[i] >= 0x20 && next[i] <= 0x7E;
    }
    // At the end of the file there is no byte to skip. Both returns seek explicitly because the
    // read has moved the position.
    if (got == 0 || (next[0] != 0 && identifierFollows)) {
        return seekTo(here);
    }
    return seekTo(here + 1);
}

KxErr KxEdLibIFFReader::readBytes(void* buffer, std::uint32_t length) {
    KxErr result;
    const std::int64_t start = position(result);
    if (result < 0) {
        return result;
    }
    const CONTINFO* container = m_containers.top();
    const std::int64_t limit = container != nullptr ? container->end : kNoLimit;
    // Compares with the room left instead of adding length to start. The first test keeps the
    // subtraction from going negative.
    if (start > limit || length > limit - start) {
        return KxERR_IFF_END_OF_CONTAINER;
    }
    // An empty read succeeds without touching the buffer, which may then be null.
    if (length == 0) {
        return KxERRSUCCESS;
    }
    if (m_file->read(buffer, length) == length) {
        return KxERRSUCCESS;
    }
    // The error is taken before seeking back, so the seek cannot replace it.
    result = m_file->lastError() < 0 ? m_file->lastError() : KxERR_FILE_READ_FAULT;
    seekTo(start);
    return result;
}

KxErr KxEdLibIFFReader::readHeader(std::uint32_t* identifier, std::uint32_t* size) {
    std::uint8_t header[8];
    const KxErr result = readBytes(header, sizeof header);
    if (result < 0) {
        return result;
    }
    // Identifiers are read first character highest in both formats, and only the size follows
    // m_bigEndianSizes. The size bytes 24 00 00 00 mean 36 when it is false.
    setOut(identifier, bigEndian32(header));
    setOut(size, m_bigEndianSizes ? bigEndian32(header + 4) : littleEndian32(header + 4));
    return KxERRSUCCESS;
}

KxErr KxEdLibIFFReader::peekChunk(std::uint32_t* identifier, std::uint32_t* size, std::uint32_t* formType) {
    // Cleared first and filled only at the very end, so a failure in between leaves zeros.
    setOut(identifier, 0);
    setOut(size, 0);
    setOut(formType, 0);
    KxErr result;
    const std::int64_t start = position(result);
    if (result < 0) {
        return result;
    }
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    std::uint32_t form = 0;
    result = readHeader(&id, &length);
    if (result >= 0 && KxEdLibIsContainerChunk(id)) {
        std::uint8_t bytes[4];
        result = readBytes(bytes, sizeof bytes);
        form = bigEndian32(bytes);
    }
    // Seeks back whether or not the reads worked. A read error takes precedence over an error of
    // this seek.
    const KxErr seekResult = seekTo(start);
    if (result >= 0) {
        result = seekResult;
    }
    if (result < 0) {
        return result;
    }
    setOut(identifier, id);
    setOut(size, length);
    setOut(formType, form);
    return KxERRSUCCESS;
}

KxErr KxEdLibIFFReader::readChunk(std::uint32_t* identifier, std::uint32_t* size, void* buffer,
                                  std::uint32_t bufferSize) {
    KxErr result;
    const std::int64_t start = position(result);
    if (result < 0) {
        return result;
    }
    std::uint32_t length = 0;
    result = readHeader(identifier, &length);
    if (result < 0) {
        return result;
    }
    setOut(size, length);
    // The size has already been handed out, so a caller can allocate that much and call again from
    // the same position.
    if (bufferSize < length) {
        result = KxERR_IFF_BUFFER_TOO_SMALL;
    } else {
        result = readBytes(buffer, length);
    }
    // Must follow the read of the data, since skipPadByte judges from the current position.
    if (result >= 0 && m_padBytes && length % 2 != 0) {
        result = skipPadByte();
    }
    if (result < 0) {
        seekTo(start);
    }
    return result;
}

// Steps over a chunk by its size without reading the data. With pad bytes on, a chunk at 100 with
// size 5 ends at 113, and a pad byte there moves the position to 114.
KxErr KxEdLibIFFReader::skipChunk() {
    KxErr result;
    const std::int64_t start = position(result);
    if (result < 0) {
        return result;
    }
    std::uint32_t length = 0;
    result = readHeader(nullptr, &length);
    if (result < 0) {
        return result;
    }
    result = seekTo(start + 8 + length);
    if (result >= 0 && m_padBytes && length % 2 != 0) {
        result = skipPadByte();
    }
    if (result < 0) {
        seekTo(start);
    }
    return result;
}

KxErr KxEdLibIFFReader::descend() {
    KxErr result;
    const std::int64_t start = position(result);
    if (result < 0) {
        return result;
    }
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    result = readHeader(&id, &length);
    if (result < 0) {
        return result;
    }
    const CONTINFO* outer = m_containers.top();
    // The size does not count the 8 header bytes: a container at 0 with size 36 ends at 44, and
    // its first chunk starts at 12, after the form type.
    const CONTINFO inner{start, start + 8 + std::int64_t(length)};
    // A container must hold its form type and must lie inside the one around it, or a walk
    // could read the outer container's neighbours as its own chunks.
    if (!KxEdLibIsContainerChunk(id) || length < 4) {
        result = KxERR_FILE_READ_FAULT;
    } else if (outer != nullptr && inner.end > outer->end) {
        result = KxERR_IFF_END_OF_CONTAINER;
    } else {
        // The push comes last, so the stack stays unchanged when the seek fails.
        result = seekTo(start + 12);
        if (result >= 0 && !m_containers.push(inner)) {
            result = KxERR_FILE_NO_MEMORY;
        }
    }
    if (result < 0) {
        seekTo(start);
    }
    return result;
}

KxErr KxEdLibIFFReader::descendInto(std::uint32_t identifier, std::uint32_t formType) {
    std::uint32_t id = 0;
    std::uint32_t form = 0;
    // peekChunk restores the position, so a mismatch returns with nothing moved, and descend can
    // read the header again.
    const KxErr result = peekChunk(&id, nullptr, &form);
    if (result < 0) {
        return result;
    }
    if (id != identifier || form != formType) {
        return KxERR_IFF_WRONG_CHUNK;
    }
    return descend();
}

KxErr KxEdLibIFFReader::ascend(bool skip) {
    CONTINFO container;
    // Popped before skipChunk runs, so that the header and pad byte are judged against the outer
    // container's end and not this one's.
    if (!m_containers.pop(container)) {
        return KxERR_FILE_READ_FAULT;
    }
    const KxErr result = seekTo(container.start);
    if (result < 0 || !skip) {
        return result;
    }
    // Skipping from the header gives the same end wherever the walk inside the container stopped,
    // and it handles the container's own pad byte.
    return skipChunk();
}

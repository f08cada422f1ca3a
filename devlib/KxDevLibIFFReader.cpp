/*
 * Reads chunks through the editor library's reader and translates two of its result codes into the
 * updater's own. The plain calls forward to m_reader, while the two reads by identifier combine
 * several of them and move the shared file back themselves when a step fails.
 */
#include "devlib/KxDevLibIFFReader.h"

namespace {

// Other codes, success included, pass through unchanged.
KxErr updaterCode(KxErr result) {
    switch (result) {
    case KxERR_IFF_WRONG_CHUNK:
        return KxERR_DEVLIB_IFF_WRONG_CHUNK;
    case KxERR_IFF_END_OF_CONTAINER:
        return KxERR_DEVLIB_IFF_END_OF_CONTAINER;
    default:
        return result;
    }
}

} // namespace

KxDevLibIFFReader::KxDevLibIFFReader(IKxFile* file, bool bigEndianSizes)
    : m_file(file), m_reader(file, bigEndianSizes) {}

KxDevLibIFFReader::~KxDevLibIFFReader() = default;

KxErr KxDevLibIFFReader::peekChunk(std::uint32_t* identifier, std::uint32_t* size, std::uint32_t* formType) {
    return updaterCode(m_reader.peekChunk(identifier, size, formType));
}

KxErr KxDevLibIFFReader::readChunk(std::uint32_t* identifier, std::uint32_t* size, void* buffer,
                                   std::uint32_t bufferSize) {
    return updaterCode(m_reader.readChunk(identifier, size, buffer, bufferSize));
}

KxErr KxDevLibIFFReader::skipChunk() {
    return updaterCode(m_reader.skipChunk());
}

KxErr KxDevLibIFFReader::descend() {
    return updaterCode(m_reader.descend());
}

KxErr KxDevLibIFFReader::descendInto(std::uint32_t identifier, std::uint32_t formType) {
    return updaterCode(m_reader.descendInto(identifier, formType));
}

KxErr KxDevLibIFFReader::readHeader(std::uint32_t* identifier, std::uint32_t* size) {
    return updaterCode(m_reader.readHeader(identifier, size));
}

KxErr KxDevLibIFFReader::readBytes(void* buffer, std::uint32_t length) {
    return updaterCode(m_reader.readBytes(buffer, length));
}

// Negative results are failures. The result of the seek is not looked at, so the caller sees the
// error that came first.
KxErr KxDevLibIFFReader::restoreAfter(std::int64_t start, KxErr result) {
    if (result < 0) {
        m_file->seek(start, IKxFile::SeekBegin);
    }
    return result;
}

KxErr KxDevLibIFFReader::readChunkExpect(std::uint32_t identifier, void* buffer, std::uint32_t size) {
    const std::int64_t start = m_file->tell();
    if (m_file->lastError() < 0) {
        return m_file->lastError();
    }
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    KxErr result = readHeader(&id, &length);
    if (result < 0) {
        return result;
    }
    // On a wrong identifier or size the buffer stays untouched. A chunk that is shorter than
    // expected gives the same code as one that is longer.
    if (id != identifier) {
        result = KxERR_DEVLIB_IFF_WRONG_CHUNK;
    } else if (length != size) {
        result = KxERR_IFF_BUFFER_TOO_SMALL;
    } else {
        result = readBytes(buffer, size);
    }
    return restoreAfter(start, result);
}

KxErr KxDevLibIFFReader::findChunk(std::uint32_t identifier) {
    const std::int64_t start = m_file->tell();
    if (m_file->lastError() < 0) {
        return m_file->lastError();
    }
    for (;;) {
        std::uint32_t id = 0;
        // The skip comes before the first comparison, so a chunk already standing here is not
        // matched. Repeated calls therefore step through several chunks with the same identifier.
        KxErr result = skipChunk();
        if (result >= 0) {
            result = peekChunk(&id, nullptr, nullptr);
        }
        // Running out of chunks is reported as "not found"; other errors, such as a failed read,
        // keep their own code.
        if (result == KxERR_DEVLIB_IFF_END_OF_CONTAINER) {
            result = KxERR_DEVLIB_IFF_WRONG_CHUNK;
        }
        if (result < 0) {
            return restoreAfter(start, result);
        }
        if (id == identifier) {
            return KxERRSUCCESS;
        }
    }
}

#pragma once
// The chunk reader of the updater's firmware archives: the editor library's reader with the
// updater's own result codes, no way back out of a container, and two reads by identifier.
// Between calls the file stands at a chunk boundary; a failing call leaves it where it was.

#include "edlib/KxEdLibIFFReader.h"
#include "foundation/IKxFile.h"
#include "foundation/KxErr.h"

#include <cstdint>

constexpr KxErr KxERR_DEVLIB_IFF_WRONG_CHUNK = -10000;
constexpr KxErr KxERR_DEVLIB_IFF_END_OF_CONTAINER = -10001;

class KxDevLibIFFReader {
public:
    // bigEndianSizes: true for IFF sizes, false for RIFF sizes. The file is not owned.
    KxDevLibIFFReader(IKxFile* file, bool bigEndianSizes);
    virtual ~KxDevLibIFFReader();
    KxDevLibIFFReader(const KxDevLibIFFReader&) = delete;
    KxDevLibIFFReader& operator=(const KxDevLibIFFReader&) = delete;

    KxErr peekChunk(std::uint32_t* identifier, std::uint32_t* size, std::uint32_t* formType);
    KxErr readChunk(std::uint32_t* identifier, std::uint32_t* size, void* buffer, std::uint32_t bufferSize);
    KxErr skipChunk();
    KxErr descend();
    // -10000 when the chunk here is not that container.
    KxErr descendInto(std::uint32_t identifier, std::uint32_t formType);
    // -10001 for a read that would pass the end of the innermost container.
    KxErr readHeader(std::uint32_t* identifier, std::uint32_t* size);
    KxErr readBytes(void* buffer, std::uint32_t length);

    // The chunk here, of exactly that identifier (else -10000) and size (else -2).
    KxErr readChunkExpect(std::uint32_t identifier, void* buffer, std::uint32_t size);
    // Skips the chunk here, then further chunks until one with the identifier stands here;
    // -10000 when the container ends first.
    KxErr findChunk(std::uint32_t identifier);

private:
    KxErr restoreAfter(std::int64_t start, KxErr result);

    IKxFile* m_file;
    KxEdLibIFFReader m_reader;
};

#pragma once
// Writes files of chunks as KxEdLibIFFReader reads them. A container's size is patched in when
// it is ended, so the file must allow seeking back. By default no pad byte follows odd-sized
// chunks; with pad bytes on, a 0 byte follows each odd-sized chunk and container, counted in the
// size of the container around it, not in the chunk's own. One thread at a time, together with
// its file.

#include "foundation/IKxFile.h"
#include "foundation/KxErr.h"
#include "foundation/KxStack.h"

#include <cstdint>

class KxEdLibIFFWriter {
public:
    // bigEndianSizes: true for IFF/AIFF, false for RIFF/WAV. The file is not owned.
    KxEdLibIFFWriter(IKxFile* file, bool bigEndianSizes, bool padBytes = false);
    virtual ~KxEdLibIFFWriter();
    KxEdLibIFFWriter(const KxEdLibIFFWriter&) = delete;
    KxEdLibIFFWriter& operator=(const KxEdLibIFFWriter&) = delete;

    // Writes the identifier, a size of 0 and the form type, and opens the container.
    KxErr beginContainer(std::uint32_t identifier, std::uint32_t formType);
    // Writes the innermost open container's size, counted up to the current position, which
    // stays. -406 with nothing written when no container is open or the size passes 32 bits.
    KxErr endContainer();
    KxErr writeChunk(std::uint32_t identifier, const void* data, std::uint32_t length);
    KxErr writeId(std::uint32_t identifier);
    KxErr writeSize(std::uint32_t size);

private:
    KxErr writeBytes(const void* bytes, std::uint32_t length);
    KxErr seekTo(std::int64_t position);

    IKxFile* m_file;
    bool m_bigEndianSizes;
    bool m_padBytes;
    KxStack<long long> m_containers;
};

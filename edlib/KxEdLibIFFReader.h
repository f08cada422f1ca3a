#pragma once
// Reads files of chunks (a four-character identifier, a 32-bit size, the data) as IFF and RIFF
// lay them out, inside containers ("FORM", "LIST", "RIFF") that hold a form type and further
// chunks. Between calls the file stands at a chunk boundary; a failing call leaves it where it
// was. One thread at a time, together with its file.
//
// By default the next chunk follows directly after the data, also after an odd size. With pad
// bytes on, the byte after an odd-sized chunk is taken as its pad byte, as RIFF and IFF lay it
// out, except where an earlier unpadded file shows: when that byte is not 0 and a chunk
// identifier (four characters 0x20-0x7E) starts at it, the next chunk starts there.

#include "foundation/IKxFile.h"
#include "foundation/KxErr.h"
#include "foundation/KxStack.h"

#include <cstdint>

// A four-character identifier as the number the chunk files hold: first character highest.
constexpr std::uint32_t KxEdLibChunkId(const char (&text)[5]) {
    return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
           std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]));
}

// "FORM", "LIST" and "RIFF" hold a form type and further chunks.
bool KxEdLibIsContainerChunk(std::uint32_t identifier);

constexpr KxErr KxERR_IFF_WRONG_CHUNK = -8400;
constexpr KxErr KxERR_IFF_END_OF_CONTAINER = -8401;
constexpr KxErr KxERR_IFF_BUFFER_TOO_SMALL = -2;

class KxEdLibIFFReader {
public:
    struct CONTINFO {
        std::int64_t start; // position of the container's identifier
        std::int64_t end;   // position just past the container
    };

    // bigEndianSizes: true for IFF/AIFF, false for RIFF/WAV. The file is not owned.
    KxEdLibIFFReader(IKxFile* file, bool bigEndianSizes, bool padBytes = false);
    virtual ~KxEdLibIFFReader();
    KxEdLibIFFReader(const KxEdLibIFFReader&) = delete;
    KxEdLibIFFReader& operator=(const KxEdLibIFFReader&) = delete;

    // Whether the file begins with that identifier and form type; the file is left at 0.
    static bool isFileOfType(IKxFile* file, std::uint32_t identifier, std::uint32_t formType);

    // The header of the chunk here (and a container's form type, else 0); the position stays.
    // Any out pointer may be null; on failure the outs are 0.
    KxErr peekChunk(std::uint32_t* identifier, std::uint32_t* size, std::uint32_t* formType);
    // The header and the whole data; -2 when the buffer is smaller than the data. The
    // identifier and size are given whenever the header could be read.
    KxErr readChunk(std::uint32_t* identifier, std::uint32_t* size, void* buffer, std::uint32_t bufferSize);
    KxErr skipChunk();
    // Into the container here, to its first chunk; -405 when the chunk is not a container.
    KxErr descend();
    // As descend when the chunk here has that identifier and form type, else -8400.
    KxErr descendInto(std::uint32_t identifier, std::uint32_t formType);
    // Back to the innermost container's header, or past the container with skip set; -405 when
    // no container is open.
    KxErr ascend(bool skip);

    // Reads within the innermost container only: -8401 for a read that would pass its end.
    // Either every byte is read or the position stays.
    KxErr readHeader(std::uint32_t* identifier, std::uint32_t* size);
    KxErr readBytes(void* buffer, std::uint32_t length);

private:
    // The position, or the file's error in result.
    std::int64_t position(KxErr& result);
    KxErr seekTo(std::int64_t position);
    // From the end of an odd-sized chunk's data past its pad byte, when it has one.
    KxErr skipPadByte();

    IKxFile* m_file;
    bool m_bigEndianSizes;
    bool m_padBytes;
    KxStack<CONTINFO> m_containers;
};

// Walks arbitrary bytes as a chunk file in both byte orders, the way the sound-file readers do,
// and checks that failing calls leave the position where it was and that the walk ends.
#include "edlib/KxEdLibIFFReader.h"
#include "foundation/KxMemoryFileStatic.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Visits the chunks of one level and calls itself for containers. It stops at a failed peek,
// descend, read or skip, when the position no longer advances, or after 256 chunks.
void walk(KxEdLibIFFReader& reader, KxMemoryFileStatic& file, int depth) {
    std::uint8_t buffer[64];
    for (int steps = 0; steps < 256; ++steps) {
        const std::int64_t before = file.tell();
        std::uint32_t id = 0;
        std::uint32_t size = 0;
        std::uint32_t form = 0;
        if (reader.peekChunk(&id, &size, &form) < 0) {
            check(file.tell() == before && id == 0 && size == 0 && form == 0);
            return;
        }
        check(file.tell() == before);
        // A container met at depth 8 is handled as a plain chunk, which bounds the recursion.
        if (KxEdLibIsContainerChunk(id) && depth < 8) {
            if (reader.descend() < 0) {
                check(file.tell() == before);
                return;
            }
            // The id, size and form type take 4 bytes each, so a container at 100 has its first
            // child at 112.
            check(file.tell() == before + 12);
            walk(reader, file, depth + 1);
            // A failed ascend passes only with the file back at the container's start, and the
            // progress check below then ends this level.
            check(reader.ascend(true) >= 0 || file.tell() == before);
        } else if (size <= sizeof buffer) {
            if (reader.readChunk(&id, &size, buffer, sizeof buffer) < 0) {
                check(file.tell() == before);
                return;
            }
            // Header plus data, with no pad byte counted: a chunk of size 5 at 100 ends at 113.
            check(file.tell() == before + 8 + size);
        } else {
            // The refused read must not move, because skipChunk needs to start from the same
            // header.
            check(reader.readChunk(&id, &size, buffer, sizeof buffer) == KxERR_IFF_BUFFER_TOO_SMALL);
            check(file.tell() == before);
            if (reader.skipChunk() < 0) {
                check(file.tell() == before);
                return;
            }
        }
        if (file.tell() <= before) {
            return; // the file ended inside the skipped chunk
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    for (bool bigEndian : {false, true}) {
        KxMemoryFileStatic file(data, std::uint32_t(size));
        // Only the position matters here: the walk has to start at 0.
        KxEdLibIFFReader::isFileOfType(&file, KxEdLibChunkId("RIFF"), KxEdLibChunkId("WAVE"));
        check(file.tell() == 0);
        KxEdLibIFFReader reader(&file, bigEndian);
        walk(reader, file, 0);
        // Each descend in the walk was followed by an ascend, so one more must fail.
        check(reader.ascend(false) == KxERR_FILE_READ_FAULT);
    }
    return 0;
}

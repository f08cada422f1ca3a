// Loads arbitrary bytes as an image archive: it loads or throws the library's exception, every
// image holds exactly its words, and what it writes loads back to the same archive.
#include "updater/engines/KxUUEException.h"
#include "updater/engines/KxUUEImageArchive.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KxUUE::ImageArchive archive;
    KxUUE::PlatformMemoryInStream in(data, size);
    try {
        archive.read(in);
    } catch (const KxUUE::Exception&) {
        return 0;
    }
    for (const auto& node : archive.nodes) {
        for (const auto& image : node->images) {
            check(image->data.size() == std::uint64_t(image->wordSize) * image->wordCount);
        }
    }
    // What was written loads again and writes the same bytes.
    KxUUE::MemoryOutStream out;
    archive.write(out);
    KxUUE::ImageArchive again;
    KxUUE::PlatformMemoryInStream back(out.bytes().data(), out.bytes().size());
    again.read(back);
    KxUUE::MemoryOutStream second;
    again.write(second);
    check(second.bytes() == out.bytes() && back.remaining() == 0);
    return 0;
}

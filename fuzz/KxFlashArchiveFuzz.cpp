// Reads arbitrary bytes as a flash archive with all four readers; whatever they give back must
// lie inside what they said.
#include "updater/engines/KxGenericUpdateEngine.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Reads each byte so that a sanitizer can catch an image shorter than its stated size. The
// volatile sum keeps the loop from being optimised away, and size 0 never touches the pointer.
void touch(const std::uint8_t* image, std::uint32_t size) {
    volatile std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        sum = std::uint8_t(sum + image[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    const auto length = std::uint32_t(size);
    KxGenericUpdateEngine engine(0);
    FlashArchiveHeader header{};
    KxArray<DataInfo> descriptors;
    std::uint8_t* image = nullptr;
    std::uint32_t imageSize = 0;

    const KxErr all = engine.readFlashArchive(data, length, &header, &descriptors, &image, &imageSize);
    // Failure must leave no image and a size of 0, while success must give a non-null image.
    check(all < 0 ? image == nullptr && imageSize == 0 : image != nullptr);
    touch(image, imageSize);
    KxGenericUpdateEngine::freeImage(image);

    FlashArchiveHeader head{};
    // These results are ignored, so readImageData also runs with a header that readHeader refused.
    engine.readHeader(data, length, &head);
    engine.readChunkHeaders(data, length, &descriptors);
    engine.readImageData(data, length, &head, &image, &imageSize);
    touch(image, imageSize);
    KxGenericUpdateEngine::freeImage(image);
    return 0;
}

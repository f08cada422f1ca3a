// Runs an update of a small archive against a device whose replies are arbitrary bytes: the
// update ends with a result or one of the library's exceptions, never a crash or a hang.
#include "updater/engines/KxUUEException.h"
#include "updater/engines/KxUUEUpdateEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Borrows the input and moves position forward through it; position never passes size, so the
// subtraction in readReply cannot wrap.
struct Replies {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

// Gives what is left when that is less than asked, then fails: with 5 bytes left and 8 wanted it
// returns 5, and the next call returns -1.
std::int32_t readReply(void* context, void* buffer, std::uint32_t length) {
    auto* replies = static_cast<Replies*>(context);
    const std::size_t n = std::min<std::size_t>(length, replies->size - replies->position);
    if (n == 0) {
        return -1;
    }
    std::memcpy(buffer, replies->data + replies->position, n);
    replies->position += n;
    return std::int32_t(n);
}

// Reports each request as fully written without looking at it, so the replies do not depend on
// what was sent.
std::int32_t takeRequest(void*, const void*, std::uint32_t length) {
    return std::int32_t(length);
}

std::int32_t flushNothing(void*, std::int32_t) {
    return 0;
}

const KxUUE::IoStreamFunctions kFunctions = {&readReply, &takeRequest, nullptr, &flushNothing};

// Both nodes hold the same two images. Word sizes of 1 and 2 with 40 words each give 40 and 80
// bytes, and data must match that product.
KxUUE::ImageArchive makeArchive() {
    KxUUE::ImageArchive archive;
    for (int n = 0; n < 2; ++n) {
        auto node = std::make_unique<KxUUE::ImageArchive::Node>();
        for (std::uint32_t id = 0; id < 2; ++id) {
            auto image = std::make_unique<KxUUE::ImageArchive::Image>();
            image->id = id;
            image->version = 0x00010000;
            image->wordSize = id + 1;
            image->wordCount = 40;
            image->data.assign(image->wordSize * image->wordCount, std::uint8_t(0x5A + id));
            node->images.push_back(std::move(image));
        }
        archive.nodes.push_back(std::move(node));
    }
    return archive;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once and const, so the runs share it and only the replies differ.
    static const KxUUE::ImageArchive archive = makeArchive();
    Replies replies{data, size, 0};
    const KxUUE::IoStream stream{&kFunctions, &replies};
    KxUUE::UpdateOptions options{};
    options.allowDowngrade = 1;
    // Smaller than either image, and 40 is not a multiple of it.
    options.maxChunkBytes = 16;
    try {
        KxUUE::update(archive, &stream, options, nullptr);
    } catch (const KxUUE::UUEResultEx&) {
    } catch (const KxUUE::Exception&) {
    }
    return 0;
}

/*
 * Holds the lazily made file-system object and a separate atomic use count; the count does not
 * control the object's lifetime.
 */
#include "vaderadado/foundation/KxFileSystem.h"

#include <atomic>

namespace kxdrv {

namespace {

std::atomic<std::uint32_t> gUseCount{0};

} // namespace

KxFileSystem::KxFileSystem() : m_block(new std::uint8_t[16]()) {}

KxFileSystem* getFileSystem() {
    static std::unique_ptr<KxFileSystem> instance;
    if (!instance) {
        instance = std::make_unique<KxFileSystem>();
    }
    return instance.get();
}

void acquireFileSystem() {
    ++gUseCount;
}

void releaseFileSystem() {
    std::uint32_t count = gUseCount.load();
    // A failed exchange reloads count, so the zero test is repeated on the fresh value and the
    // counter cannot wrap below 0.
    while (count != 0 && !gUseCount.compare_exchange_weak(count, count - 1)) {
    }
}

std::uint32_t fileSystemUseCount() {
    return gUseCount.load();
}

} // namespace kxdrv

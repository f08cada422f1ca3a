#include "foundation/KxDocumentPool.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kFirstChunkBytes = 4096;
constexpr std::size_t kLargestChunkBytes = 32 * 1024;
constexpr std::size_t kAlignment = alignof(std::max_align_t);

// The teardown open on this thread, and the references dropped within it so far.
struct OpenTeardown {
    KxDocumentPool* pool;
    std::int64_t dropped;
};
thread_local OpenTeardown t_open = {nullptr, 0};

} // namespace

KxDocumentPool* KxDocumentPool::create() {
    return new (std::nothrow) KxDocumentPool;
}

KxDocumentPool::~KxDocumentPool() {
    while (m_chunks != nullptr) {
        Chunk* next = m_chunks->next;
        std::free(m_chunks);
        m_chunks = next;
    }
}

void KxDocumentPool::release() {
    if (t_open.pool == this) {
        ++t_open.dropped;
        return;
    }
    drop(1);
}

void KxDocumentPool::drop(std::int64_t references) {
    if (m_references.fetch_sub(references, std::memory_order_acq_rel) == references) {
        delete this;
    }
}

KxDocumentPool::Teardown::Teardown(KxDocumentPool* pool) : m_pool(pool), m_outermost(t_open.pool == nullptr) {
    if (m_outermost) {
        t_open = {pool, 0};
    }
}

KxDocumentPool::Teardown::~Teardown() {
    if (!m_outermost) {
        m_pool->release();
        return;
    }
    const std::int64_t dropped = t_open.dropped + 1;
    t_open = {nullptr, 0};
    m_pool->drop(dropped);
}

void KxDocumentPool::endBuilding() {
    m_building = false;
    const std::int64_t change = m_uncounted - kBuildingShare;
    m_uncounted = 0;
    if (m_references.fetch_add(change, std::memory_order_acq_rel) + change == 0) {
        delete this;
    }
}

void* KxDocumentPool::allocate(std::size_t bytes) {
    if (bytes > SIZE_MAX - kAlignment) {
        return nullptr;
    }
    bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
    if (std::size_t(m_end - m_next) < bytes && !addChunk(bytes)) {
        return nullptr;
    }
    void* storage = m_next;
    m_next += bytes;
    return storage;
}

// Each chunk twice the last, up to the largest; a larger request gets a chunk of its own size.
bool KxDocumentPool::addChunk(std::size_t bytes) {
    m_chunkBytes = m_chunkBytes == 0 ? kFirstChunkBytes
                                     : (m_chunkBytes < kLargestChunkBytes ? m_chunkBytes * 2 : m_chunkBytes);
    const std::size_t size = bytes > m_chunkBytes ? bytes : m_chunkBytes;
    if (size > SIZE_MAX - sizeof(Chunk)) {
        return false;
    }
    void* memory = std::malloc(sizeof(Chunk) + size);
    if (memory == nullptr) {
        return false;
    }
    Chunk* chunk = static_cast<Chunk*>(memory);
    chunk->next = m_chunks;
    m_chunks = chunk;
    m_next = reinterpret_cast<unsigned char*>(chunk + 1);
    m_end = m_next + size;
    return true;
}

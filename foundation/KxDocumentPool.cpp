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

// Each chunk's size sits in front of it.
struct alignas(std::max_align_t) ChunkSize {
    std::size_t bytes;
};

// Chunks of the largest size from documents gone on this thread, kept for its next documents:
// a document's storage handed back at once leaves the top of the heap free, which glibc then
// returns to the system and faults in again page by page for the next document (a decode ran
// twenty times slower in that state). At most 1 MB per thread.
constexpr int kCachedChunks = 32;
struct ChunkCache {
    void* chunks[kCachedChunks];
    int count;
    bool closed; // the thread is ending: nothing more is kept
};
thread_local ChunkCache t_cache = {{}, 0, false};

// Frees the thread's cached chunks when it ends; made by the first chunk kept.
struct ChunkCacheCloser {
    ChunkCacheCloser() = default;
    ChunkCacheCloser(const ChunkCacheCloser&) = delete;
    ChunkCacheCloser& operator=(const ChunkCacheCloser&) = delete;
    ~ChunkCacheCloser() {
        while (t_cache.count > 0) {
            std::free(t_cache.chunks[--t_cache.count]);
        }
        t_cache.closed = true;
    }
};
thread_local ChunkCacheCloser t_cacheCloser;

// Keeps a chunk of the largest size, else frees it.
void giveBack(void* memory) {
    if (static_cast<ChunkSize*>(memory)->bytes == kLargestChunkBytes && !t_cache.closed &&
        t_cache.count < kCachedChunks) {
        static_cast<void>(&t_cacheCloser);
        t_cache.chunks[t_cache.count++] = memory;
        return;
    }
    std::free(memory);
}

// A chunk of bytes with its size in front, from the cache when one of that size is there.
void* takeChunk(std::size_t headerBytes, std::size_t bytes) {
    if (bytes == kLargestChunkBytes && t_cache.count > 0) {
        return t_cache.chunks[--t_cache.count];
    }
    void* memory = std::malloc(sizeof(ChunkSize) + headerBytes + bytes);
    if (memory != nullptr) {
        static_cast<ChunkSize*>(memory)->bytes = bytes;
    }
    return memory;
}

} // namespace

KxDocumentPool* KxDocumentPool::create() {
    return new (std::nothrow) KxDocumentPool;
}

KxDocumentPool::~KxDocumentPool() {
    while (m_chunks != nullptr) {
        Chunk* next = m_chunks->next;
        giveBack(reinterpret_cast<ChunkSize*>(m_chunks) - 1);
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
    if (size > SIZE_MAX - sizeof(ChunkSize) - sizeof(Chunk)) {
        return false;
    }
    void* memory = takeChunk(sizeof(Chunk), size);
    if (memory == nullptr) {
        return false;
    }
    auto* chunk = reinterpret_cast<Chunk*>(static_cast<ChunkSize*>(memory) + 1);
    chunk->next = m_chunks;
    m_chunks = chunk;
    m_next = reinterpret_cast<unsigned char*>(chunk + 1);
    m_end = m_next + size;
    return true;
}

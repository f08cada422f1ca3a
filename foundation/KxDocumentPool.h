#pragma once
// The storage of one decoded document: a decoder takes the node blocks of the document's
// dictionaries from it in a few large chunks instead of one allocation each, and frees them all
// at once when the last dictionary holding a part of it goes. Every dictionary that took storage
// from it keeps it alive, so a subtree moved out of the document stays sound after the document
// is gone (it keeps the whole pool's storage until then); a copy takes storage of its own.
// Storage is taken by one thread, while the document is built; references may be dropped by any.

#include <atomic>
#include <cstddef>

class KxDocumentPool {
public:
    // A pool holding one reference, its creator's; null when it cannot be allocated.
    static KxDocumentPool* create();

    KxDocumentPool(const KxDocumentPool&) = delete;
    KxDocumentPool& operator=(const KxDocumentPool&) = delete;

    void retain() { m_references.fetch_add(1, std::memory_order_relaxed); }
    // The last reference frees every chunk.
    void release();

    // bytes of storage aligned for any type, valid until the last reference goes; null when no
    // chunk can be made.
    void* allocate(std::size_t bytes);

private:
    struct alignas(std::max_align_t) Chunk {
        Chunk* next;
    };

    KxDocumentPool() = default;
    ~KxDocumentPool();
    bool addChunk(std::size_t bytes);

    std::atomic<int> m_references{1};
    Chunk* m_chunks = nullptr;
    unsigned char* m_next = nullptr;
    unsigned char* m_end = nullptr;
    std::size_t m_chunkBytes = 0;
};

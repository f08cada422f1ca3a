#pragma once
// The storage of one decoded document: a decoder (msgpack, JSON) takes the node blocks and the
// dictionary, buffer and string objects of the document from it in a few large chunks instead of
// one allocation each, and frees them all at once when the last object holding a part of it goes.
// Every such object keeps it alive, so a subtree moved out of the document stays sound after the
// document is gone (it keeps the whole pool's storage until then); a copy takes storage of its
// own. Storage is taken by one thread, while the document is built; references may be dropped by
// any.

#include <atomic>
#include <cstddef>
#include <cstdint>

class KxDocumentPool {
public:
    // A pool holding one reference, its creator's, while the document is built; null when it
    // cannot be allocated.
    static KxDocumentPool* create();

    KxDocumentPool(const KxDocumentPool&) = delete;
    KxDocumentPool& operator=(const KxDocumentPool&) = delete;

    // One reference for storage taken from the pool. While the document is built these are
    // counted in plain arithmetic by the building thread and added to the shared count at once
    // when it ends: one atomic step per document instead of one per object.
    void retain() {
        if (m_building) {
            ++m_uncounted;
        } else {
            m_references.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Drops one reference taken with retain; the last reference frees every chunk. While a
    // Teardown of this pool is open on the calling thread, the drop is only counted there.
    void release();

    // Open around the destruction of one object that holds a reference to the pool: the
    // references its parts drop meanwhile on this thread go with the object's own, in one atomic
    // step when it closes, instead of one step each (a document's teardown drops hundreds). The
    // object's own reference keeps the pool alive until then. Within an open teardown a nested
    // one, of any pool, leaves the outer one in charge.
    class Teardown {
    public:
        explicit Teardown(KxDocumentPool* pool);
        // Drops the object's reference and those counted.
        ~Teardown();
        Teardown(const Teardown&) = delete;
        Teardown& operator=(const Teardown&) = delete;

    private:
        KxDocumentPool* m_pool;
        bool m_outermost;
    };
    // The document is built: the creator's reference goes and those taken meanwhile count.
    void endBuilding();

    // bytes of storage aligned for any type, valid until the last reference goes; null when no
    // chunk can be made.
    void* allocate(std::size_t bytes);

private:
    struct alignas(std::max_align_t) Chunk {
        Chunk* next;
    };

    // The creator's share of the count while building: far above the references objects can
    // drop meanwhile (each dropped one was retained first), so the count cannot reach zero
    // before the references taken are added.
    static constexpr std::int64_t kBuildingShare = std::int64_t(1) << 62;

    KxDocumentPool() = default;
    ~KxDocumentPool();
    bool addChunk(std::size_t bytes);
    void drop(std::int64_t references);

    std::atomic<std::int64_t> m_references{kBuildingShare};
    std::int64_t m_uncounted = 0;
    bool m_building = true;
    Chunk* m_chunks = nullptr;
    unsigned char* m_next = nullptr;
    unsigned char* m_end = nullptr;
    std::size_t m_chunkBytes = 0;
};

#pragma once
// The node storage of one tree: slots of one size carved from a few blocks that grow
// geometrically, with freed slots kept for reuse, so that building a tree of n entries calls the
// allocator O(log n) times instead of n. A slot holds no object of its own; the tree constructs
// and destroys its nodes in them. A decoder may have a block taken from its document's pool; the
// store then holds a reference to that pool until it frees its blocks. One thread at a time, as
// its tree.

#include "foundation/KxDocumentPool.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

class KxNodeStore {
public:
    KxNodeStore() = default;
    KxNodeStore(const KxNodeStore&) = delete;
    KxNodeStore& operator=(const KxNodeStore&) = delete;
    ~KxNodeStore() { releaseAll(); }

    // A slot of slotSize bytes (the same size on every call to one store); null when no block can
    // be made.
    void* allocate(std::size_t slotSize) {
        if (m_free != nullptr) {
            void* slot = m_free;
            m_free = *static_cast<void**>(slot);
            return slot;
        }
        if (m_next == m_end && !addBlock(slotSize, nextBlockSlots())) {
            return nullptr;
        }
        void* slot = m_next;
        m_next += slotSize;
        return slot;
    }

    // Takes back a slot whose node has been destroyed.
    void release(void* slot) {
        *static_cast<void**>(slot) = m_free;
        m_free = slot;
    }

    // Room for count more slots, in one block up to the largest block size; false when the block
    // cannot be made.
    bool reserve(std::size_t slotSize, std::size_t count) {
        if (std::size_t(m_end - m_next) >= count * slotSize) {
            return true;
        }
        return addBlock(slotSize, count);
    }

    // As reserve, the block taken from pool in one piece of exactly count slots (malloc when
    // the store already holds another pool's storage).
    bool reserve(std::size_t slotSize, std::size_t count, KxDocumentPool* pool) {
        if (pool == nullptr || (m_pool != nullptr && m_pool != pool)) {
            return reserve(slotSize, count);
        }
        if (std::size_t(m_end - m_next) >= count * slotSize) {
            return true;
        }
        if (count > (SIZE_MAX - sizeof(Block)) / slotSize) {
            return false;
        }
        void* memory = pool->allocate(sizeof(Block) + count * slotSize);
        if (memory == nullptr) {
            return false;
        }
        if (m_pool == nullptr) {
            pool->retain();
            m_pool = pool;
        }
        link(static_cast<Block*>(memory), slotSize, count, true);
        return true;
    }

    // True when every slot handed out holds a node: none has been given back since the blocks
    // were made (a slot given back and handed out again counts as held).
    bool allHeld() const { return m_free == nullptr; }

    // Calls visit(slot) on every slot handed out, block by block in memory order.
    template <typename Visit> void forEachHeld(Visit visit) const {
        for (Block* block = m_blocks; block != nullptr; block = block->next) {
            std::uint8_t* end = block == m_blocks ? m_next : block->used;
            for (std::uint8_t* slot = reinterpret_cast<std::uint8_t*>(block + 1); slot < end;
                 slot += m_slotSize) {
                visit(static_cast<void*>(slot));
            }
        }
    }

    // Frees every block; the nodes in them must have been destroyed.
    void releaseAll() {
        while (m_blocks != nullptr) {
            Block* next = m_blocks->next;
            if (!m_blocks->pooled) {
                std::free(m_blocks);
            }
            m_blocks = next;
        }
        if (m_pool != nullptr) {
            m_pool->release();
            m_pool = nullptr;
        }
        m_free = nullptr;
        m_next = nullptr;
        m_end = nullptr;
        m_slots = 0;
    }

    void swap(KxNodeStore& other) noexcept {
        std::swap(m_blocks, other.m_blocks);
        std::swap(m_free, other.m_free);
        std::swap(m_next, other.m_next);
        std::swap(m_end, other.m_end);
        std::swap(m_slots, other.m_slots);
        std::swap(m_slotSize, other.m_slotSize);
        std::swap(m_pool, other.m_pool);
    }

private:
    struct alignas(std::max_align_t) Block {
        Block* next;
        // The end of the slots handed out, once a newer block took over.
        std::uint8_t* used;
        // Part of the pool's storage, freed with it.
        bool pooled;
    };

    static constexpr std::size_t kFirstBlockSlots = 4;
    static constexpr std::size_t kLargestBlockBytes = 1000;

    // Each block as large as all before it (up to the largest block), so a growing tree makes
    // few of them.
    std::size_t nextBlockSlots() const { return m_slots < kFirstBlockSlots ? kFirstBlockSlots : m_slots; }

    bool addBlock(std::size_t slotSize, std::size_t count) {
        // Blocks stay below the size from which the allocator sorts its free lists again on
        // every request.
        const std::size_t most = (kLargestBlockBytes - sizeof(Block)) / slotSize;
        count = count < most ? count : (most > 0 ? most : 1);
        void* memory = std::malloc(sizeof(Block) + count * slotSize);
        if (memory == nullptr) {
            return false;
        }
        link(static_cast<Block*>(memory), slotSize, count, false);
        return true;
    }

    void link(Block* block, std::size_t slotSize, std::size_t count, bool pooled) {
        if (m_blocks != nullptr) {
            m_blocks->used = m_next;
        }
        block->next = m_blocks;
        block->used = nullptr;
        block->pooled = pooled;
        m_blocks = block;
        m_slotSize = slotSize;
        m_next = reinterpret_cast<std::uint8_t*>(block + 1);
        m_end = m_next + count * slotSize;
        m_slots += count;
    }

    Block* m_blocks = nullptr;
    void* m_free = nullptr;
    std::uint8_t* m_next = nullptr;
    std::uint8_t* m_end = nullptr;
    std::size_t m_slots = 0;
    std::size_t m_slotSize = 0;
    KxDocumentPool* m_pool = nullptr;
};

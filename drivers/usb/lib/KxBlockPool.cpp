/*
 * Hands out fixed-size blocks from a free list, carving a new chunk whenever the list runs dry.
 * Chunks sit on a second list solely so that Destroy can free them. One lock guards both lists and
 * the counts, but is not held while memory is allocated. Initialize must succeed before blocks can
 * be had, and Destroy must not race with other calls.
 */
#include "drivers/usb/lib/KxBlockPool.h"

#include "drivers/usb/lib/KxPoolMemory.h"

int KxBlockPool::Initialize(ULONG blockSize, ULONG blocksPerChunk) {
    m_free.Initialize();
    m_chunks.Initialize();
    // A free block begins with a link, so it must hold one, aligned.
    const ULONG link = sizeof(KxLink);
    const ULONG alignment = alignof(KxLink);
    // With a 16-byte link aligned to 8, a request for 10 becomes 16 and one for 20 becomes 24.
    m_blockSize = blockSize < link ? link : (blockSize + alignment - 1) / alignment * alignment;
    m_blocksPerChunk = blocksPerChunk < 1 ? 1 : blocksPerChunk;
    m_inUse = 0;
    m_peak = 0;
    if (KxLockHandle::Create(&m_lock) != 0) {
        return KX_ERROR_NO_MEMORY;
    }
    KxLink blocks;
    blocks.Initialize();
    KxLink* chunk = NewChunk(blocks);
    if (chunk == nullptr) {
        KxLockHandle::Destroy(m_lock);
        // The null lock marks the pool unusable: Allocate then answers null and Free does nothing.
        m_lock = nullptr;
        return KX_ERROR_NO_MEMORY;
    }
    m_chunks.PushBack(chunk);
    blocks.SpliceTo(m_free);
    return 0;
}

void KxBlockPool::Destroy() {
    // A pool never initialized has null links, which PopFront would take for a non-empty list and
    // follow.
    if (m_chunks.next != nullptr) {
        while (KxLink* chunk = m_chunks.PopFront()) {
            KxFree(chunk);
        }
        // The free blocks lay inside the chunks, so the old links now dangle, as does any block
        // still handed out.
        m_free.Initialize();
    }
    KxLockHandle::Destroy(m_lock);
    m_lock = nullptr;
}

KxLink* KxBlockPool::NewChunk(KxLink& blocks) {
    // The chunk's own link comes first, then the blocks; widening to SIZE_T keeps the product from
    // wrapping at 32 bits.
    auto* chunk = static_cast<KxLink*>(KxAllocate(sizeof(KxLink) + SIZE_T(m_blocksPerChunk) * m_blockSize));
    if (chunk == nullptr) {
        return nullptr;
    }
    char* block = reinterpret_cast<char*>(chunk + 1);
    for (ULONG i = 0; i < m_blocksPerChunk; ++i, block += m_blockSize) {
        blocks.PushBack(reinterpret_cast<KxLink*>(block));
    }
    return chunk;
}

void* KxBlockPool::Allocate() {
    if (m_lock == nullptr) {
        return nullptr;
    }
    KxLockHandle::Acquire(m_lock);
    KxLink* block = m_free.PopFront();
    if (block == nullptr) {
        // Other threads may free blocks or grow the pool meanwhile, so the new blocks are gathered
        // on a local list and joined under the lock.
        KxLockHandle::Release(m_lock);
        KxLink blocks;
        blocks.Initialize();
        KxLink* chunk = NewChunk(blocks);
        if (chunk == nullptr) {
            return nullptr;
        }
        KxLockHandle::Acquire(m_lock);
        m_chunks.PushBack(chunk);
        blocks.SpliceTo(m_free);
        // Cannot be null: the chunk just added holds at least one block, and the lock is still
        // held.
        block = m_free.PopFront();
    }
    // Counted only once a block is handed out, so a failed growth leaves the counts as they were.
    if (++m_inUse > m_peak) {
        m_peak = m_inUse;
    }
    KxLockHandle::Release(m_lock);
    return block;
}

void KxBlockPool::Free(void* block) {
    if (block == nullptr || m_lock == nullptr) {
        return;
    }
    KxLockHandle::Acquire(m_lock);
    --m_inUse;
    // The link overwrites the start of the block, so the caller must be done with it and free it
    // only once.
    m_free.PushFront(static_cast<KxLink*>(block));
    KxLockHandle::Release(m_lock);
}

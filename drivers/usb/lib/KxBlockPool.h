#pragma once
// A growable pool of fixed-size blocks. It grows by whole chunks and gives nothing back before
// Destroy; the most recently freed block is handed out first.

#include "drivers/usb/lib/KxLink.h"
#include "drivers/usb/lib/KxLockHandle.h"

class KxBlockPool {
public:
    // The block size is raised to the size of a list link (a free block holds one) and rounded
    // up to its alignment; the count to 1. 0, or KX_ERROR_NO_MEMORY.
    int Initialize(ULONG blockSize, ULONG blocksPerChunk);
    void Destroy();

    // Null when the pool must grow and the chunk cannot be had.
    void* Allocate();
    void Free(void* block);

    ULONG BlockSize() const { return m_blockSize; }
    LONG InUse() const { return m_inUse; }
    LONG Peak() const { return m_peak; }

private:
    KxLink* NewChunk(KxLink& blocks);

    KxLink m_free{};
    KxLink m_chunks{};
    ULONG m_blockSize = 0;
    ULONG m_blocksPerChunk = 0;
    KxLockHandle* m_lock = nullptr;
    LONG m_inUse = 0;
    LONG m_peak = 0;
};

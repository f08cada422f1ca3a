#pragma once
// A spin-locked byte ring of a power-of-two capacity. It stores at most capacity - 1 bytes;
// writes, reads and peeks are all or nothing. Callable at dispatch level.

#include "drivers/usb/lib/KxPoolObject.h"
#include "drivers/usb/lib/KxSpinLock.h"

class KxRingBuffer : public KxPoolObject {
public:
    KxRingBuffer() = default;
    virtual ~KxRingBuffer();
    KxRingBuffer(const KxRingBuffer&) = delete;
    KxRingBuffer& operator=(const KxRingBuffer&) = delete;

    // False when already allocated or without a lock. A size that is not a power of two (or
    // memory that cannot be had) answers true and leaves the ring unallocated.
    virtual bool Allocate(ULONG size);
    virtual bool IsAllocated() const { return m_allocated; }
    // Written only when length < the free space; length, or 0 with nothing written.
    virtual ULONG Write(ULONG length, const void* source);
    virtual ULONG Read(ULONG length, void* destination);
    virtual ULONG Peek(ULONG length, void* destination);
    virtual ULONG FreeSpace(bool locked);
    // Read without the lock while another thread writes under it, so the count is one atomic word.
    virtual ULONG Count() const { return __atomic_load_n(&m_count, __ATOMIC_RELAXED); }
    virtual ULONG Capacity() const { return m_capacity; }
    virtual void Clear(bool locked);

    bool AllocateLarge() { return Allocate(0x10000); }
    // One record of a 4-byte packet header {u8 length n, u8, u8 type, u8} and n data bytes: when
    // all of it is stored and the sink has room, its data goes to the sink; n, else 0.
    ULONG ReadLengthPrefixed(KxRingBuffer* sink);
    // Drops one record of 4 + 4 x (its first u16) bytes, when the whole record is stored.
    void SkipWordRecord();
    // The size (8 + length) of the packed message at the read position, when it is all stored.
    bool PeekPackedMessageSize(ULONG* size);

protected:
    void CopyOut(ULONG offset, ULONG length, void* destination) const;
    void CopyIn(ULONG length, const void* source);
    void Consume(ULONG length);
    void Lock() { m_lock.Acquire(); }
    void Unlock() { m_lock.Release(); }
    void SetCount(ULONG count) { __atomic_store_n(&m_count, count, __ATOMIC_RELAXED); }

    bool m_allocated = false;
    UCHAR* m_buffer = nullptr;
    ULONG m_capacity = 0;
    ULONG m_mask = 0;
    ULONG m_count = 0;
    ULONG m_read = 0;
    ULONG m_write = 0;
    KxSpinLock m_lock;
    bool m_lockReady = false;
};

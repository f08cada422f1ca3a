#pragma once
// A lock-free single-producer single-consumer byte ring whose control block {u32 size, u32 read,
// u32 write} may live in memory shared with another component. One byte always stays free: full
// when write is one behind read, empty when they are equal. Each index is written once per
// operation, after the data, and is always below the size.

#include "drivers/usb/lib/KxPoolObject.h"

class KxSharedRingBuffer : public KxPoolObject {
public:
    static constexpr ULONG kControlSize = 12;

    KxSharedRingBuffer() = default;
    virtual ~KxSharedRingBuffer();
    KxSharedRingBuffer(const KxSharedRingBuffer&) = delete;
    KxSharedRingBuffer& operator=(const KxSharedRingBuffer&) = delete;

    virtual bool AttachData(UCHAR* data, ULONG size);
    virtual bool AttachExternal(UCHAR* control, UCHAR* data, ULONG size);
    virtual bool Create(ULONG size);
    virtual void Release();
    // All or nothing: length, or 0.
    virtual ULONG Write(ULONG length, const void* source);
    // Up to length bytes: the number read.
    virtual ULONG Read(ULONG length, void* destination);
    virtual bool IsFull();
    virtual bool IsEmpty();
    virtual void Discard();

    ULONG ReadIndex() const { return Load(1); }
    ULONG WriteIndex() const { return Load(2); }

private:
    ULONG Load(int field) const;
    void Store(int field, ULONG value);
    void Reset(ULONG size);
    // False when a peer left an index outside the buffer.
    bool Indexes(ULONG* size, ULONG* read, ULONG* write) const;

    bool m_attached = false;
    bool m_owned = false;
    bool m_ownsControl = false; // AttachData's control block, ours though the data is not
    UCHAR* m_data = nullptr;
    UCHAR* m_control = nullptr;
};

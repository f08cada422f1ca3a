#pragma once
// Reads a byte stream out of scattered buffers described by an array of descriptors.

#include "platform/kernel/NtTypes.h"

// The address is a full pointer: the buffers live anywhere in the driver's address space.
struct KxGatherDescriptor {
    const UCHAR* address;
    ULONG length;
};

class KxGatherReader {
public:
    void Initialize(const KxGatherDescriptor* first, ULONG bytes) {
        m_descriptor = first;
        m_offset = 0;
        m_remaining = bytes;
    }
    // Copies min(n, remaining) bytes and answers how many.
    ULONG Read(void* destination, ULONG n);
    ULONG Remaining() const { return m_remaining; }

private:
    const KxGatherDescriptor* m_descriptor = nullptr;
    ULONG m_offset = 0;
    ULONG m_remaining = 0;
};

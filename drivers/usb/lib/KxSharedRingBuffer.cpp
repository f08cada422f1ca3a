/*
 * Moves bytes between one writer and one reader through a circular buffer whose size and indexes
 * sit in a separate control block. Create and the attach calls drop the previous buffers, zero the
 * indexes and then mark the ring attached; until then Write and Read return 0. Write moves only
 * the write index, and Read only the read index, each after its copy. Two ownership flags tell
 * Release which blocks to free.
 */
#include "drivers/usb/lib/KxSharedRingBuffer.h"

#include <cstring>

KxSharedRingBuffer::~KxSharedRingBuffer() {
    Release();
}

// The control block's fields are little-endian u32 words, read and written whole, atomically,
// because the other side runs at the same time.
ULONG KxSharedRingBuffer::Load(int field) const {
    // Field n sits at byte 4 * n. The acquire pairs with the release in Store, so whoever sees a
    // new index also sees the bytes copied before it.
    return __atomic_load_n(reinterpret_cast<const ULONG*>(m_control + 4 * field), __ATOMIC_ACQUIRE);
}

void KxSharedRingBuffer::Store(int field, ULONG value) {
    __atomic_store_n(reinterpret_cast<ULONG*>(m_control + 4 * field), value, __ATOMIC_RELEASE);
}

void KxSharedRingBuffer::Reset(ULONG size) {
    Store(0, size);
    Store(1, 0);
    Store(2, 0);
}

bool KxSharedRingBuffer::Indexes(ULONG* size, ULONG* read, ULONG* write) const {
    *size = Load(0);
    *read = Load(1);
    *write = Load(2);
    return *read < *size && *write < *size;
}

bool KxSharedRingBuffer::Create(ULONG size) {
    Release();
    m_data = static_cast<UCHAR*>(KxAllocateObject(size));
    m_control = static_cast<UCHAR*>(KxAllocateObject(kControlSize));
    if (m_data == nullptr || m_control == nullptr) {
        KxFreeObject(m_data);
        KxFreeObject(m_control);
        m_data = m_control = nullptr;
        return false;
    }
    Reset(size);
    m_owned = true;
    m_attached = true;
    return true;
}

// The indexes in the caller's control block are overwritten, so anything queued there is
// forgotten. Release frees neither block.
bool KxSharedRingBuffer::AttachExternal(UCHAR* control, UCHAR* data, ULONG size) {
    Release();
    if (control == nullptr || data == nullptr) {
        return false;
    }
    m_control = control;
    m_data = data;
    Reset(size);
    m_owned = false;
    m_attached = true;
    return true;
}

bool KxSharedRingBuffer::AttachData(UCHAR* data, ULONG size) {
    Release();
    if (data == nullptr) {
        return false;
    }
    m_control = static_cast<UCHAR*>(KxAllocateObject(kControlSize));
    if (m_control == nullptr) {
        return false;
    }
    m_data = data;
    Reset(size);
    // The control block is ours, the data the caller's.
    m_owned = false;
    m_attached = true;
    m_ownsControl = true;
    return true;
}

void KxSharedRingBuffer::Release() {
    if (m_owned) {
        KxFreeObject(m_data);
    }
    if (m_owned || m_ownsControl) {
        KxFreeObject(m_control);
    }
    m_owned = m_ownsControl = false;
    m_data = m_control = nullptr;
    m_attached = false;
}

ULONG KxSharedRingBuffer::Write(ULONG length, const void* source) {
    if (!m_attached || source == nullptr || length == 0 || IsFull()) {
        return 0;
    }
    ULONG s, r, w;
    if (!Indexes(&s, &r, &w)) {
        return 0;
    }
    const auto* bytes = static_cast<const UCHAR*>(source);
    ULONG end;
    if (w < r) {
        // The free run is r - w - 1: using the last byte too would make the indexes equal, which
        // means empty.
        if (length > r - w - 1) {
            return 0;
        }
        std::memcpy(m_data + w, bytes, length);
        end = w + length;
    } else if (r == 0) {
        // The last byte must stay free here, because a write index wrapped to 0 would meet the
        // read index.
        if (length > s - w - 1) {
            return 0;
        }
        std::memcpy(m_data + w, bytes, length);
        end = w + length;
    } else {
        // With size 8, read 3 and write 6, a length of 4 splits into 2 and 2 and ends at index 2.
        // A length of 5 needs 3 bytes at the front, more than r - 1, and is refused before any
        // copy.
        const ULONG first = length < s - w ? length : s - w;
        const ULONG rest = length - first;
        if (rest > r - 1) {
            return 0;
        }
        std::memcpy(m_data + w, bytes, first);
        std::memcpy(m_data, bytes + first, rest);
        end = rest > 0 ? rest : w + first;
    }
    // A write that ends at the buffer's end leaves the index at 0, never at the size.
    Store(2, end == s ? 0 : end);
    return length;
}

ULONG KxSharedRingBuffer::Read(ULONG length, void* destination) {
    if (!m_attached || destination == nullptr || IsEmpty()) {
        return 0;
    }
    ULONG s, r, w;
    if (!Indexes(&s, &r, &w)) {
        return 0;
    }
    auto* bytes = static_cast<UCHAR*>(destination);
    ULONG read;
    ULONG end;
    if (w > r) {
        read = length < w - r ? length : w - r;
        std::memcpy(bytes, m_data + r, read);
        end = r + read;
    } else {
        // With size 8, read 6 and write 2, asking for 10 bytes takes 2 from the end and 2 from the
        // front: the result is 4 and the new index 2.
        const ULONG first = length < s - r ? length : s - r;
        const ULONG left = length - first;
        const ULONG rest = left < w ? left : w;
        std::memcpy(bytes, m_data + r, first);
        std::memcpy(bytes + first, m_data, rest);
        read = first + rest;
        end = rest > 0 ? rest : r + first;
    }
    Store(1, end == s ? 0 : end);
    return read;
}

bool KxSharedRingBuffer::IsFull() {
    if (!m_attached) {
        return false;
    }
    const ULONG s = Load(0);
    const ULONG r = Load(1);
    const ULONG w = Load(2);
    // The second test is the wrapped case, read at 0 and write on the last byte: with size 8, 7 -
    // 0 + 1 == 8.
    return r - w == 1 || w - r + 1 == s;
}

bool KxSharedRingBuffer::IsEmpty() {
    return !m_attached || Load(1) == Load(2);
}

void KxSharedRingBuffer::Discard() {
    if (m_attached) {
        Store(1, Load(2));
    }
}

#pragma once
// The words of a ring header the two drivers share: aligned 32-bit words read and written whole
// (little-endian, as the block is laid out), and the ring arithmetic both drivers use.

#include "platform/kernel/NtTypes.h"

#include <cstdint>

inline ULONG KxRingWord(const UCHAR* header, ULONG at) {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(header + at), __ATOMIC_ACQUIRE);
}

inline void KxSetRingWord(UCHAR* header, ULONG at, ULONG value) {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(header + at), value, __ATOMIC_RELEASE);
}

// The played bytes, read as two words (the USB driver writes the low word first).
inline ULONGLONG KxRingPlayedBytes(const UCHAR* header, ULONG at) {
    return static_cast<ULONGLONG>(KxRingWord(header, at)) | static_cast<ULONGLONG>(KxRingWord(header, at + 4))
                                                                << 32;
}

inline ULONG KxRingFill(ULONG write, ULONG read, ULONG size) {
    if (write > read) {
        return write - read;
    }
    return write < read ? write - read + size : 0;
}

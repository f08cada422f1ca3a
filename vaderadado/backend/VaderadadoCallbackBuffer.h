#pragma once
// One buffer the callback reader reads a message into.

#include "vaderadado/common/VaderadadoTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

// Leaves new elements uninitialised: the reader only ever looks at the bytes a read returned, and
// clearing the pool's four 128 KiB areas cost every pipe's open a pass over half a megabyte.
template <typename T> struct VaderadadoUninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = VaderadadoUninitialisedAllocator<U>; };
    VaderadadoUninitialisedAllocator() = default;
    template <typename U> VaderadadoUninitialisedAllocator(const VaderadadoUninitialisedAllocator<U>&) {}
    template <typename U> void construct(U* at) { ::new (static_cast<void*>(at)) U; }
    template <typename U, typename... Args> void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

struct VaderadadoCallbackBuffer {
    using Bytes = std::vector<std::uint8_t, VaderadadoUninitialisedAllocator<std::uint8_t>>;
    std::uint32_t capacity = kVaderadadoMaxCallbackMessage;
    std::uint32_t bytesReceived = 0;
    Bytes data = Bytes(kVaderadadoMaxCallbackMessage);
};

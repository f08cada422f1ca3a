#pragma once
// Base of the library's classes whose objects come from the driver's allocation operator: every
// `new` takes zero-filled nonpaged memory tagged "KXD+", so the pool accounting sees a leak.

#include "drivers/usb/lib/KxPoolMemory.h"

#include <cstddef>
#include <new>

class KxPoolObject {
public:
    static void* operator new(std::size_t size) noexcept { return KxAllocateObject(size); }
    static void* operator new[](std::size_t size) noexcept { return KxAllocateObject(size); }
    static void operator delete(void* block) noexcept { KxFreeObject(block); }
    static void operator delete[](void* block) noexcept { KxFreeObject(block); }
};

/*
 * Takes pool memory through one zeroing helper and gives each allocating function a free that
 * passes the same tag.
 */
#include "drivers/usb/lib/KxPoolMemory.h"

#include "drivers/usb/lib/KxPoolTags.h"

#include <cstring>

namespace {

PVOID allocateZeroed(SIZE_T size, ULONG tag) {
    PVOID block = ExAllocatePoolWithTag(NonPagedPool, size, tag);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

} // namespace

PVOID KxAllocate(SIZE_T size) {
    return allocateZeroed(size, KX_TAG_DRIVER);
}

void KxFree(PVOID block) {
    if (block != nullptr) {
        ExFreePoolWithTag(block, KX_TAG_DRIVER);
    }
}

PVOID KxAllocateObject(SIZE_T size) {
    return allocateZeroed(size, KX_TAG_OBJECT);
}

// Only for blocks from KxAllocateObject: the pool checks the tag given at the free against the
// block's own.
void KxFreeObject(PVOID block) {
    if (block != nullptr) {
        ExFreePoolWithTag(block, KX_TAG_OBJECT);
    }
}

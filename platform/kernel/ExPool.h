#pragma once
// The kernel pool. Every block is counted under its four-character tag ("KXD2" is the bytes
// K, X, D, 2 in memory order). A test can make the next allocations of one tag fail. Blocks of
// 64 KiB or more live in memfd-backed pages that end at a guard page, so an overrun faults, and a
// user-mode map of such a block maps the same pages again.

#include "platform/kernel/NtTypes.h"

#include <string>

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// The tag of a four-character text, "KXD2" → the value drivers write as 'KXD2' reversed.
constexpr ULONG KxPoolTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) |
           static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}
std::string KxPoolTagText(ULONG tag);

// Null when the size is 0, memory runs out, or a failure was injected for the tag.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
// A block freed under another tag than its own is a bug check.
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

struct KxPoolCount {
    SIZE_T blocks = 0;
    SIZE_T bytes = 0;
};
KxPoolCount KxPoolTagCount(ULONG tag);

// The next `count` allocations with `tag` fail, after `skip` that succeed.
void KxPoolInjectFailure(ULONG tag, ULONG count, ULONG skip = 0);
void KxPoolClearInjections();

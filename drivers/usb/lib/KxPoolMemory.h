#pragma once
// The library's allocations: zero-filled nonpaged memory tagged "KXD2", and objects of the
// driver's allocation operator tagged "KXD+". Both give null for size 0 or without memory, and
// both frees accept null.

#include "platform/kernel/NtTypes.h"

PVOID KxAllocate(SIZE_T size);
void KxFree(PVOID block);

PVOID KxAllocateObject(SIZE_T size);
void KxFreeObject(PVOID block);

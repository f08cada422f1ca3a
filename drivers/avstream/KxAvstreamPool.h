#pragma once
// The stream filter driver's small services: zero-filled tagged pool, GUID comparison and the
// operating-system version the format rules consult.

#include "platform/kernel/ExPool.h"
#include "platform/win32/WinGuid.h"

// Every object of the driver; descriptor copies made for a pin carry kKxAvstreamEditTag.
constexpr ULONG kKxAvstreamPoolTag = KxPoolTag("KCNw");
constexpr ULONG kKxAvstreamEditTag = KxPoolTag("KxAv");

// Zero-filled; null for size 0 or without memory.
PVOID KxAllocatePool(SIZE_T size, POOL_TYPE type = NonPagedPool);
// Accepts null.
void KxFreePool(PVOID block);

bool KxIsEqualGuid(const GUID& a, const GUID& b);

// Read once by DriverEntry.
void KxReadOsVersion();
ULONG KxOsMajorVersion();
ULONG KxOsMinorVersion();
ULONG KxOsBuildNumber();

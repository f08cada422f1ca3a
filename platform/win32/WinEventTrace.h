#pragma once
// Event-tracing providers. Nothing consumes the events on Linux: registration hands out a
// handle and keeps count, so tests can see a provider come and go.

#include "platform/win32/WinGuid.h"
#include "platform/win32/WinTypes.h"

#include <cstddef>

using REGHANDLE = ULONGLONG;

// Called when a session enables or disables the provider; never called by the stand-in.
using PENABLECALLBACK = void (*)(const GUID* sourceId, ULONG isEnabled, BYTE level, ULONGLONG matchAnyKeyword,
                                 ULONGLONG matchAllKeyword, void* filterData, void* callbackContext);

// ERROR_INVALID_PARAMETER for a null provider id or handle.
ULONG EventRegister(const GUID* providerId, PENABLECALLBACK enableCallback, void* callbackContext,
                    REGHANDLE* regHandle);
// ERROR_INVALID_HANDLE for a handle that is not registered.
ULONG EventUnregister(REGHANDLE regHandle);

// How many registrations of the provider are live.
std::size_t WinEventProviderCount(const GUID& providerId);

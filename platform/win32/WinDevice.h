#pragma once
// The I/O manager's user-mode side. CreateFileW on a device interface path of the device tree
// opens it through its provider (WinDeviceProvider); DeviceIoControl sends a buffered request and
// blocks until the provider completes it; CloseHandle cancels the handle's pending requests and
// tells the provider.

#include "platform/win32/WinTypes.h"

// Synchronous only: `overlapped` must be null. The output is copied to `outBuffer` when the
// request completes; `bytesReturned` gets its length (0 on failure). A request cancelled by
// CloseHandle fails with ERROR_OPERATION_ABORTED.
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped);

// What CreateFileW does with a device name ("\\?\..." or "\\.\..."): the handle of the provider's
// open, or INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND for a name that no interface serves.
HANDLE WinDeviceOpen(LPCWSTR name, DWORD desiredAccess);

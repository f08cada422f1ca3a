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

// Overlapped I/O on a device handle: hEvent is reset when the transfer starts and set when it
// completes or is cancelled; the other fields belong to the I/O manager.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// ReadFile and WriteFile on a device handle. Without `overlapped` they block until the transfer
// completes; with it they answer TRUE when it completed at once, else FALSE with ERROR_IO_PENDING,
// and the result is collected with GetOverlappedResult. A read's bytes reach `buffer` when the
// result is collected.
BOOL WinDeviceTransfer(HANDLE device, bool read, void* buffer, DWORD size, DWORD* transferred,
                       OVERLAPPED* overlapped);
// FALSE with ERROR_IO_INCOMPLETE while the transfer runs and `wait` is FALSE; a cancelled transfer
// fails with ERROR_OPERATION_ABORTED.
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
// Cancels every overlapped transfer pending on the handle.
BOOL CancelIo(HANDLE device);

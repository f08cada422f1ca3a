#pragma once
// The registry calls over the machine's file-backed store (WinRegistryStore): keys of the local
// machine are opened and their values read.

#include "platform/win32/WinTypes.h"

using HKEY = struct WinRegistryKey*;
using LSTATUS = LONG;

// The predefined root; any other root is refused with ERROR_INVALID_HANDLE.
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

enum : DWORD {
    REG_DWORD = 4,
};

// ERROR_FILE_NOT_FOUND when the key has neither values nor subkeys.
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result);

// REG_SZ data is UTF-16 with its terminator. ERROR_MORE_DATA with *dataSize set to the size
// needed when the buffer is short; with no buffer only the size and type are given.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize);

LSTATUS RegCloseKey(HKEY key);

#pragma once
// The registry calls over the machine's file-backed store (WinRegistryStore): keys of the local
// machine and of the classes root (the machine's SOFTWARE\Classes) are opened, made, listed and
// removed, and their values read and written. Only REG_SZ and REG_DWORD values are kept; a null
// or empty value name is the key's default value.

#include "platform/win32/WinTypes.h"

using HKEY = struct WinRegistryKey*;
using LSTATUS = LONG;

// The predefined roots; any other root is refused with ERROR_INVALID_HANDLE.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

enum : DWORD {
    REG_SZ = 1,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

// ERROR_FILE_NOT_FOUND when the key has neither values nor subkeys.
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result);

// REG_SZ data is UTF-16 with its terminator. ERROR_MORE_DATA with *dataSize set to the size
// needed when the buffer is short; with no buffer only the size and type are given.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize);

LSTATUS RegCloseKey(HKEY key);

// The ANSI calls; texts are UTF-8 in the store.
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, HKEY* result);
// Opens the key, making it and every missing key above it.
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, HKEY* result);
// REG_SZ data is taken up to its first NUL or its size, whichever comes first; REG_DWORD needs 4
// bytes. Other types: ERROR_INVALID_PARAMETER.
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
// REG_SZ data comes with its NUL, which the size counts; otherwise as RegQueryValueExW.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
// A key with subkeys is not removed (ERROR_ACCESS_DENIED).
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
// The index-th subkey's name (in lower case, sorted), ERROR_NO_MORE_ITEMS past the last, and
// ERROR_MORE_DATA when the name and its NUL do not fit in `size` bytes.
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size);

#pragma once
// Module resources: strings, icons and accelerator tables. Our modules carry them in the ELF
// section "kx_resources" (see cmake/KxResources.cmake), read from the module's file on first
// use, as Windows reads a module's resource section. They live as long as the process: loaded
// icons and tables are shared, and destroying them does nothing.
//
// Resources are named by number (MAKEINTRESOURCEW) or by text. A string is its own resource of
// type RT_STRING under its own number (no blocks of sixteen); an icon is one RT_GROUP_ICON
// resource holding the whole icon file.

#include "platform/win32/WinTypes.h"
#include "platform/win32/WinWindow.h"

using HRSRC = HANDLE;
using HGLOBAL = HANDLE;
using HACCEL = HANDLE;

inline LPCWSTR MAKEINTRESOURCEW(unsigned id) {
    return reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(static_cast<WORD>(id)));
}
inline bool IS_INTRESOURCE(LPCWSTR name) {
    return (reinterpret_cast<UINT_PTR>(name) >> 16) == 0;
}

#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_ACCELERATOR MAKEINTRESOURCEW(9)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

enum : BYTE {
    FVIRTKEY = 0x01,
    FSHIFT = 0x04,
    FCONTROL = 0x08,
    FALT = 0x10,
};

struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};

enum : DWORD {
    ERROR_RESOURCE_DATA_NOT_FOUND = 1812,
    ERROR_RESOURCE_NAME_NOT_FOUND = 1814,
};

// Null with ERROR_RESOURCE_NAME_NOT_FOUND (or ERROR_RESOURCE_DATA_NOT_FOUND for a module without
// resources). A null module is the program.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// The string cut to size - 1 units and terminated; its length in units, 0 when there is none.
// A size of 0 stores a pointer to the read-only string (not terminated) in the buffer.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
// With a null table the number of entries; else copies at most `count` of them.
int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);

// The icon file's bytes behind a loaded icon; null for an unknown handle.
const unsigned char* WinIconBytes(HICON icon, DWORD* size);

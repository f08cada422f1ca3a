#pragma once
// Modules and version information. Loading "X.dll" by path loads the shared object of that name
// from the mapped folder ("X.dll" itself, else "X.so" beside it) with dlopen; exports are looked
// up by name. A module's "DllMain" export, when it has one, gets DLL_PROCESS_ATTACH with the
// module's handle on its first load (FALSE fails the load) and DLL_PROCESS_DETACH before its last
// reference goes; thread notices are not sent. ".cpl" files load as ".dll" files do. A test can register an
// in-process module under a file name instead; loads of any path with that file name then get it.
//
// Our own shared objects carry a version record (see cmake/KxVersionRecord.cmake) in the ELF
// section "kx_version". GetFileVersionInfoW reads it from the module file, as Windows reads the
// version resource, and hands out a block that VerQueryValueW answers from.

#include "platform/win32/WinTypes.h"

#include <map>
#include <string>

// Callers cast it to the export's real type; void (*)() is the type that casts to any other.
using FARPROC = void (*)();

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;

HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryA(LPCSTR fileName);
// The file handle and flags are accepted and have no effect.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// A loaded module by file name (".dll" added when the name has no extension), without taking a
// reference; null gives the program itself.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
// A counted handle of a loaded module by file name, given back with FreeLibrary; null gives the
// program itself, which is never unloaded. With FROM_ADDRESS the name is an address inside the
// module (code of the program and of registered modules gives the program); UNCHANGED_REFCOUNT
// takes no reference.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// The module's file (the program's for null); a buffer that is too small receives the cut name
// and its size is returned with ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO; "\StringFileInfo\<block>\<name>" a UTF-16 value, its length in
// units with the terminator.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

// In-process modules for tests: exports by name. The registration holds one reference.
HMODULE WinRegisterModule(LPCWSTR fileName, const std::map<std::string, void*>& exports);
void WinUnregisterModule(HMODULE module);

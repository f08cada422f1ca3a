#pragma once
// Full paths and temporary file names. Linux has no short names, so every path is its own long
// form.

#include "platform/win32/WinTypes.h"

// The process's current folder in the system's form.
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);

// A relative path is taken from the current folder; "." and ".." parts are resolved and '/'
// becomes '\'. filePart (optional) receives the start of the last part. Sizes as GetTempPathW.
DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);

// "<folder>\<first 3 units of prefix><4 hex digits>.tmp", made empty and closed when unique is
// 0 (the number is then chosen until the name is new); the number used, 0 on failure. The
// buffer holds MAX_PATH units.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);

#pragma once
// Conversions between code pages and UTF-16. CP_ACP is the Western code page 1252, as on the
// systems the programs were made for; CP_UTF8 and 1252 by number are the others offered.

#include "platform/win32/WinTypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// A length of -1 takes the text with its NUL, which the result then counts. A size of 0 asks for
// the units needed; a buffer too small gives 0 with ERROR_INSUFFICIENT_BUFFER. Another code page
// gives 0 with ERROR_INVALID_PARAMETER. The flags are accepted and not used.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int size);
// Characters the code page lacks become the default character ("?" when none is given), and
// *usedDefault says so; not for CP_UTF8, where both must be null.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text, int size,
                        LPCSTR defaultChar, BOOL* usedDefault);

#pragma once
// Text conversion between code pages and UTF-16. The ANSI code page of this machine is UTF-8, so
// CP_ACP and CP_UTF8 convert alike; other code pages are refused with ERROR_INVALID_PARAMETER.

#include "platform/win32/WinTypes.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// A length of -1 converts up to and including the terminator. A size of 0 asks for the units
// (or bytes) needed; a short buffer gives 0 with ERROR_INSUFFICIENT_BUFFER. Flags, the default
// character and its flag are not used.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int size);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int size,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

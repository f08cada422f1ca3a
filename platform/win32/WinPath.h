#pragma once
// Text and paths at the boundary between the stand-ins and Linux. The system's paths keep their
// rules (backslash, drive roots) and '/' is accepted as well; a path handed to Linux has every
// '\' turned into '/'. A drive root "C:\" maps to "/": the machine has one file tree, and a
// drive letter names its root.

#include "platform/win32/WinTypes.h"

#include <string>
#include <string_view>

// UTF-16 and UTF-8; an unpaired surrogate or a bad UTF-8 sequence becomes U+FFFD.
std::string WinUtf16ToUtf8(std::u16string_view text);
std::u16string WinUtf8ToUtf16(std::string_view text);

// The length of a 0-terminated UTF-16 text (0 for null).
std::size_t WinTextLength(LPCWSTR text);

// The Linux path for a path of the system ("" for null).
std::string WinPathToHost(LPCWSTR path);

// The system's form of a Linux path: '/' becomes '\'.
std::u16string WinPathFromHost(std::string_view path);

// Copies text with its terminating 0 into a buffer of `size` units, as the Windows calls that
// fill a caller's buffer do: the units copied without the 0, or, when the buffer is too small,
// the size needed with the 0 (nothing copied).
DWORD WinCopyToBuffer(std::u16string_view text, LPWSTR buffer, DWORD size);

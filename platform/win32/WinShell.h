#pragma once
// The shell's folder query and URL-to-path conversion.

#include "platform/win32/WinTypes.h"

constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
constexpr int CSIDL_FLAG_CREATE = 0x8000;

constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// Per-user folders: CSIDL_APPDATA is $XDG_CONFIG_HOME (~/.config), CSIDL_LOCAL_APPDATA is
// $XDG_DATA_HOME (~/.local/share), CSIDL_PERSONAL is $XDG_DOCUMENTS_DIR (~/Documents). The
// others lie under the machine root (WinFolders.h). CSIDL_FLAG_CREATE makes a missing folder.
// The path buffer holds MAX_PATH units.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

// "file:///C:/a%20b/c" gives "C:\a b\c", "file:///home/x" gives "\home\x", "file://host/s/x"
// gives "\\host\s\x". *pathLength is the buffer size in units and receives the length.
HRESULT PathCreateFromUrlW(LPCWSTR url, LPWSTR path, DWORD* pathLength, DWORD flags);

#pragma once
// The machine's folders. Per-user folders map to the XDG locations; the machine-wide ones (the
// Windows folder and its system folder, common application data, common documents, program
// files) live under one machine root, $KX_MACHINE_ROOT, by default $XDG_DATA_HOME/kx-machine
// (or ~/.local/share/kx-machine). Paths come back in the system's form, with backslashes.

#include "platform/win32/WinTypes.h"

#include <string>

// The machine root as a Linux path; its standard folders are made when missing.
std::string WinMachineRoot();

// The Windows folder, <root>\Windows, and its system folder, <root>\Windows\System32.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

// $TMPDIR or /tmp, ending with a backslash.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);

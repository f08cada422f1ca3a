#pragma once
// The operating-system level the panel's layout choices read, and the process questions.

#include "platform/win32/WinTypes.h"

#include <cstdint>
#include <functional>

// The level of a platform and version (1 to 16); `servicePack` gives the "CSDVersion" word of
// 5.1 and 5.2, false when it cannot be read.
int KxOsLevelFor(DWORD platformId, DWORD major, DWORD minor, DWORD build,
                 const std::function<bool(DWORD&)>& servicePack);

// This machine's level; the version numbers are stored where asked (each may be null).
int KxGetOsVersionLevel(DWORD* major, DWORD* minor, DWORD* build);

// The packed version word of a module's version resource (0 when unreadable).
std::uint32_t KxModuleVersion(HMODULE instance);

// The WOW64 answer for this process.
bool KxIsWow64();
// The panel is a 32-bit module: false.
constexpr bool KxIs64BitProcess() {
    return false;
}

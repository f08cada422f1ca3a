#pragma once
// Module version and platform helpers: the packed product version that the interface library
// reports to applications, and the questions that choose between 64-bit and 32-bit folders.

#include "platform/win32/WinTypes.h"

#include <cstdint>

namespace kxdrv {

// The packed product version of the module's version resource; 0 when it cannot be read.
std::uint32_t readModuleVersion(HMODULE module);

// The packing itself, from the fixed product version words and the ProductName and
// PrivateBuild values (null when absent).
std::uint32_t packModuleVersion(DWORD productVersionMS, DWORD productVersionLS, const char16_t* productName,
                                const char16_t* privateBuild);

bool isWindows64Bit();

constexpr bool is64BitProcess() {
    return sizeof(void*) == 8;
}

} // namespace kxdrv

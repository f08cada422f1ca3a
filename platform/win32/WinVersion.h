#pragma once
// The operating system's own name and version, as the programs report them to web services:
// the system name of uname ("Linux") and the first two numbers of its release.

#include "platform/win32/WinTypes.h"

#include <string>

// False, with "Linux" 0.0, when the kernel cannot be asked.
bool WinOsNameAndVersion(std::string* name, DWORD* major, DWORD* minor);

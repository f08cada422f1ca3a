#pragma once
// The real chain to the floor unit in a machine root, for the programs' tests that compare it
// with the stand-in: the real interface library where the stand-in would be, its back-end in the
// system folder with the configuration that maps the unit to it, and the USB driver registered
// as the module the kernel stand-in loads. The test target defines KX_LIBRARY_MODULE and
// KX_BACKEND_MODULE (kx_loads_vaderadado_modules) and links drivers_usb.

#include "platform/win32/WinModule.h"

#include <string>

// The driver's module, for WinUnregisterModule when the test ends.
HMODULE KxInstallFloorUnitDriverChain(const std::string& root);

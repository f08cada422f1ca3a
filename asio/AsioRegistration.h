#pragma once
// The module's registration: the COM class and the ASIO driver entry, with a message box when
// the store refuses. Both always return 0, as registration tools expect.

#include "asio/AsioDriverConfig.h"
#include "platform/win32/WinTypes.h"

HRESULT asioRegisterServer(const AsioDriverConfig& config);
HRESULT asioUnregisterServer(const AsioDriverConfig& config);

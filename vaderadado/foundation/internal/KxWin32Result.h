#pragma once

#include "platform/win32/WinTypes.h"
#include "vaderadado/foundation/KxDrvResult.h"

namespace kxdrv {

// The result code of a Windows error in a file operation (a directory walk's is
// KxDrvErrorFromWin32).
KxResult fileResultFromWin32(DWORD error);

} // namespace kxdrv

#pragma once

#include "platform/win32/WinTypes.h"
#include "vaderadado/foundation/KxDrvResult.h"

namespace kxdrv {

// The result code of a Windows error in a file operation, and in a directory walk.
KxResult fileResultFromWin32(DWORD error);
KxResult walkResultFromWin32(DWORD error);

} // namespace kxdrv

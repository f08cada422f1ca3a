#pragma once
// Called by GetMessageW and PeekMessageW, without the wait lock, for each message they hand out.

#include "platform/win32/WinWindow.h"

void WinRunMessageHooks(MSG* message, bool removed);

#pragma once
// Called by GetMessageW and PeekMessageW, without the wait lock, for each message they hand out.

#include "platform/win32/WinWindow.h"

void WinRunMessageHooks(MSG* message, bool removed);

// For the dialog stand-in: the thread's WH_CBT hooks, newest first.
LRESULT WinRunCbtHooks(int code, WPARAM wParam, LPARAM lParam);

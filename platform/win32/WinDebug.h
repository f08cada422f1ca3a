#pragma once
// The debugger output. On Linux the log lines go to a sink: stderr by default. The environment
// variable KX_LOG filters it: "quiet" drops every line, any other value keeps only the lines
// that contain it (for example KX_LOG=KxDeviceCenter). A test can catch the lines instead.

#include "platform/win32/WinTypes.h"

#include <functional>
#include <string>

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

// Sends every line to the hook instead of the sink (an empty hook restores the sink); returns
// the previous hook. The hook sees every line, whatever KX_LOG says.
using WinDebugOutputHook = std::function<void(const std::string& text)>;
WinDebugOutputHook WinSetDebugOutputHook(WinDebugOutputHook hook);

// False when a line would go nowhere (no hook, KX_LOG=quiet), so that a caller on a busy path
// can leave it unformatted.
bool WinDebugOutputWanted();

#pragma once
// Message hooks and the keyboard's state. A WH_GETMESSAGE hook of a thread sees every message that
// thread's GetMessageW or PeekMessageW hands out, before the caller does, and may change it; hooks
// run newest first, each passing on with CallNextHookEx. There is no keyboard: its keys' state is
// what WinSetKeyState last said, for the whole process.

#include "platform/win32/WinWindow.h"

#include <cstdint>

using SHORT = std::int16_t;
using HHOOK = HANDLE;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

constexpr int WH_GETMESSAGE = 3;
constexpr int WH_CBT = 5;
constexpr int HC_ACTION = 0;
// A WH_CBT hook hears HCBT_ACTIVATE (wParam: the window) when a message box is about to show.
constexpr int HCBT_ACTIVATE = 5;

enum : int {
    VK_TAB = 0x09,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_SPACE = 0x20,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_UP = 0x26,
    VK_DOWN = 0x28,
};

// The hook procedure gets HC_ACTION, PM_REMOVE or PM_NOREMOVE, and the message record. Only
// WH_GETMESSAGE and WH_CBT, for one thread (0 is the calling thread); the module is not used.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC procedure, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
// Calls the next hook of the chain after the one running on this thread (the handle only counts
// outside a hook), or gives 0 at the chain's end.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// The high bit is set while the key is down.
SHORT GetKeyState(int virtualKey);
void WinSetKeyState(int virtualKey, bool down);

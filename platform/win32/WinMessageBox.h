#pragma once
// Message boxes. No one sits at the machine: a box is logged ("MessageBoxA - <caption>: <text>"),
// recorded for tests, and answered with IDOK.

#include "platform/win32/WinTypes.h"

#include <string>
#include <vector>

constexpr UINT MB_OK = 0x0;
constexpr int IDOK = 1;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

struct WinMessageBoxRecord {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

// The boxes shown since the last take, oldest first; the record is emptied.
std::vector<WinMessageBoxRecord> WinTakeMessageBoxes();

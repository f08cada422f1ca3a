#pragma once
// The control-panel applet interface: the messages the control panel sends to an applet's
// CPlApplet export and the records of its inquiries.

#include "platform/win32/WinWindow.h"

enum : UINT {
    CPL_INIT = 1,
    CPL_GETCOUNT = 2,
    CPL_INQUIRE = 3,
    CPL_SELECT = 4,
    CPL_DBLCLK = 5,
    CPL_STOP = 7,
    CPL_NEWINQUIRE = 8,
    CPL_STARTWPARMS = 10,
};

struct CPLINFO {
    int idIcon;
    int idName;
    int idInfo;
    LONG_PTR lData;
};

struct NEWCPLINFOW {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHelpContext;
    LONG_PTR lData;
    HICON hIcon;
    char16_t szName[32];
    char16_t szInfo[64];
    char16_t szHelpFile[128];
};

// CPlApplet(hwndCPl, message, lParam1, lParam2).
using APPLET_PROC = LONG (*)(HWND window, UINT message, LPARAM lParam1, LPARAM lParam2);

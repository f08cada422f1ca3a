#pragma once
// The panel's main dialog, as the applet's entry points run it. The dialog builds on the
// applet's keyboard hook: while it runs, Ctrl+Tab and Ctrl+Shift+Tab on its thread become its
// commands 40001 and 40003.

#include "platform/win32/WinWindow.h"

#include <cstdint>

class KxMainDialog {
public:
    static constexpr WORD kNextTabCommand = 40001;
    static constexpr WORD kPreviousTabCommand = 40003;

    // Made by the dialog's own source: for the product id (0: none requested), owned by `owner`.
    static KxMainDialog* create(HWND owner, std::uint16_t productId, LPARAM extra);
    virtual ~KxMainDialog() = default;
    // Runs the dialog modally until it closes.
    virtual LONG_PTR run() = 0;

    // The WH_GETMESSAGE hook of the dialog thread; install names the window that gets the
    // commands. One dialog at a time.
    static LRESULT messageHookProc(int code, WPARAM wParam, LPARAM lParam);
    static bool installMessageHook(HWND dialog);
    static void removeMessageHook();
};

#pragma once
// A control's tooltip: topmost, always shown, centred under the control, 5000 ms on screen.

#include "platform/win32/WinWindow.h"

#include <string>

class KxToolTip {
public:
    static constexpr int kDisplayMs = 5000;
    KxToolTip(HWND control, const std::u16string& text);
    ~KxToolTip();
    KxToolTip(const KxToolTip&) = delete;
    KxToolTip& operator=(const KxToolTip&) = delete;
    void activate(bool on);
    void setText(const std::u16string& text);
    HWND window() const { return m_window; }

private:
    HWND m_control;
    HWND m_window = nullptr;
};

/*
 * Gives one control a tooltip window of its own. The constructor creates the window and registers
 * the control as its tool, and setText finds that tool again because toolOf builds the same parent
 * and id each time. If the window could not be created, its handle stays null and the later calls
 * do nothing.
 */
#include "controlpanel/KxToolTip.h"

#include "platform/dialogs/WinCommCtrl.h"

namespace {

TOOLINFOW toolOf(HWND control, const std::u16string& text) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof(TOOLINFOW);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS | TTF_CENTERTIP;
    tool.hwnd = GetParent(control);
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<LPWSTR>(text.c_str());
    return tool;
}

} // namespace

KxToolTip::KxToolTip(HWND control, const std::u16string& text) : m_control(control) {
    m_window = CreateWindowExW(WS_EX_TOPMOST, u"tooltips_class32", nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0,
                               0, GetParent(control), nullptr, nullptr, nullptr);
    if (m_window == nullptr) {
        return;
    }
    TOOLINFOW tool = toolOf(control, text);
    SendMessageW(m_window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(m_window, TTM_SETDELAYTIME, TTDT_AUTOPOP, kDisplayMs);
}

KxToolTip::~KxToolTip() {
    // The control's parent owns the tooltip window and may have destroyed it already, so a
    // non-null handle alone is not enough.
    if (m_window != nullptr && IsWindow(m_window)) {
        DestroyWindow(m_window);
    }
}

void KxToolTip::activate(bool on) {
    if (m_window != nullptr) {
        SendMessageW(m_window, TTM_ACTIVATE, on ? TRUE : FALSE, 0);
    }
}

void KxToolTip::setText(const std::u16string& text) {
    if (m_window != nullptr) {
        TOOLINFOW tool = toolOf(m_control, text);
        SendMessageW(m_window, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

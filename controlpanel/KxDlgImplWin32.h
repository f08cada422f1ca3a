#pragma once
// The window side of a KxDialog on Win32 dialogs: the template's window, its tab pages and its
// controls wrapped by adapters; messages become the dialog object's virtual calls.

#include "controlpanel/KxDialog.h"
#include "platform/dialogs/WinDialog.h"
#include "platform/win32/WinSync.h"

#include <vector>

class KxDlgImplWin32 : public KxDlgImpl {
public:
    KxDlgImplWin32(KxDialog& dialog, HINSTANCE instance, int templateId, HWND owner);
    ~KxDlgImplWin32() override;

    HWND window() const override { return m_window; }
    LONG_PTR runModal() override;
    KxDlgResult runModeless() override;
    void end(LONG_PTR result) override;
    KxDlgResult setTitle(const char16_t* title) override;
    void show(bool on) override;
    bool isVisible() const override;
    void wrapControls() override;
    bool postEvent() override;
    void startTimer(UINT milliseconds) override;
    void stopTimer() override;

    // The tab pages (one dialog window each, in tab order) and their names.
    const std::vector<HWND>& pages() const { return m_pages; }
    static LONG_PTR dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    LONG_PTR dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void createPages(HWND tab);
    void command(WPARAM wParam, LPARAM lParam);
    void notify(const struct NMHDR* header);
    void scroll(LPARAM control, WORD code);

    KxDialog& m_dialog;
    int m_templateId;
    HWND m_owner;
    HINSTANCE m_instance;
    HWND m_window = nullptr;
    LONG_PTR m_result = 0;
    bool m_modal = false;
    bool m_closing = false;
    UINT_PTR m_timer = 0;
    CRITICAL_SECTION m_lock;
    std::vector<HWND> m_pages;
    std::map<HWND, int> m_lastTrackPosition;
};

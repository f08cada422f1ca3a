/*
 * Runs a dialog from a template and turns its window messages into calls on the KxDialog. The
 * object's address travels as the creation parameter, is stored in the window at WM_INITDIALOG,
 * and leads each later message to dispatch(), which passes commands, notifications and scrolling
 * to their own helpers. Tab pages are separate child dialogs whose control messages are sent on to
 * the main one. m_lock guards the window handle and the closing flag, which postEvent() may read
 * from other threads. WM_DESTROY clears the handle, after which the dialog can be run again.
 */
#include "controlpanel/KxDlgImplWin32.h"

#include "controlpanel/KxHWNDCtrlAdapter.h"
#include "controlpanel/KxThemeBridge.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinTime.h"

#include <algorithm>

namespace {

constexpr UINT_PTR kTimerId = 1;

// Null before WM_INITDIALOG has stored the pointer and after WM_DESTROY has cleared it;
// dialogProcedure then leaves the message to default handling.
KxDlgImplWin32* implOf(HWND window) {
    return reinterpret_cast<KxDlgImplWin32*>(GetWindowLongPtrW(window, DWLP_USER));
}

// A page forwards what its controls tell it to the main dialog.
LONG_PTR pageProcedure(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_HSCROLL:
    case WM_VSCROLL: {
        HWND main = GetParent(page);
        const LRESULT result = SendMessageW(main, message, wParam, lParam);
        // A dialog procedure's return value mostly says whether it handled the message, so the
        // main dialog's answer is handed back to senders such as WM_NOTIFY through this slot.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Turns a tab label into the name of its dialog template: "Mouse Keys" becomes "MOUSE_KEYS".
// Letters outside a to z stay as they are.
std::u16string upperPageName(std::u16string part) {
    for (auto& c : part) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - 32);
        } else if (c == u' ') {
            c = u'_';
        }
    }
    return part;
}

// Text beyond 511 characters is cut off, which also limits the list of page names that createPages
// can read.
std::u16string windowText(HWND window) {
    char16_t buffer[512];
    const int length = GetWindowTextW(window, buffer, 512);
    return std::u16string(buffer, static_cast<std::size_t>(length));
}

bool isClass(HWND window, const char16_t* name) {
    return WinWindowClass(window) == name;
}

} // namespace

KxDlgImplWin32::KxDlgImplWin32(KxDialog& dialog, HINSTANCE instance, int templateId, HWND owner)
    : m_dialog(dialog), m_templateId(templateId), m_owner(owner), m_instance(instance) {
    InitializeCriticalSection(&m_lock);
}

KxDlgImplWin32::~KxDlgImplWin32() {
    DeleteCriticalSection(&m_lock);
}

LONG_PTR KxDlgImplWin32::runModal() {
    if (m_window != nullptr) {
        return kKxDlgAlreadyOpen;
    }
    // Both flags are set before the window is made, because WM_INITDIALOG arrives inside that call
    // and a refusal there already runs end(), which reads them.
    m_modal = true;
    m_closing = false;
    const INT_PTR result = DialogBoxParamW(m_instance, MAKEINTRESOURCEW(static_cast<unsigned>(m_templateId)),
                                           m_owner, dialogProcedure, reinterpret_cast<LPARAM>(this));
    m_window = nullptr;
    // DialogBoxParamW uses -1 for a failed creation, so -1 cannot serve as a result passed to
    // end().
    if (result == -1) {
        return kKxDlgNotCreated;
    }
    return m_result;
}

KxDlgResult KxDlgImplWin32::runModeless() {
    if (m_window != nullptr) {
        return kKxDlgAlreadyOpen;
    }
    m_modal = false;
    m_closing = false;
    HWND window = CreateDialogParamW(m_instance, MAKEINTRESOURCEW(static_cast<unsigned>(m_templateId)),
                                     m_owner, dialogProcedure, reinterpret_cast<LPARAM>(this));
    if (window == nullptr) {
        return kKxDlgNotCreated;
    }
    ShowWindow(window, SW_SHOW);
    return kKxDlgOk;
}

void KxDlgImplWin32::end(LONG_PTR result) {
    EnterCriticalSection(&m_lock);
    HWND window = m_window;
    // The first caller decides the result; a later end(), or one without a window, changes
    // nothing.
    if (window == nullptr || m_closing) {
        LeaveCriticalSection(&m_lock);
        return;
    }
    m_closing = true;
    m_result = result;
    // Released before the window is closed, because DestroyWindow sends WM_DESTROY before it
    // returns and onDestroy would otherwise run with the lock held.
    LeaveCriticalSection(&m_lock);
    if (m_modal) {
        EndDialog(window, result);
    } else {
        DestroyWindow(window);
    }
}

KxDlgResult KxDlgImplWin32::setTitle(const char16_t* title) {
    if (m_window == nullptr) {
        return kKxDlgNotAWindow;
    }
    return SetWindowTextW(m_window, title) ? kKxDlgOk : kKxDlgTitleNotSet;
}

void KxDlgImplWin32::show(bool on) {
    if (m_window != nullptr) {
        ShowWindow(m_window, on ? SW_SHOW : SW_HIDE);
    }
}

bool KxDlgImplWin32::isVisible() const {
    return m_window != nullptr && IsWindowVisible(m_window);
}

// Builds the pages from the tab control's own window text, a list of names separated by
// backslashes. "General\Mouse Keys" gives two labels and loads the templates GENERAL and
// MOUSE_KEYS. Empty parts are skipped, and an empty text gives a tab without pages.
void KxDlgImplWin32::createPages(HWND tab) {
    const std::u16string text = windowText(tab);
    std::vector<std::u16string> names;
    std::size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        const std::size_t cut = text.find(u'\\', at);
        const std::u16string part =
            text.substr(at, cut == std::u16string::npos ? std::u16string::npos : cut - at);
        if (!part.empty()) {
            names.push_back(part);
        }
        if (cut == std::u16string::npos) {
            break;
        }
        at = cut + 1;
    }
    RECT display{0, 0, 0, 0};
    GetWindowRect(tab, &display);
    POINT origin{display.left, display.top};
    ScreenToClient(m_window, &origin);
    // The new rectangle is complete before it is assigned, so both sizes still come from the old
    // screen coordinates.
    display = RECT{origin.x, origin.y, origin.x + display.right - display.left,
                   origin.y + display.bottom - display.top};
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    std::vector<HWND> pages;
    std::vector<std::u16string> labels;
    for (const std::u16string& name : names) {
        const std::u16string templateName = upperPageName(name);
        HWND page = CreateDialogParamW(m_instance, templateName.c_str(), m_window, pageProcedure, 0);
        // A name without a usable template is left out altogether. Since the tab index and lParam
        // come from pages.size(), tabs, pages and labels keep the same numbering: if the second of
        // three fails, the third gets index 1.
        if (page == nullptr) {
            continue;
        }
        // The themed tab background (ETDT_ENABLETAB).
        KxThemeBridge::enableThemeDialogTexture(page, 6);
        SetWindowPos(page, nullptr, display.left, display.top, display.right - display.left,
                     display.bottom - display.top, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(page, pages.empty() ? SW_SHOW : SW_HIDE);
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        std::u16string label = name;
        item.pszText = label.data();
        item.lParam = static_cast<LPARAM>(pages.size());
        SendMessageW(tab, TCM_INSERTITEMW, pages.size(), reinterpret_cast<LPARAM>(&item));
        pages.push_back(page);
        labels.push_back(name);
    }
    m_pages.insert(m_pages.end(), pages.begin(), pages.end());
    m_dialog.addControl(std::make_unique<KxHWNDTabAdapter>(m_dialog, tab, pages, labels));
}

void KxDlgImplWin32::wrapControls() {
    // The children are listed first because createPages makes new windows under the dialog, which
    // would disturb a walk in progress.
    std::vector<HWND> children;
    for (HWND child = GetWindow(m_window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    for (HWND child : children) {
        if (std::find(m_pages.begin(), m_pages.end(), child) != m_pages.end()) {
            continue;
        }
        if (isClass(child, u"systabcontrol32")) {
            createPages(child);
            continue;
        }
        if (auto control = KxHWNDCtrlAdapter::create(m_dialog, child)) {
            m_dialog.addControl(std::move(control));
        }
    }
    // Controls on pages go into the same map as those of the main dialog, so ids must be unique
    // across all pages; a repeated id would replace the earlier adapter.
    for (HWND page : m_pages) {
        for (HWND child = GetWindow(page, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            if (auto control = KxHWNDCtrlAdapter::create(m_dialog, child)) {
                m_dialog.addControl(std::move(control));
            }
        }
    }
}

bool KxDlgImplWin32::postEvent() {
    // The lock is held across the post so that the dialog's thread cannot clear the handle or
    // begin closing between the test and the call. PostMessageW does not wait for the message to
    // be handled.
    EnterCriticalSection(&m_lock);
    const bool posted =
        m_window != nullptr && !m_closing && PostMessageW(m_window, KxDialog::kEventMessage, 0, 0);
    LeaveCriticalSection(&m_lock);
    return posted;
}

void KxDlgImplWin32::startTimer(UINT milliseconds) {
    if (m_window == nullptr) {
        return;
    }
    // Starting again replaces the running timer, so the new interval counts from now.
    stopTimer();
    m_timer = SetTimer(m_window, kTimerId, milliseconds, nullptr);
}

void KxDlgImplWin32::stopTimer() {
    if (m_timer != 0 && m_window != nullptr) {
        KillTimer(m_window, m_timer);
    }
    m_timer = 0;
}

LONG_PTR KxDlgImplWin32::dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* impl = reinterpret_cast<KxDlgImplWin32*>(lParam);
        // The pointer and m_window are both set before onInitDialog, since wrapControls needs the
        // handle and messages sent during setup must already reach dispatch().
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        EnterCriticalSection(&impl->m_lock);
        impl->m_window = window;
        LeaveCriticalSection(&impl->m_lock);
        // The template's list and combo strings (a dialog-initialisation resource, type 240):
        // our templates carry their items in code, so there is none to apply.
        if (!impl->m_dialog.onInitDialog()) {
            impl->end(kKxDlgResultInitFailed);
            return TRUE;
        }
        KxDialog::placeWindow(window, impl->m_owner);
        return TRUE;
    }
    KxDlgImplWin32* impl = implOf(window);
    return impl == nullptr ? FALSE : impl->dispatch(message, wParam, lParam);
}

void KxDlgImplWin32::command(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    if (control != nullptr && isClass(control, u"combobox")) {
        if (code == CBN_SELCHANGE) {
            auto& adapter = m_dialog.control(id);
            if (auto* combo = dynamic_cast<KxHWNDComboBoxAdapter*>(&adapter);
                combo != nullptr && combo->editable()) {
                // At CBN_SELCHANGE the edit field does not yet show the new choice. The item is
                // copied in first so that a handler reading the text sees it. An index below 0
                // means no selection, and the length test leaves room for the NUL.
                const LRESULT index = SendMessageW(control, CB_GETCURSEL, 0, 0);
                char16_t text[512] = {};
                if (index >= 0 &&
                    SendMessageW(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0) < 512) {
                    SendMessageW(control, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                 reinterpret_cast<LPARAM>(text));
                    SetWindowTextW(control, text);
                }
            }
            m_dialog.onControlChanged(id, true);
        } else if (code == CBN_EDITCHANGE) {
            m_dialog.onControlChanged(id, true);
        } else if (code == CBN_SETFOCUS || code == CBN_KILLFOCUS) {
            m_dialog.onFocus(id, code == CBN_SETFOCUS);
        }
        return;
    }
    if (control != nullptr && isClass(control, u"edit")) {
        if (code == EN_CHANGE) {
            m_dialog.onControlChanged(id, true);
        } else if (code == EN_SETFOCUS || code == EN_KILLFOCUS) {
            m_dialog.onFocus(id, code == EN_SETFOCUS);
        }
        return;
    }
    if (control != nullptr && isClass(control, u"button") && code == BN_CLICKED) {
        // The mask drops the window style bits and leaves the button kind: 0x50010003 becomes 3,
        // BS_AUTOCHECKBOX. Check boxes and radio buttons report a change; push buttons go on to
        // the id tests below.
        const DWORD type = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE)) & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
            type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            m_dialog.onControlChanged(id, true);
            return;
        }
    }
    if (id == IDOK) {
        if (m_dialog.onOK()) {
            end(kKxDlgResultOK);
        }
    } else if (id == IDCANCEL) {
        if (m_dialog.onCancel()) {
            end(kKxDlgResultCancel);
        }
    } else {
        m_dialog.onCommand(id);
    }
}

void KxDlgImplWin32::notify(const NMHDR* header) {
    if (header != nullptr && header->code == LVN_ITEMCHANGED && isClass(header->hwndFrom, u"syslistview32")) {
        if (auto* list =
                dynamic_cast<KxHWNDListViewAdapter*>(&m_dialog.control(static_cast<int>(header->idFrom)))) {
            // LVN_ITEMCHANGED carries an NMLISTVIEW whose first member is the header, which makes
            // this cast valid.
            list->noticed(*reinterpret_cast<const NMLISTVIEW*>(header));
        }
        return;
    }
    if (header == nullptr || !isClass(header->hwndFrom, u"systabcontrol32")) {
        return;
    }
    const int id = static_cast<int>(header->idFrom);
    auto* tab = dynamic_cast<KxHWNDTabAdapter*>(&m_dialog.control(id));
    if (header->code == TCN_SELCHANGING) {
        for (HWND page : m_pages) {
            if (IsWindowVisible(page)) {
                ShowWindow(page, SW_HIDE);
            }
        }
    } else if (header->code == TCN_SELCHANGE) {
        // The handler runs before the new page is shown, while the pages hidden at TCN_SELCHANGING
        // are still out of sight.
        m_dialog.onControlChanged(id, true);
        if (tab != nullptr) {
            tab->showCurrentPage();
        }
    }
}

void KxDlgImplWin32::scroll(LPARAM lParam, WORD code) {
    HWND control = reinterpret_cast<HWND>(lParam);
    if (control == nullptr || !isClass(control, u"msctls_trackbar32")) {
        return;
    }
    const int id = GetDlgCtrlID(control);
    const int position = static_cast<int>(SendMessageW(control, TBM_GETPOS, 0, 0));
    auto last = m_lastTrackPosition.find(control);
    // Prevents a double report when tracking ends. If a page-down moves the slider to 20,
    // TB_PAGEDOWN reports and records 20, and the following TB_ENDTRACK finds 20 again and stays
    // silent. A control with no recorded position counts as moved. Positions passed during a drag
    // are not reported.
    const bool moved = last == m_lastTrackPosition.end() || last->second != position;
    bool report = false;
    switch (code) {
    case TB_THUMBPOSITION:
    case TB_LINEUP:
    case TB_LINEDOWN:
    case TB_PAGEUP:
    case TB_PAGEDOWN:
        report = true;
        break;
    case TB_ENDTRACK:
        report = moved;
        break;
    default:
        break;
    }
    if (report || code == TB_ENDTRACK) {
        m_lastTrackPosition[control] = position;
    }
    if (report) {
        m_dialog.onControlChanged(id, true);
    }
}

LONG_PTR KxDlgImplWin32::dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        // The order matters: onDestroy needs the live handle to stop the timer, and the stored
        // pointer is cleared through that handle before it becomes null. Messages that arrive
        // later find no pointer and get default handling, and postEvent() refuses from then on.
        m_dialog.onDestroy();
        SetWindowLongPtrW(m_window, DWLP_USER, 0);
        EnterCriticalSection(&m_lock);
        m_window = nullptr;
        m_pages.clear();
        m_lastTrackPosition.clear();
        LeaveCriticalSection(&m_lock);
        return TRUE;
    case WM_COMMAND:
        command(wParam, lParam);
        return TRUE;
    case WM_NOTIFY:
        notify(reinterpret_cast<const NMHDR*>(lParam));
        return TRUE;
    case WM_TIMER:
        m_dialog.onTimer(GetTickCount());
        return TRUE;
    case WM_HSCROLL:
    case WM_VSCROLL:
        scroll(lParam, LOWORD(wParam));
        return TRUE;
    case KxDialog::kEventMessage:
        m_dialog.drainEvents();
        return TRUE;
    default: {
        LRESULT result = 0;
        // Messages without a case above are offered to the application. If it declines, the
        // system's dialog handling applies; for WM_CLOSE that produces an IDCANCEL command, so the
        // caption's close button ends up in onCancel().
        if (m_dialog.onMessage(message, wParam, lParam, result)) {
            SetWindowLongPtrW(m_window, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return FALSE;
    }
    }
}

/*
 * Connects an application dialog to its window side: run and end calls go down to m_impl, and
 * window messages come back as virtual handler calls. Controls are found by id in a map filled
 * during onInitDialog and emptied in onDestroy. Posted events wait in a ring until a window
 * message makes drainEvents run them. Message boxes work apart from this, through a list of open
 * boxes shared by showMessage, a hook and a window procedure.
 */
#include "controlpanel/KxDialog.h"

#include "controlpanel/KxDlgImplWin32.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinHook.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"

#include <algorithm>
#include <cstdio>

KxNullCtrl& KxNullCtrl::shared() {
    static KxNullCtrl* none = new KxNullCtrl;
    return *none;
}

// The implementation receives *this before the dialog is fully built, so its constructor may keep
// the reference but must not call into the dialog.
KxDialog::KxDialog(HINSTANCE instance, int templateId, HWND owner)
    : m_instance(instance), m_impl(std::make_unique<KxDlgImplWin32>(*this, instance, templateId, owner)),
      m_events(std::make_unique<KxDialogEventQueue>(kEventQueueSize)) {}

KxDialog::~KxDialog() {
    // The window goes first, while the implementation, queue and controls still exist, because
    // DestroyWindow sends WM_DESTROY and that runs onDestroy. The base version runs here, since
    // the derived part is already gone.
    if (m_impl && m_impl->window() != nullptr && IsWindow(m_impl->window())) {
        DestroyWindow(m_impl->window());
    }
    m_impl.reset();
    m_controls.clear();
}

LONG_PTR KxDialog::runModal() {
    return m_impl ? m_impl->runModal() : kKxDlgNoImplementation;
}

KxDlgResult KxDialog::runModeless() {
    return m_impl ? m_impl->runModeless() : kKxDlgNoImplementation;
}

void KxDialog::end(LONG_PTR result) {
    if (m_impl) {
        m_impl->end(result);
    }
}

bool KxDialog::onInitDialog() {
    // An override must call this before it uses control(); until the adapters exist, control()
    // answers with the shared null control.
    if (m_impl) {
        m_impl->wrapControls();
    }
    return true;
}

void KxDialog::onDestroy() {
    KxDialogEventQueue::Entry entry;
    while (m_events && m_events->pop(entry)) {
    }
    if (m_impl) {
        // Must happen while the implementation still has its window handle, which it clears after
        // this handler returns.
        m_impl->stopTimer();
    }
    clearControls();
}

bool KxDialog::onCommand(int) {
    return false;
}

void KxDialog::onControlChanged(int, bool) {}

void KxDialog::onFocus(int, bool) {}

void KxDialog::onEvent(std::uint32_t, const std::uint32_t*) {}

void KxDialog::onTimer(DWORD) {}

bool KxDialog::onOK() {
    return true;
}

bool KxDialog::onCancel() {
    return true;
}

bool KxDialog::canClose() {
    return true;
}

bool KxDialog::onMessage(UINT, WPARAM, LPARAM, LRESULT&) {
    return false;
}

// The reference lasts until clearControls() runs or another control with the same id is added.
IKxDlgCtrl& KxDialog::control(int id) {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? KxNullCtrl::shared() : *it->second;
}

bool KxDialog::postEvent(std::uint32_t type, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                         std::uint32_t d, std::uint32_t e) {
    KxDialogEventQueue::Entry entry{{type, a, b, c, d, e}};
    if (!m_events->push(entry)) {
        // A full queue keeps what it has: the new event is the one lost.
        char line[128];
        std::snprintf(line, sizeof line, "KxDialog::postEvent() - queue full, event %u dropped\n",
                      static_cast<unsigned>(type));
        OutputDebugStringA(line);
        return false;
    }
    // Posted after the push, so the event is in the ring when the message is handled. When this
    // gives false for a closed or closing window, the event stays queued.
    return m_impl && m_impl->postEvent();
}

void KxDialog::drainEvents() {
    KxDialogEventQueue::Entry entry;
    // One message can empty the ring, so later ones may find nothing. pop() releases its lock
    // before onEvent runs, so a handler can post again.
    while (m_events->pop(entry)) {
        onEvent(entry.words[0], entry.words + 1);
    }
}

HWND KxDialog::window() const {
    return m_impl ? m_impl->window() : nullptr;
}

void KxDialog::addControl(std::unique_ptr<IKxDlgCtrl> control) {
    const int id = control->id();
    // A second control with the same id replaces and deletes the first.
    m_controls[id] = std::move(control);
}

void KxDialog::clearControls() {
    m_controls.clear();
}

void KxDialog::placeWindow(HWND window, HWND parent) {
    RECT own{0, 0, 0, 0};
    GetWindowRect(window, &own);
    MONITORINFO monitor{sizeof(MONITORINFO), {}, {}, 0};
    GetMonitorInfoW(MonitorFromWindow(parent != nullptr ? parent : window, MONITOR_DEFAULTTONEAREST),
                    &monitor);
    RECT around = monitor.rcWork;
    if (parent != nullptr && IsWindowVisible(parent)) {
        GetWindowRect(parent, &around);
    }
    const LONG width = own.right - own.left, height = own.bottom - own.top;
    LONG x = around.left + (around.right - around.left - width) / 2;
    LONG y = around.top + (around.bottom - around.top - height) / 2;
    // Keeps the window inside the work area. With a work area 0 to 1920, a parent from 1700 to
    // 1900 and a width of 400, x is 1600 and is pulled back to 1520. The outer max wins when the
    // window is wider than the area, so its left edge stays visible.
    x = std::max(monitor.rcWork.left, std::min(x, monitor.rcWork.right - width));
    y = std::max(monitor.rcWork.top, std::min(y, monitor.rcWork.bottom - height));
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

constexpr int kCheckBoxExtra = 30;

struct OpenBox {
    HWND window = nullptr;
    HWND owner = nullptr;
    const char* checkText = nullptr;
    bool checked = false;
    HWND checkBox = nullptr;
    WNDPROC previous = nullptr;
    bool closedByNext = false;
    HHOOK hook = nullptr;
};

// The framework's open boxes, innermost last; all on the dialog's thread.
std::vector<OpenBox*> gOpen;

LRESULT boxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    for (OpenBox* box : gOpen) {
        if (box->window == window) {
            // The check box is a child and still exists during its parent's WM_DESTROY, so this is
            // the last moment to read it.
            if (message == WM_DESTROY && box->checkBox != nullptr) {
                box->checked = SendMessageW(box->checkBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
            }
            return CallWindowProcW(box->previous, window, message, wParam, lParam);
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT boxHook(int code, WPARAM wParam, LPARAM lParam) {
    // The newest box has no window yet, so the first activation after showMessage adds it is taken
    // to be that box. Later activations fail this test and change nothing.
    if (code == HCBT_ACTIVATE && !gOpen.empty() && gOpen.back()->window == nullptr) {
        OpenBox* box = gOpen.back();
        HWND window = reinterpret_cast<HWND>(wParam);
        box->window = window;
        box->previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(boxProcedure)));
        if (box->checkText != nullptr) {
            RECT frame{0, 0, 0, 0};
            GetClientRect(window, &frame);
            SetWindowPos(window, nullptr, 0, 0, frame.right, frame.bottom + kCheckBoxExtra,
                         SWP_NOMOVE | SWP_NOZORDER);
            box->checkBox =
                CreateWindowExW(0, u"Button", WinUtf8ToUtf16(box->checkText).c_str(),
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 12, frame.bottom + 4,
                                frame.right - 24, kCheckBoxExtra - 8, window, nullptr, nullptr, nullptr);
            SendMessageW(box->checkBox, BM_SETCHECK, box->checked ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        KxDialog::placeWindow(window, box->owner);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

UINT boxType(int icon, int buttons) {
    static const UINT kButtons[] = {MB_OK,          MB_OKCANCEL,    MB_YESNO,
                                    MB_YESNOCANCEL, MB_RETRYCANCEL, MB_CANCELTRYCONTINUE};
    const UINT b = buttons >= 0 && buttons <= 5 ? kButtons[buttons] : MB_OK;
    const UINT i = icon == 1   ? MB_ICONEXCLAMATION
                   : icon == 2 ? MB_ICONERROR
                   : icon == 3 ? MB_ICONQUESTION
                               : MB_ICONINFORMATION;
    return b | i;
}

int resultOf(int raw, int buttons) {
    switch (raw) {
    case IDOK:
        return buttons == 4 ? 5 : 1;
    case IDRETRY:
    case IDTRYAGAIN:
        return 5;
    case IDYES:
        return 3;
    case IDNO:
        return 4;
    case IDCONTINUE:
        return 6;
    // Cancel lands here, as does the 0 that MessageBoxW returns on failure.
    default:
        return 2;
    }
}

} // namespace

int KxDialog::showMessage(HWND owner, const char* caption, const char* text, int icon, int buttons,
                          const char* checkText, bool* checked) {
    for (OpenBox* open : gOpen) {
        if (open->window != nullptr && !open->closedByNext) {
            open->closedByNext = true;
            EndDialog(open->window, IDNO);
        }
    }
    OpenBox box;
    box.owner = owner;
    box.checkText = checkText;
    box.checked = checked != nullptr && *checked;
    box.hook = SetWindowsHookExW(WH_CBT, boxHook, nullptr, GetCurrentThreadId());
    // Listed before MessageBoxW runs, because the hook fires inside that call and looks for the
    // box at the back. The entry points to a local, so it must be erased before returning.
    gOpen.push_back(&box);
    const int raw =
        MessageBoxW(owner, WinUtf8ToUtf16(text != nullptr ? text : "").c_str(),
                    WinUtf8ToUtf16(caption != nullptr ? caption : "").c_str(), boxType(icon, buttons));
    gOpen.erase(std::find(gOpen.begin(), gOpen.end(), &box));
    UnhookWindowsHookEx(box.hook);
    if (checked != nullptr && checkText != nullptr) {
        *checked = box.checked;
    }
    return box.closedByNext ? 7 : resultOf(raw, buttons);
}

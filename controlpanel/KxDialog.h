#pragma once
// The application side of a dialog: virtual handlers the window side calls, the controls by id,
// and an event queue other threads post to. The window side is a KxDlgImpl (KxDlgImplWin32).

#include "controlpanel/IKxDlgCtrl.h"
#include "controlpanel/KxDialogEventQueue.h"

#include <map>
#include <memory>

constexpr LONG_PTR kKxDlgResultOK = 0x5001;
constexpr LONG_PTR kKxDlgResultCancel = 0x5002;
// onInitDialog refused.
constexpr LONG_PTR kKxDlgResultInitFailed = static_cast<LONG_PTR>(0x80000004);

class KxDialog;

class KxDlgImpl {
public:
    virtual ~KxDlgImpl() = default;
    virtual HWND window() const = 0;
    virtual LONG_PTR runModal() = 0;
    virtual KxDlgResult runModeless() = 0;
    virtual void end(LONG_PTR result) = 0;
    virtual KxDlgResult setTitle(const char16_t* title) = 0;
    virtual void show(bool on) = 0;
    virtual bool isVisible() const = 0;
    // Makes an adapter for every child control (pages included) into the dialog's map.
    virtual void wrapControls() = 0;
    // Posts the queue's message unless the dialog is closing.
    virtual bool postEvent() = 0;
    virtual void startTimer(UINT milliseconds) = 0;
    virtual void stopTimer() = 0;
};

class KxDialog {
public:
    static constexpr int kEventQueueSize = 1024;
    static constexpr UINT kEventMessage = 1157;

    // Made for the template of `templateId` in `instance`, owned by `owner`.
    KxDialog(HINSTANCE instance, int templateId, HWND owner);
    virtual ~KxDialog();
    KxDialog(const KxDialog&) = delete;
    KxDialog& operator=(const KxDialog&) = delete;

    virtual LONG_PTR runModal();
    virtual KxDlgResult runModeless();
    virtual void end(LONG_PTR result);
    // Base: wraps all child controls; true.
    virtual bool onInitDialog();
    // Base: frees the queue, stops the timer, deletes the adapters.
    virtual void onDestroy();
    virtual bool onCommand(int id);
    virtual void onControlChanged(int id, bool byUser);
    virtual void onFocus(int id, bool gained);
    virtual void onEvent(std::uint32_t type, const std::uint32_t words[5]);
    virtual void onTimer(DWORD tickCount);
    virtual bool onOK();
    virtual bool onCancel();
    virtual bool canClose();
    virtual bool onMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // The control of an id; KxNullCtrl::shared() when there is none.
    IKxDlgCtrl& control(int id);
    // From any thread: false, and the event dropped and traced, when the queue is full.
    bool postEvent(std::uint32_t type, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0,
                   std::uint32_t d = 0, std::uint32_t e = 0);
    // Runs every queued event through onEvent (the queue's message).
    void drainEvents();

    HWND window() const;
    HINSTANCE instance() const { return m_instance; }
    KxDlgImpl* impl() const { return m_impl.get(); }
    // For the window side: the adapters it made.
    void addControl(std::unique_ptr<IKxDlgCtrl> control);
    void clearControls();

    // A message box (icon kinds 1 exclamation, 2 error, 3 question, other information; buttons
    // 0 OK, 1 OK/Cancel, 2 Yes/No, 3 Yes/No/Cancel, 4 Retry/Cancel, 5 Cancel/Try Again/Continue)
    // with an optional check box; results 1 OK (5 for kind 4), 5 Retry or Try Again, 3 Yes,
    // 4 No, 6 Continue, 2 otherwise, 7 when a later box closed it.
    static int showMessage(HWND owner, const char* caption, const char* text, int icon, int buttons,
                           const char* checkText = nullptr, bool* checked = nullptr);
    // Centred on the parent (or the desktop), inside the monitor's work area.
    static void placeWindow(HWND window, HWND parent);

private:
    HINSTANCE m_instance;
    std::unique_ptr<KxDlgImpl> m_impl;
    std::map<int, std::unique_ptr<IKxDlgCtrl>> m_controls;
    std::unique_ptr<KxDialogEventQueue> m_events;
};

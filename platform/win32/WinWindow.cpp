/*
 * Keeps windows, their classes, timers and per-thread message queues in process memory, and
 * delivers messages by calling window procedures. A window belongs to the thread that created it:
 * other threads put messages in that thread's queue and wake it, and GetMessageW or PeekMessageW
 * there runs the sent ones, then hands out posted messages, paints, due timers and last the quit
 * message. The shared state lies behind one lock, which is released before a window procedure,
 * observer or message hook is called, since these may call back in. A message sent within the
 * owning thread skips the queue.
 */
#include "platform/win32/WinWindow.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/internal/WinMessageHooks.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Payload = std::shared_ptr<std::vector<unsigned char>>;

// Name and instance together identify a class. A window copies the procedure at creation, so
// delivering messages does not need this entry.
struct WindowClass {
    std::u16string name; // lower case
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    ATOM atom = 0;
};

// One window's state, held by value in State::windows. The thread is fixed at creation and decides
// which queue gets the messages and who may destroy the window.
struct Window {
    std::u16string className; // lower case
    HINSTANCE classInstance = nullptr;
    WNDPROC procedure = nullptr;
    DWORD thread = 0;
    LONG_PTR userData = 0;
    std::u16string title;
    HWND parent = nullptr;
    bool minimized = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    // Relative to the parent's origin when the style has WS_CHILD, otherwise screen coordinates.
    LONG x = 0, y = 0, width = 0, height = 0;
    LONG_PTR id = 0;
    // A mark and not a queue entry, so several InvalidateRect calls before the next paint give one
    // WM_PAINT.
    bool needsPaint = false;
    void* model = nullptr;
    // Values for the indexes from 0 up, keyed by the index itself and not laid out as bytes.
    std::map<int, LONG_PTR> extra;
};

// Window and id together identify a timer; due is on the scale of KxClock::now.
struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    std::uint64_t period = 0; // ns
    std::uint64_t due = 0;
    DWORD thread = 0;
};

// With a payload, message.lParam points into it, so the two must stay together.
struct Posted {
    MSG message{};
    Payload payload;
};

// Shared by the sender and the owner's queue, so either side can drop it first.
struct Sent {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    // The wait is over, because the message was run or because its window or thread went away.
    bool done = false;
    // Set when runSentLocked is through with the message. Done without handled means it was
    // dropped, and result is still 0.
    bool handled = false;
    // What lParam points to, for a sender that may stop waiting before the owner gets to it.
    Payload payload;
    // The sender waits here for the result.
    KxWaitList waiters;
};

// Lives in a std::map, whose elements do not move, so GetMessageW can hold a reference to its
// queue across a wait.
struct Queue {
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    // A flag outside posted, so WM_QUIT comes after the other matching messages however early
    // PostQuitMessage was called.
    bool quit = false;
    int quitCode = 0;
    DWORD quitTime = 0;
    // The payload of the message retrieved last, kept while the caller dispatches it.
    Payload current;
    // The queue's thread waits here for messages.
    KxWaitList waiters;
    // A window of the thread was marked for painting.
    bool generated = false;
};

// Guarded by the wait lock (KxWaitLock), so that message waits run on the platform clock. Never
// destroyed: threads still running at exit may post.
struct State {
    std::vector<WindowClass> classes;
    std::map<UINT_PTR, Window> windows;
    std::map<DWORD, Queue> queues;
    // Handles are keys, not pointers: 0x10010, 0x10012, 0x10014 and so on. They only count up, so
    // the handle of a destroyed window finds nothing instead of a newer window.
    UINT_PTR nextWindow = 0x10010;
    ATOM nextAtom = 0xC000;
    HWND foreground = nullptr;
    HWND focus = nullptr;
    std::vector<Timer> timers;
    std::vector<WinWindowObserver> observers;
};

// The static is made on the first call, which C++ does once even when threads race for it, so the
// state is ready however early a call comes.
State& state() {
    static State* s = new State;
    return *s;
}

// Folds only A to Z, so class names compare without regard to ASCII case: "MyEdit" becomes
// "myedit", while other letters stay distinct. The text must not be null.
std::u16string lowerAscii(LPCWSTR text) {
    std::u16string out;
    for (; *text != 0; ++text) {
        out.push_back(*text >= u'A' && *text <= u'Z' ? static_cast<char16_t>(*text + 32) : *text);
    }
    return out;
}

UINT_PTR windowKey(HWND window) {
    return reinterpret_cast<UINT_PTR>(window);
}

// Gives null for a null, unknown or destroyed handle. The pointer is good only while the lock
// stays held, as the owner may erase the window once it is released.
Window* findWindowLocked(HWND window) {
    auto it = state().windows.find(windowKey(window));
    return it == state().windows.end() ? nullptr : &it->second;
}

// Releases senders whose message will not be run: those for one window, or all of them when window
// is null. As handled stays false, SendMessageW then returns 0 and WinSendMessageWithPayload
// returns FALSE.
void finishSentLocked(std::deque<std::shared_ptr<Sent>>& sent, HWND window) {
    for (auto it = sent.begin(); it != sent.end();) {
        if (window == nullptr || (*it)->window == window) {
            (*it)->done = true;
            // Must come before the erase: after a sender's timeout this entry may hold the last
            // reference.
            KxClock::notifyAll((*it)->waiters);
            it = sent.erase(it);
        } else {
            ++it;
        }
    }
}

// Removes the thread's windows and queue when the thread ends, releasing its senders.
struct ThreadQueueGuard {
    DWORD thread = 0;
    ~ThreadQueueGuard() {
        // Still 0 when the thread never used a queue or made a window, so there is nothing to
        // remove.
        if (thread == 0) {
            return;
        }
        KxWaitLock lock;
        State& s = state();
        // Windows still open are erased without WM_DESTROY, WM_NCDESTROY or a call to the
        // observers.
        for (auto it = s.windows.begin(); it != s.windows.end();) {
            it = it->second.thread == thread ? s.windows.erase(it) : std::next(it);
        }
        s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                      [&](const Timer& t) { return t.thread == thread; }),
                       s.timers.end());
        auto queue = s.queues.find(thread);
        if (queue != s.queues.end()) {
            // A sender in SendMessageW waits with no deadline, so it must be released before the
            // queue goes, or it would never wake.
            finishSentLocked(queue->second.sent, nullptr);
            s.queues.erase(queue);
        }
    }
};

// One per thread. Its thread member is set by ownQueueLocked, which must run before
// takeGeneratedLocked or nextTimerLocked reads it.
thread_local ThreadQueueGuard tGuard;

// With the lock held: the calling thread's queue, made on first use.
Queue& ownQueueLocked() {
    if (tGuard.thread == 0) {
        tGuard.thread = GetCurrentThreadId();
    }
    return state().queues[tGuard.thread];
}

DWORD tickCount() {
    return static_cast<DWORD>(KxClock::now() / 1000000);
}

// The window filter lets through that window's own messages, not its children's. The range is
// inclusive, and 0 with 0 means no range: with 0x100 to 0x108, 0x108 passes and 0x109 does not.
bool matches(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
    if (window != nullptr && message.hwnd != window) {
        return false;
    }
    return (filterMin == 0 && filterMax == 0) ||
           (message.message >= filterMin && message.message <= filterMax);
}

// Looks the procedure up at the time of the call, so a replacement set through GWLP_WNDPROC also
// gets messages queued earlier, and a message for a destroyed window yields 0.
LRESULT callProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure = nullptr;
    {
        KxWaitLock lock;
        if (Window* w = findWindowLocked(window)) {
            procedure = w->procedure;
        }
    }
    return procedure == nullptr ? 0 : procedure(window, message, wParam, lParam);
}

// With the lock held: runs every message sent to the thread, unlocking around each procedure.
void runSentLocked(KxWaitLock& lock) {
    for (;;) {
        // Looked up again each round, since more messages may have arrived while the lock was
        // free.
        Queue& queue = ownQueueLocked();
        if (queue.sent.empty()) {
            return;
        }
        std::shared_ptr<Sent> sent = queue.sent.front();
        // Taken out before the call, so a nested message loop in the procedure does not run it
        // again; the local pointer keeps the record alive meanwhile.
        queue.sent.pop_front();
        lock.unlock();
        const LRESULT result = callProcedure(sent->window, sent->message, sent->wParam, sent->lParam);
        lock.lock();
        sent->result = result;
        sent->done = true;
        sent->handled = true;
        KxClock::notifyAll(sent->waiters);
    }
}

// With the lock held: a WM_PAINT for a marked window of this thread, else a WM_TIMER that is due.
bool takeGeneratedLocked(MSG& out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    State& s = state();
    const DWORD thread = tGuard.thread;
    // The map is in handle order, so the earliest created of the marked windows is painted first.
    for (auto& entry : s.windows) {
        Window& w = entry.second;
        const HWND handle = reinterpret_cast<HWND>(entry.first);
        if (w.thread == thread && w.needsPaint) {
            MSG paint{handle, WM_PAINT, 0, 0, tickCount(), {0, 0}};
            if (matches(paint, window, filterMin, filterMax)) {
                if (remove) {
                    // Taking the message is what clears the mark; a peek without removal leaves
                    // it, and the paint is offered again.
                    w.needsPaint = false;
                }
                out = paint;
                return true;
            }
        }
    }
    const std::uint64_t now = KxClock::now();
    // Takes the first due timer in list order, which need not be the one longest overdue.
    for (Timer& timer : s.timers) {
        if (timer.thread != thread || timer.due > now) {
            continue;
        }
        MSG tick{timer.window, WM_TIMER, timer.id, 0, tickCount(), {0, 0}};
        if (matches(tick, window, filterMin, filterMax)) {
            if (remove) {
                // Counted from now and not from the old due time, so ticks missed by a busy thread
                // merge into one: with a 10 ms period, due at 100 ms and taken at 135 ms, the next
                // is due at 145 ms.
                timer.due = now + timer.period;
            }
            out = tick;
            return true;
        }
    }
    return false;
}

// The earliest due time among this thread's timers, used as the deadline of GetMessageW's wait.
std::uint64_t nextTimerLocked() {
    std::uint64_t next = KxClock::kNoDeadline;
    for (const Timer& timer : state().timers) {
        if (timer.thread == tGuard.thread) {
            next = std::min(next, timer.due);
        }
    }
    return next;
}

// With the lock held: takes (or, without remove, copies) the first matching message; WM_QUIT
// comes once nothing else matches.
bool takeLocked(MSG& out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    Queue& queue = ownQueueLocked();
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (matches(it->message, window, filterMin, filterMax)) {
            out = it->message;
            if (remove) {
                // Replaces the payload of the message taken before, so a payload's lParam holds
                // only until the next posted message or WM_QUIT is removed.
                queue.current = it->payload;
                queue.posted.erase(it);
            }
            return true;
        }
    }
    // Paints and timers come after posted messages, so they wait as long as matching posts keep
    // arriving.
    if (takeGeneratedLocked(out, window, filterMin, filterMax, remove)) {
        return true;
    }
    // The filters are not asked here: WM_QUIT is reported whatever window or range the caller
    // wants.
    if (queue.quit) {
        out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, queue.quitTime, {0, 0}};
        if (remove) {
            queue.quit = false;
            queue.current.reset();
        }
        return true;
    }
    return false;
}

// Calls a copy of the list without the lock, so an observer may call back in or change the list; a
// change counts from the next notification. The caller must not hold the lock.
void notifyObserver(HWND window, WinWindowChange change) {
    std::vector<WinWindowObserver> observers;
    {
        KxWaitLock lock;
        observers = state().observers;
    }
    for (WinWindowObserver observer : observers) {
        observer(window, change);
    }
}

// Direct children only, in order of creation, including owned windows without WS_CHILD. The list
// is a snapshot, so callers can go through it unlocked. A null parent gives an empty list, not the
// top-level windows.
std::vector<HWND> childrenOf(HWND parent) {
    std::vector<HWND> children;
    KxWaitLock lock;
    for (const auto& entry : state().windows) {
        if (entry.second.parent == parent && parent != nullptr) {
            children.push_back(reinterpret_cast<HWND>(entry.first));
        }
    }
    return children;
}

// With the lock held.
void s_timersOfWindowErase(HWND window) {
    auto& timers = state().timers;
    timers.erase(
        std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
        timers.end());
}

// Queues the message for the window's thread and returns without waiting. With a payload, the
// address of its bytes replaces lParam.
bool post(HWND window, UINT message, WPARAM wParam, LPARAM lParam, Payload payload) {
    const DWORD time = tickCount();
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (payload) {
        lParam = reinterpret_cast<LPARAM>(payload->data());
    }
    Queue& queue = state().queues[w->thread];
    queue.posted.push_back(Posted{MSG{window, message, wParam, lParam, time, {0, 0}}, std::move(payload)});
    KxClock::notifyAll(queue.waiters);
    return true;
}

} // namespace

// A null instance is the program's, as for the module calls.
HINSTANCE classOwner(HINSTANCE instance) {
    return instance != nullptr ? instance : GetModuleHandleW(nullptr);
}

// Copies the name and the procedure, so the caller's structure need not outlive the call. Only the
// same name with the same instance counts as a duplicate; 0 means failure.
ATOM RegisterClassW(const WNDCLASSW* windowClass) {
    if (windowClass == nullptr || windowClass->lpfnWndProc == nullptr ||
        windowClass->lpszClassName == nullptr || windowClass->lpszClassName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string name = lowerAscii(windowClass->lpszClassName);
    const HINSTANCE owner = classOwner(windowClass->hInstance);
    KxWaitLock lock;
    State& s = state();
    for (const WindowClass& c : s.classes) {
        if (c.name == name && c.instance == owner) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    const ATOM atom = s.nextAtom++;
    s.classes.push_back(WindowClass{name, windowClass->lpfnWndProc, owner, atom});
    return atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE module) {
    if (className == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string name = lowerAscii(className);
    const HINSTANCE instance = classOwner(module);
    KxWaitLock lock;
    State& s = state();
    auto it = std::find_if(s.classes.begin(), s.classes.end(),
                           [&](const WindowClass& c) { return c.name == name && c.instance == instance; });
    if (it == s.classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // An open window keeps its class registered, whichever thread owns the window.
    for (const auto& entry : s.windows) {
        if (entry.second.className == name && entry.second.classInstance == instance) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    s.classes.erase(it);
    return TRUE;
}

// Enters the window in the table first and then, without the lock, tells the observers and runs
// WM_CREATE, so the procedure can already use the handle. If WM_CREATE returns -1, the window is
// destroyed again and the result is null.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if (className == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string name = lowerAscii(className);
    const HINSTANCE owner = classOwner(instance);
    HWND window = nullptr;
    {
        KxWaitLock lock;
        State& s = state();
        // A class is its module's own: the creating module's class first, as two copies of one
        // library register the same name; else the first of that name.
        auto it = std::find_if(s.classes.begin(), s.classes.end(),
                               [&](const WindowClass& c) { return c.name == name && c.instance == owner; });
        if (it == s.classes.end()) {
            it = std::find_if(s.classes.begin(), s.classes.end(),
                              [&](const WindowClass& c) { return c.name == name; });
        }
        if (it == s.classes.end()) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        // Called for its effect: it makes the queue and sets tGuard.thread, read below, so that
        // the guard removes the window at thread end.
        ownQueueLocked();
        const UINT_PTR key = s.nextWindow;
        s.nextWindow += 2;
        Window made;
        made.className = name;
        // The instance of the class found, which after the search by name alone may differ from
        // the caller's; UnregisterClassW compares this one.
        made.classInstance = it->instance;
        made.procedure = it->procedure;
        made.thread = tGuard.thread;
        made.title = windowName ? windowName : u"";
        made.parent = parent;
        made.minimized = (style & WS_MINIMIZE) != 0;
        made.style = style;
        made.exStyle = exStyle;
        made.x = x;
        made.y = y;
        made.width = width;
        made.height = height;
        // For a child the menu argument carries its control id, which GetDlgItem looks for.
        made.id = (style & WS_CHILD) != 0 ? reinterpret_cast<LONG_PTR>(menu) : 0;
        s.windows[key] = std::move(made);
        window = reinterpret_cast<HWND>(key);
    }
    notifyObserver(window, WinWindowChange::Created);
    // A local that the procedure sees through lParam, so it is valid only during WM_CREATE.
    CREATESTRUCTW create{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
    if (callProcedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

// Only the owning thread may destroy a window. The order is observers, WM_DESTROY, the children
// with the same steps each, WM_NCDESTROY, then removal of the timers, queued messages and table
// entry. The entry stays through both messages, so the procedure can still read the window's
// state.
BOOL DestroyWindow(HWND window) {
    {
        KxWaitLock lock;
        Window* w = findWindowLocked(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->thread != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    notifyObserver(window, WinWindowChange::Destroyed);
    callProcedure(window, WM_DESTROY, 0, 0);
    for (HWND child : childrenOf(window)) {
        DestroyWindow(child);
    }
    callProcedure(window, WM_NCDESTROY, 0, 0);
    KxWaitLock lock;
    s_timersOfWindowErase(window);
    if (state().focus == window) {
        state().focus = nullptr;
    }
    // Other threads could post or send while the messages above ran unlocked. Clearing the queue
    // under the same lock as the erase leaves nothing behind, and later posts fail to find the
    // window.
    Queue& queue = ownQueueLocked();
    queue.posted.erase(std::remove_if(queue.posted.begin(), queue.posted.end(),
                                      [&](const Posted& p) { return p.message.hwnd == window; }),
                       queue.posted.end());
    finishSentLocked(queue.sent, window);
    state().windows.erase(windowKey(window));
    if (state().foreground == window) {
        state().foreground = nullptr;
    }
    return TRUE;
}

// For a window of another thread the answer can be out of date as soon as it is given.
BOOL IsWindow(HWND window) {
    KxWaitLock lock;
    return findWindowLocked(window) != nullptr ? TRUE : FALSE;
}

// Returns the old value; 0 can mean a failure or an old value of 0. The two style indexes leave
// the switch by break to reach the observers, while the others return from inside it.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    LONG_PTR previous = 0;
    {
        KxWaitLock lock;
        Window* w = findWindowLocked(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        switch (index) {
        case GWLP_USERDATA:
            previous = w->userData;
            w->userData = value;
            return previous;
        case GWLP_WNDPROC:
            previous = reinterpret_cast<LONG_PTR>(w->procedure);
            w->procedure = reinterpret_cast<WNDPROC>(value);
            return previous;
        case GWLP_ID:
            previous = w->id;
            w->id = value;
            return previous;
        case GWL_STYLE:
            previous = w->style;
            w->style = static_cast<DWORD>(value);
            // Keeps IsIconic in agreement with the new style.
            w->minimized = (w->style & WS_MINIMIZE) != 0;
            break;
        case GWL_EXSTYLE:
            previous = w->exStyle;
            w->exStyle = static_cast<DWORD>(value);
            break;
        default:
            if (index < 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            // The first use of an index makes its entry as 0, so the first write reports 0 as the
            // old value.
            previous = w->extra[index];
            w->extra[index] = value;
            return previous;
        }
    }
    notifyObserver(window, WinWindowChange::Changed);
    return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWLP_USERDATA:
        return w->userData;
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->procedure);
    case GWLP_ID:
        return w->id;
    case GWL_STYLE:
        return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(w->exStyle);
    default:
        if (index < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Uses find, so that reading an index never written gives 0 without adding an entry.
        auto it = w->extra.find(index);
        return it == w->extra.end() ? 0 : it->second;
    }
}

// There is no default processing: a procedure must itself act on each message it cares about. The
// 0 lets WM_CREATE succeed.
LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

// Each round runs the sent messages, tries to take one message for the caller, and otherwise
// sleeps. The result is -1 for a null message or an unknown window, so a loop that only tests for
// nonzero would go on after an error.
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    KxWaitLock lock;
    for (;;) {
        // Tested in each round, as the window may be destroyed while the lock is free.
        if (window != nullptr && findWindowLocked(window) == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        runSentLocked(lock);
        // Cleared before the search, under the lock: a later InvalidateRect sets it again and is
        // not lost, while a marked window outside the filter does not keep the thread from
        // sleeping.
        ownQueueLocked().generated = false;
        if (takeLocked(*message, window, filterMin, filterMax, true)) {
            lock.unlock();
            WinRunMessageHooks(message, true);
            return message->message == WM_QUIT ? FALSE : TRUE;
        }
        Queue& queue = ownQueueLocked();
        // A post that fails the caller's filter does not end the wait. A timer falling due ends it
        // through the deadline, with the condition still false, and the next round finds the tick.
        KxClock::wait(lock, queue.waiters, nextTimerLocked(), [&] {
            if (!queue.sent.empty() || queue.quit || queue.generated) {
                return true;
            }
            return std::any_of(queue.posted.begin(), queue.posted.end(), [&](const Posted& p) {
                return matches(p.message, window, filterMin, filterMax);
            });
        });
    }
}

// Does not wait for a message, but runs the sent ones first, so window procedures can run inside
// it even when it returns FALSE.
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KxWaitLock lock;
    runSentLocked(lock);
    const bool remove = (removeMessage & PM_REMOVE) != 0;
    if (!takeLocked(*message, window, filterMin, filterMax, remove)) {
        return FALSE;
    }
    lock.unlock();
    WinRunMessageHooks(message, remove);
    return TRUE;
}

// Considers only windows without a parent. The class is compared without regard to ASCII case and
// the title exactly; a null argument matches anything, and the earliest created match wins.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    const std::u16string wantedClass = className != nullptr ? lowerAscii(className) : u"";
    KxWaitLock lock;
    for (const auto& entry : state().windows) {
        const Window& w = entry.second;
        if (w.parent != nullptr || (className != nullptr && w.className != wantedClass) ||
            (windowName != nullptr && w.title != windowName)) {
            continue;
        }
        return reinterpret_cast<HWND>(entry.first);
    }
    // Finding nothing is not an error, so the last error is cleared.
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}

// Stores the title directly, without a message to the procedure; null makes it empty.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->title = text != nullptr ? text : u"";
    // notifyObserver takes the lock itself, so it must be free by then.
    lock.unlock();
    notifyObserver(window, WinWindowChange::Changed);
    return TRUE;
}

// SW_MINIMIZE and SW_RESTORE return whether the window was not minimized before. SW_HIDE takes
// WS_VISIBLE away, any other command sets it, and these return whether it was set before.
BOOL ShowWindow(HWND window, int command) {
    bool wasVisible = false;
    {
        KxWaitLock lock;
        Window* w = findWindowLocked(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        const bool wasMinimized = w->minimized;
        wasVisible = (w->style & WS_VISIBLE) != 0;
        if (command == SW_MINIMIZE) {
            w->minimized = true;
        } else if (command == SW_RESTORE) {
            w->minimized = false;
        }
        if (command == SW_MINIMIZE || command == SW_RESTORE) {
            return wasMinimized ? FALSE : TRUE;
        }
        if (command == SW_HIDE) {
            w->style &= ~WS_VISIBLE;
        } else {
            w->style |= WS_VISIBLE;
        }
    }
    notifyObserver(window, WinWindowChange::Changed);
    return wasVisible ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    return w != nullptr && w->minimized ? TRUE : FALSE;
}

// Only records the handle; no message is sent and the focus stays where it is.
BOOL SetForegroundWindow(HWND window) {
    KxWaitLock lock;
    if (findWindowLocked(window) == nullptr) {
        return FALSE;
    }
    state().foreground = window;
    return TRUE;
}

HWND GetForegroundWindow() {
    KxWaitLock lock;
    return state().foreground;
}

// Makes no character messages, and FALSE says that nothing was translated.
BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

// A message without a window, such as WM_QUIT, has no procedure to go to.
LRESULT DispatchMessageW(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) {
        return 0;
    }
    return callProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return post(window, message, wParam, lParam, nullptr) ? TRUE : FALSE;
}

// Copies the bytes first, so the caller may reuse its buffer on return. With size 0 there is
// nothing to read behind the receiver's lParam.
BOOL WinPostMessageWithPayload(HWND window, UINT message, WPARAM wParam, const void* payload, SIZE_T size) {
    const auto* bytes = static_cast<const unsigned char*>(payload);
    return post(window, message, wParam, 0, std::make_shared<std::vector<unsigned char>>(bytes, bytes + size))
               ? TRUE
               : FALSE;
}

// Lists the handles first, because post takes the lock itself. A window destroyed in between is
// not counted: of three listed with one gone, the result is 2.
int WinPostToAllWindows(UINT message, WPARAM wParam, LPARAM lParam) {
    std::vector<HWND> windows;
    {
        KxWaitLock lock;
        for (const auto& entry : state().windows) {
            windows.push_back(reinterpret_cast<HWND>(entry.first));
        }
    }
    int reached = 0;
    for (HWND window : windows) {
        reached += post(window, message, wParam, lParam, nullptr) ? 1 : 0;
    }
    return reached;
}

// A plain call within the owning thread. From another thread it sleeps without a deadline, so the
// owner must keep retrieving messages; if the window or its thread goes away first, the result is
// 0.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto sent = std::make_shared<Sent>();
    {
        KxWaitLock lock;
        Window* w = findWindowLocked(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->thread != GetCurrentThreadId()) {
            sent->window = window;
            sent->message = message;
            sent->wParam = wParam;
            sent->lParam = lParam;
            Queue& queue = state().queues[w->thread];
            queue.sent.push_back(sent);
            KxClock::notifyAll(queue.waiters);
            KxClock::wait(lock, sent->waiters, KxClock::kNoDeadline, [&] { return sent->done; });
            return sent->result;
        }
    }
    return callProcedure(window, message, wParam, lParam);
}

// The record owns a copy of the bytes, so after a timeout the message stays queued and the owner
// can still run it when the caller's buffer is gone. The timeout has no effect within the owning
// thread, where the procedure is called directly.
BOOL WinSendMessageWithPayload(HWND window, UINT message, WPARAM wParam, const void* payload, SIZE_T size,
                               DWORD timeoutMs) {
    const auto* bytes = static_cast<const unsigned char*>(payload);
    auto sent = std::make_shared<Sent>();
    sent->payload = std::make_shared<std::vector<unsigned char>>(bytes, bytes + size);
    sent->window = window;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = reinterpret_cast<LPARAM>(sent->payload->data());
    {
        KxWaitLock lock;
        Window* w = findWindowLocked(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->thread != GetCurrentThreadId()) {
            Queue& queue = state().queues[w->thread];
            queue.sent.push_back(sent);
            KxClock::notifyAll(queue.waiters);
            if (!KxClock::wait(lock, sent->waiters, KxClock::deadlineAfterMs(timeoutMs),
                               [&] { return sent->done; })) {
                SetLastError(ERROR_TIMEOUT);
                return FALSE;
            }
            // The wait also ends when the window is destroyed first, which must not count as
            // delivered.
            return sent->handled ? TRUE : FALSE;
        }
    }
    callProcedure(window, message, wParam, sent->lParam);
    return TRUE;
}

// Acts on the calling thread's queue. A second call before WM_QUIT is taken replaces the code and
// time, so only one WM_QUIT comes.
void PostQuitMessage(int exitCode) {
    const DWORD time = tickCount();
    KxWaitLock lock;
    Queue& queue = ownQueueLocked();
    queue.quit = true;
    queue.quitCode = exitCode;
    queue.quitTime = time;
    KxClock::notifyAll(queue.waiters);
}

// Keeps only the low 32 bits, so a pointer stored in the window must be read with
// GetWindowLongPtrW.
LONG GetWindowLongW(HWND window, int index) {
    return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

// Calls the given procedure and not the window's current one, so a replacement procedure can pass
// messages on to the one it replaced.
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return procedure == nullptr ? 0 : procedure(window, message, wParam, lParam);
}

HWND GetParent(HWND window) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    return w == nullptr ? nullptr : w->parent;
}

// Searches direct children only; if several share the id, the earliest created is returned.
HWND GetDlgItem(HWND dialog, int id) {
    KxWaitLock lock;
    for (const auto& entry : state().windows) {
        if (entry.second.parent == dialog && dialog != nullptr && entry.second.id == id) {
            return reinterpret_cast<HWND>(entry.first);
        }
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND window) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    return w == nullptr ? 0 : static_cast<int>(w->id);
}

// Siblings follow each other in order of creation, not by stacking: with children 0x10012 and
// 0x10014, the next after the first is 0x10014 and after the second null. A window without a
// parent has no siblings here.
HWND GetWindow(HWND window, UINT command) {
    if (command == GW_CHILD) {
        const std::vector<HWND> children = childrenOf(window);
        return children.empty() ? nullptr : children.front();
    }
    if (command == GW_HWNDNEXT) {
        const std::vector<HWND> siblings = childrenOf(GetParent(window));
        auto it = std::find(siblings.begin(), siblings.end(), window);
        return it == siblings.end() || std::next(it) == siblings.end() ? nullptr : *std::next(it);
    }
    return nullptr;
}

// Goes depth first, each window before its own children, and FALSE from the procedure ends the
// walk at all levels. It runs without the lock, on a list made beforehand, so a sibling destroyed
// meanwhile is still passed.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM lParam) {
    for (HWND child : childrenOf(parent)) {
        if (!procedure(child, lParam)) {
            return FALSE;
        }
        if (!EnumChildWindows(child, procedure, lParam)) {
            return FALSE;
        }
    }
    return TRUE;
}

// The size includes the final 0: the title "Hello" with size 4 gives "Hel" and returns 3. An
// unknown window gives an empty text.
int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    const std::u16string text = w != nullptr ? w->title : u"";
    const int count = std::min(static_cast<int>(text.size()), size - 1);
    text.copy(buffer, static_cast<std::size_t>(count));
    buffer[count] = 0;
    return count;
}

int GetWindowTextLengthW(HWND window) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    return w == nullptr ? 0 : static_cast<int>(w->title.size());
}

// Cuts the name as GetWindowTextW does the title, but leaves the buffer untouched for an unknown
// window.
int GetClassNameW(HWND window, LPWSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        return 0;
    }
    // The name as registered; the table keeps it lower case, so it is looked up again.
    std::u16string name = w->className;
    const int count = std::min(static_cast<int>(name.size()), size - 1);
    name.copy(buffer, static_cast<std::size_t>(count));
    buffer[count] = 0;
    return count;
}

std::u16string WinWindowClass(HWND window) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    return w == nullptr ? u"" : w->className;
}

// Climbs from a child through its parents to the first window without WS_CHILD, and each one on
// the way must have WS_VISIBLE. A parent that no longer exists makes the result FALSE.
BOOL IsWindowVisible(HWND window) {
    KxWaitLock lock;
    for (Window* w = findWindowLocked(window); w != nullptr; w = findWindowLocked(w->parent)) {
        if ((w->style & WS_VISIBLE) == 0) {
            return FALSE;
        }
        // An owned top-level window does not depend on its owner.
        if (w->parent == nullptr || (w->style & WS_CHILD) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    bool wasDisabled = false;
    {
        KxWaitLock lock;
        Window* w = findWindowLocked(window);
        if (w == nullptr) {
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // Already in the wanted state, so no message or notification goes out: enabling an enabled
        // window compares false with false.
        if (wasDisabled == !enable) {
            return wasDisabled ? TRUE : FALSE;
        }
        w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
    }
    SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    notifyObserver(window, WinWindowChange::Changed);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    return w != nullptr && (w->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}

// The focus is one value for the whole process. It is changed before the messages go out, so
// GetFocus inside them already gives the new window. The old window gets WM_KILLFOCUS before the
// new one gets WM_SETFOCUS, each with the other's handle in wParam.
HWND SetFocus(HWND window) {
    HWND previous = nullptr;
    {
        KxWaitLock lock;
        previous = state().focus;
        if (previous == window) {
            return previous;
        }
        state().focus = window;
    }
    if (previous != nullptr && IsWindow(previous)) {
        SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    }
    if (window != nullptr) {
        SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

HWND GetFocus() {
    KxWaitLock lock;
    return state().focus;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    if (rect == nullptr) {
        return FALSE;
    }
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    LONG x = w->x, y = w->y;
    // Adds up the origins until a window without WS_CHILD: a child at 10,20 in a child at 5,5 in a
    // top-level window at 100,100 lies at 115,125.
    for (Window* c = w; (c->style & WS_CHILD) != 0;) {
        Window* p = findWindowLocked(c->parent);
        if (p == nullptr) {
            break;
        }
        x += p->x;
        y += p->y;
        c = p;
    }
    *rect = RECT{x, y, x + w->width, y + w->height};
    return TRUE;
}

// The same size as the window rectangle, as no borders or title bar are kept.
BOOL GetClientRect(HWND window, RECT* rect) {
    if (rect == nullptr) {
        return FALSE;
    }
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = RECT{0, 0, w->width, w->height};
    return TRUE;
}

// The stacking argument is ignored. Negative sizes are stored as 0, and WM_SIZE goes out before
// the observers are told.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
    bool resized = false;
    LONG newWidth = 0, newHeight = 0;
    {
        KxWaitLock lock;
        Window* w = findWindowLocked(window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if ((flags & SWP_NOMOVE) == 0) {
            w->x = x;
            w->y = y;
        }
        if ((flags & SWP_NOSIZE) == 0 && (w->width != width || w->height != height)) {
            w->width = std::max(width, 0);
            w->height = std::max(height, 0);
            resized = true;
        }
        if ((flags & SWP_SHOWWINDOW) != 0) {
            w->style |= WS_VISIBLE;
        }
        if ((flags & SWP_HIDEWINDOW) != 0) {
            w->style &= ~WS_VISIBLE;
        }
        // Copied under the lock, because w must not be used after it is released.
        newWidth = w->width;
        newHeight = w->height;
    }
    if (resized) {
        // The height goes in the high 16 bits and the width in the low ones: 640 by 480 gives
        // 0x01E00280.
        SendMessageW(window, WM_SIZE, 0,
                     static_cast<LPARAM>((static_cast<DWORD>(newHeight) << 16) |
                                         (static_cast<DWORD>(newWidth) & 0xFFFF)));
    }
    notifyObserver(window, WinWindowChange::Changed);
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
// The origin on the screen. Null stands for the screen itself and gives 0,0, as does an unknown
// window, for which GetWindowRect leaves the rectangle alone.
POINT originOf(HWND window) {
    RECT rect{0, 0, 0, 0};
    if (window != nullptr) {
        GetWindowRect(window, &rect);
    }
    return POINT{rect.left, rect.top};
}
} // namespace

// Shifts the points by the difference of the origins: from a window at 100,50 to one at 30,20, the
// point 5,5 becomes 75,35. The result packs the shift, 30 high and 70 low, as 0x001E0046.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    const POINT a = originOf(from);
    const POINT b = originOf(to);
    for (UINT i = 0; i < count; ++i) {
        points[i].x += a.x - b.x;
        points[i].y += a.y - b.y;
    }
    return static_cast<int>(((a.y - b.y) << 16) | ((a.x - b.x) & 0xFFFF));
}

BOOL ScreenToClient(HWND window, POINT* point) {
    MapWindowPoints(nullptr, window, point, 1);
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    MapWindowPoints(window, nullptr, point, 1);
    return TRUE;
}

// Marks the whole window whatever the rectangle; the WM_PAINT itself is made when the owner looks
// for messages.
BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        return FALSE;
    }
    w->needsPaint = true;
    auto queue = state().queues.find(w->thread);
    if (queue != state().queues.end()) {
        // The owner's wait tests this flag and not needsPaint, so without it the thread would
        // sleep on.
        queue->second.generated = true;
        KxClock::notifyAll(queue->second.waiters);
    }
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    {
        KxWaitLock lock;
        Window* w = findWindowLocked(window);
        if (w == nullptr || !w->needsPaint) {
            return w != nullptr ? TRUE : FALSE;
        }
        // Cleared before the send, so an InvalidateRect made during the paint marks the window
        // again.
        w->needsPaint = false;
    }
    SendMessageW(window, WM_PAINT, 0, 0);
    return TRUE;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // At least 10 ms, so 3 gives 10000000 ns. Widened before the multiplication, as 5000 ms in ns
    // no longer fits in 32 bits.
    const std::uint64_t period = std::uint64_t{std::max<UINT>(elapseMs, 10)} * 1000000;
    auto& timers = state().timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    // A timer with the same window and id is restarted with the new period, not doubled.
    if (it == timers.end()) {
        timers.push_back(Timer{});
        it = std::prev(timers.end());
    }
    *it = Timer{window, id, period, KxClock::now() + period, w->thread};
    auto queue = state().queues.find(w->thread);
    if (queue != state().queues.end()) {
        KxClock::notifyAll(queue->second.waiters);
    }
    return id == 0 ? 1 : id;
}

// Ticks are made on retrieval and not queued, so none is left over once the timer is erased.
BOOL KillTimer(HWND window, UINT_PTR id) {
    KxWaitLock lock;
    auto& timers = state().timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers.end()) {
        return FALSE;
    }
    timers.erase(it);
    return TRUE;
}

// Keeps the pointer without owning it: destroying the window does not delete the model.
void WinSetWindowModel(HWND window, void* model) {
    KxWaitLock lock;
    if (Window* w = findWindowLocked(window)) {
        w->model = model;
    }
}

void* WinWindowModel(HWND window) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    return w == nullptr ? nullptr : w->model;
}

// An observer is entered once however often it is added, so one removal is enough.
void WinAddWindowObserver(WinWindowObserver observer) {
    KxWaitLock lock;
    auto& list = state().observers;
    if (std::find(list.begin(), list.end(), observer) == list.end()) {
        list.push_back(observer);
    }
}

void WinRemoveWindowObserver(WinWindowObserver observer) {
    KxWaitLock lock;
    auto& list = state().observers;
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

// The handle is passed on without a check that the window exists.
void WinNotifyWindowChanged(HWND window) {
    notifyObserver(window, WinWindowChange::Changed);
}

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

struct WindowClass {
    std::u16string name; // lower case
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    ATOM atom = 0;
};

struct Window {
    std::u16string className; // lower case
    HINSTANCE classInstance = nullptr;
    WNDPROC procedure = nullptr;
    DWORD thread = 0;
    LONG_PTR userData = 0;
    std::u16string title;
    HWND parent = nullptr;
    bool minimized = false;
};

struct Posted {
    MSG message{};
    Payload payload;
};

struct Sent {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
    bool handled = false;
    // What lParam points to, for a sender that may stop waiting before the owner gets to it.
    Payload payload;
    // The sender waits here for the result.
    KxWaitList waiters;
};

struct Queue {
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    bool quit = false;
    int quitCode = 0;
    DWORD quitTime = 0;
    // The payload of the message retrieved last, kept while the caller dispatches it.
    Payload current;
    // The queue's thread waits here for messages.
    KxWaitList waiters;
};

// Guarded by the wait lock (KxWaitLock), so that message waits run on the platform clock. Never
// destroyed: threads still running at exit may post.
struct State {
    std::vector<WindowClass> classes;
    std::map<UINT_PTR, Window> windows;
    std::map<DWORD, Queue> queues;
    UINT_PTR nextWindow = 0x10010;
    ATOM nextAtom = 0xC000;
    HWND foreground = nullptr;
};

State& state() {
    static State* s = new State;
    return *s;
}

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

Window* findWindowLocked(HWND window) {
    auto it = state().windows.find(windowKey(window));
    return it == state().windows.end() ? nullptr : &it->second;
}

void finishSentLocked(std::deque<std::shared_ptr<Sent>>& sent, HWND window) {
    for (auto it = sent.begin(); it != sent.end();) {
        if (window == nullptr || (*it)->window == window) {
            (*it)->done = true;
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
        if (thread == 0) {
            return;
        }
        KxWaitLock lock;
        State& s = state();
        for (auto it = s.windows.begin(); it != s.windows.end();) {
            it = it->second.thread == thread ? s.windows.erase(it) : std::next(it);
        }
        auto queue = s.queues.find(thread);
        if (queue != s.queues.end()) {
            finishSentLocked(queue->second.sent, nullptr);
            s.queues.erase(queue);
        }
    }
};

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

bool matches(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
    if (window != nullptr && message.hwnd != window) {
        return false;
    }
    return (filterMin == 0 && filterMax == 0) ||
           (message.message >= filterMin && message.message <= filterMax);
}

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
        Queue& queue = ownQueueLocked();
        if (queue.sent.empty()) {
            return;
        }
        std::shared_ptr<Sent> sent = queue.sent.front();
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

// With the lock held: takes (or, without remove, copies) the first matching message; WM_QUIT
// comes once nothing else matches.
bool takeLocked(MSG& out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    Queue& queue = ownQueueLocked();
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (matches(it->message, window, filterMin, filterMax)) {
            out = it->message;
            if (remove) {
                queue.current = it->payload;
                queue.posted.erase(it);
            }
            return true;
        }
    }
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
    for (const auto& entry : s.windows) {
        if (entry.second.className == name && entry.second.classInstance == instance) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    s.classes.erase(it);
    return TRUE;
}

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
        ownQueueLocked();
        const UINT_PTR key = s.nextWindow;
        s.nextWindow += 2;
        s.windows[key] = Window{name,
                                it->instance,
                                it->procedure,
                                tGuard.thread,
                                0,
                                windowName ? windowName : u"",
                                parent,
                                (style & WS_MINIMIZE) != 0};
        window = reinterpret_cast<HWND>(key);
    }
    CREATESTRUCTW create{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
    if (callProcedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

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
    callProcedure(window, WM_DESTROY, 0, 0);
    KxWaitLock lock;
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

BOOL IsWindow(HWND window) {
    KxWaitLock lock;
    return findWindowLocked(window) != nullptr ? TRUE : FALSE;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr || index != GWLP_USERDATA) {
        SetLastError(w == nullptr ? DWORD{ERROR_INVALID_WINDOW_HANDLE} : DWORD{ERROR_INVALID_PARAMETER});
        return 0;
    }
    const LONG_PTR previous = w->userData;
    w->userData = value;
    return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr || index != GWLP_USERDATA) {
        SetLastError(w == nullptr ? DWORD{ERROR_INVALID_WINDOW_HANDLE} : DWORD{ERROR_INVALID_PARAMETER});
        return 0;
    }
    return w->userData;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    KxWaitLock lock;
    for (;;) {
        if (window != nullptr && findWindowLocked(window) == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        runSentLocked(lock);
        if (takeLocked(*message, window, filterMin, filterMax, true)) {
            lock.unlock();
            WinRunMessageHooks(message, true);
            return message->message == WM_QUIT ? FALSE : TRUE;
        }
        Queue& queue = ownQueueLocked();
        KxClock::wait(lock, queue.waiters, KxClock::kNoDeadline, [&] {
            if (!queue.sent.empty() || queue.quit) {
                return true;
            }
            return std::any_of(queue.posted.begin(), queue.posted.end(), [&](const Posted& p) {
                return matches(p.message, window, filterMin, filterMax);
            });
        });
    }
}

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
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->title = text != nullptr ? text : u"";
    return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool wasMinimized = w->minimized;
    if (command == SW_MINIMIZE) {
        w->minimized = true;
    } else if (command == SW_RESTORE) {
        w->minimized = false;
    }
    return wasMinimized ? FALSE : TRUE;
}

BOOL IsIconic(HWND window) {
    KxWaitLock lock;
    Window* w = findWindowLocked(window);
    return w != nullptr && w->minimized ? TRUE : FALSE;
}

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

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageW(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) {
        return 0;
    }
    return callProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return post(window, message, wParam, lParam, nullptr) ? TRUE : FALSE;
}

BOOL WinPostMessageWithPayload(HWND window, UINT message, WPARAM wParam, const void* payload, SIZE_T size) {
    const auto* bytes = static_cast<const unsigned char*>(payload);
    return post(window, message, wParam, 0, std::make_shared<std::vector<unsigned char>>(bytes, bytes + size))
               ? TRUE
               : FALSE;
}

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
            return sent->handled ? TRUE : FALSE;
        }
    }
    callProcedure(window, message, wParam, sent->lParam);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    const DWORD time = tickCount();
    KxWaitLock lock;
    Queue& queue = ownQueueLocked();
    queue.quit = true;
    queue.quitCode = exitCode;
    queue.quitTime = time;
    KxClock::notifyAll(queue.waiters);
}

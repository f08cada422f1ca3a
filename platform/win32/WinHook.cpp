/*
 * Keeps one process-wide list of message hooks and runs them as chains, one for each thread and
 * kind. WinRunMessageHooks and WinRunCbtHooks start a chain at its newest hook; from there the
 * next one is reached only when a procedure calls CallNextHookEx, which finds its place through
 * tRunning. gLock guards the list and is not held while a procedure runs, so a procedure may
 * itself add a hook or pass the message on. Key states sit apart in gKeys, one atomic flag per
 * key.
 */
#include "platform/win32/WinHook.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/internal/WinMessageHooks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

struct Hook {
    HOOKPROC procedure;
    DWORD thread;
    int kind;
};

std::mutex gLock;

// Never destroyed; newest last. A hook's handle is its record.
std::vector<Hook*>& hooks() {
    static auto* list = new std::vector<Hook*>;
    return *list;
}

std::atomic<bool> gKeys[256];

// The hook after `from` (null: the newest) of the thread and kind (a hook's own kind after `from`).
Hook* nextHook(Hook* from, DWORD thread, int kind) {
    std::lock_guard<std::mutex> lock(gLock);
    auto& list = hooks();
    auto it = list.rbegin();
    // A `from` that is not in the list ends the chain. Otherwise its own kind replaces the
    // argument, which is why CallNextHookEx can pass 0.
    if (from != nullptr) {
        it = std::find(list.rbegin(), list.rend(), from);
        if (it == list.rend()) {
            return nullptr;
        }
        kind = (*it)->kind;
        ++it;
    }
    for (; it != list.rend(); ++it) {
        if ((*it)->thread == thread && (*it)->kind == kind) {
            return *it;
        }
    }
    return nullptr;
}

} // namespace

HHOOK SetWindowsHookExW(int idHook, HOOKPROC procedure, HINSTANCE, DWORD threadId) {
    if ((idHook != WH_GETMESSAGE && idHook != WH_CBT) || procedure == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* hook = new Hook{procedure, threadId == 0 ? GetCurrentThreadId() : threadId, idHook};
    std::lock_guard<std::mutex> lock(gLock);
    hooks().push_back(hook);
    return hook;
}

BOOL UnhookWindowsHookEx(HHOOK handle) {
    std::lock_guard<std::mutex> lock(gLock);
    auto& list = hooks();
    auto it = std::find(list.begin(), list.end(), static_cast<Hook*>(handle));
    if (it == list.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete *it;
    list.erase(it);
    return TRUE;
}

namespace {

// The hook of the chain running on this thread; as on Windows, CallNextHookEx goes on from it
// whatever handle it is given.
thread_local Hook* tRunning = nullptr;

LRESULT callFrom(Hook* hook, int code, WPARAM wParam, LPARAM lParam) {
    if (hook == nullptr) {
        return 0;
    }
    // Saved and put back, because a procedure that calls CallNextHookEx enters here again for the
    // next hook; after that returns, tRunning must name the outer hook again.
    Hook* const outer = tRunning;
    tRunning = hook;
    const LRESULT result = hook->procedure(code, wParam, lParam);
    tRunning = outer;
    return result;
}

} // namespace

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    Hook* from = tRunning != nullptr ? tRunning : static_cast<Hook*>(hook);
    return from == nullptr ? 0 : callFrom(nextHook(from, GetCurrentThreadId(), 0), code, wParam, lParam);
}

void WinRunMessageHooks(MSG* message, bool removed) {
    callFrom(nextHook(nullptr, GetCurrentThreadId(), WH_GETMESSAGE), HC_ACTION,
             removed ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(message));
}

LRESULT WinRunCbtHooks(int code, WPARAM wParam, LPARAM lParam) {
    return callFrom(nextHook(nullptr, GetCurrentThreadId(), WH_CBT), code, wParam, lParam);
}

SHORT GetKeyState(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) {
        return 0;
    }
    // 0x8000 as a SHORT is -32768, so a caller may test the high bit or a negative value.
    return gKeys[virtualKey].load() ? static_cast<SHORT>(0x8000) : 0;
}

void WinSetKeyState(int virtualKey, bool down) {
    if (virtualKey >= 0 && virtualKey <= 255) {
        gKeys[virtualKey] = down;
    }
}

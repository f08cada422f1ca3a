#include "platform/win32/WinThread.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/internal/WinWaitable.h"

#include <dlfcn.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

std::atomic<DWORD> gNextThreadId{4};
thread_local DWORD tThreadId = 0;

// Shared by the handle and the running thread; guarded by KxClock::mutex().
class ThreadObject : public WinWaitable {
public:
    explicit ThreadObject(DWORD id) : WinWaitable(WinHandleKind::Thread), m_id(id) {}
    bool signalled(DWORD) const override { return ended; }
    void consume(DWORD) override {}

    const DWORD m_id;
    bool ended = false;
    bool abandoned = false;
    DWORD exitCode = STILL_ACTIVE;
};

// The module whose code a thread runs stays mapped until the thread has left it: its owner may
// unload it while the thread is still on its way out of its function.
void* pinModuleOf(LPTHREAD_START_ROUTINE start) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(start), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

void runThread(std::shared_ptr<ThreadObject> thread, LPTHREAD_START_ROUTINE start, LPVOID parameter,
               void* module) {
    tThreadId = thread->m_id;
    KxClock::adoptThread();
    DWORD result = start(parameter);
    if (module != nullptr) {
        ::dlclose(module);
    }
    {
        std::lock_guard<std::mutex> lock(KxClock::mutex());
        if (!thread->abandoned) {
            thread->exitCode = result;
            thread->ended = true;
            KxClock::notifyAll();
        }
    }
    KxClock::detachThread();
}

} // namespace

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    DWORD* threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>(gNextThreadId.fetch_add(4));
    KxClock::threadCreated();
    void* module = pinModuleOf(start);
    try {
        std::thread(runThread, thread, start, parameter, module).detach();
    } catch (const std::system_error&) {
        if (module != nullptr) {
            ::dlclose(module);
        }
        KxClock::threadNotStarted();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) {
        *threadId = thread->m_id;
    }
    return WinHandleCreate(thread);
}

DWORD GetCurrentThreadId() {
    if (tThreadId == 0) {
        tThreadId = gNextThreadId.fetch_add(4);
    }
    return tThreadId;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    std::shared_ptr<ThreadObject> thread = WinHandleGet<ThreadObject>(handle, WinHandleKind::Thread);
    if (!thread || !exitCode) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(KxClock::mutex());
    *exitCode = thread->exitCode;
    return TRUE;
}

BOOL TerminateThread(HANDLE handle, DWORD exitCode) {
    std::shared_ptr<ThreadObject> thread = WinHandleGet<ThreadObject>(handle, WinHandleKind::Thread);
    if (!thread) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(KxClock::mutex());
    if (!thread->ended) {
        thread->abandoned = true;
        thread->ended = true;
        thread->exitCode = exitCode;
        KxClock::notifyAll();
    }
    return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int) {
    return WinHandleGet<ThreadObject>(handle, WinHandleKind::Thread) ? TRUE : FALSE;
}

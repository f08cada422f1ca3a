#include "platform/win32/WinThread.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/internal/WinThreadNotices.h"
#include "platform/win32/internal/WinWaitable.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

// Multiples of 4, never 0: a critical section keeps a mark in bit 0 of its owner's id.
std::atomic<DWORD> gNextThreadId{4};
// Initial-exec: read by every critical section and wait, one load instead of a call into the
// dynamic loader.
thread_local DWORD tThreadId __attribute__((tls_model("initial-exec"))) = 0;

// Shared by the handle and the running thread; guarded by the wait lock (KxWaitLock).
class ThreadObject : public WinWaitable {
public:
    explicit ThreadObject(DWORD id) : WinWaitable(WinHandleKind::Thread), m_id(id) {}
    bool signalled(DWORD) const override { return m_ended; }
    void consume(DWORD) override {}
    KxWaitList& waiters() override { return m_waiters; }

    const DWORD m_id;
    bool m_ended = false;
    bool m_abandoned = false;
    DWORD m_exitCode = STILL_ACTIVE;
    // The Linux thread, valid until it has left runThread (exited), also when abandoned.
    pthread_t m_native{};
    bool m_exited = false;
    int m_priority = THREAD_PRIORITY_NORMAL;
    KxWaitList m_waiters;
};

// What GetCurrentThread() stands for; the object is null for threads not made by CreateThread.
thread_local ThreadObject* tSelf = nullptr;
thread_local int tForeignPriority = THREAD_PRIORITY_NORMAL;

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

bool validPriority(int priority) {
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
           priority == THREAD_PRIORITY_TIME_CRITICAL;
}

// The highest FIFO priority first (allowed with the capability), then the limit the process
// has; the thread keeps its policy when neither is allowed.
void enterRealTime(pthread_t thread) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0) {
        return;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) {
        return;
    }
    if (limit.rlim_cur < static_cast<rlim_t>(param.sched_priority)) {
        param.sched_priority = static_cast<int>(limit.rlim_cur);
    }
    pthread_setschedparam(thread, SCHED_FIFO, &param);
}

void applyPriority(pthread_t thread, int priority) {
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(thread, &policy, &param) != 0) {
        return;
    }
    if (priority == THREAD_PRIORITY_TIME_CRITICAL) {
        if (policy != SCHED_FIFO) {
            enterRealTime(thread);
        }
    } else if (policy == SCHED_FIFO) {
        param.sched_priority = 0;
        pthread_setschedparam(thread, SCHED_OTHER, &param);
    }
}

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
    tSelf = thread.get();
    KxClock::adoptThread();
    WinAnnounceThreadToModules(true);
    DWORD result = start(parameter);
    WinAnnounceThreadToModules(false);
    if (module != nullptr) {
        WinReleaseModulePin(module);
    }
    {
        KxWaitLock lock;
        if (!thread->m_abandoned) {
            thread->m_exitCode = result;
            thread->m_ended = true;
            KxClock::notifyAll(thread->waiters());
        }
        thread->m_exited = true;
    }
    tSelf = nullptr;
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
        std::thread native(runThread, thread, start, parameter, module);
        {
            KxWaitLock lock;
            thread->m_native = native.native_handle();
        }
        native.detach();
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
    KxWaitLock lock;
    *exitCode = thread->m_exitCode;
    return TRUE;
}

BOOL TerminateThread(HANDLE handle, DWORD exitCode) {
    std::shared_ptr<ThreadObject> thread = WinHandleGet<ThreadObject>(handle, WinHandleKind::Thread);
    if (!thread) {
        return FALSE;
    }
    KxWaitLock lock;
    if (!thread->m_ended) {
        thread->m_abandoned = true;
        thread->m_ended = true;
        thread->m_exitCode = exitCode;
        KxClock::notifyAll(thread->waiters());
    }
    return TRUE;
}

HANDLE GetCurrentThread() {
    return kCurrentThread;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    std::shared_ptr<ThreadObject> thread;
    if (handle != kCurrentThread) {
        thread = WinHandleGet<ThreadObject>(handle, WinHandleKind::Thread);
        if (!thread) {
            return FALSE;
        }
    }
    if (!validPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KxWaitLock lock;
    if (!thread) {
        if (tSelf != nullptr) {
            tSelf->m_priority = priority;
        } else {
            tForeignPriority = priority;
        }
        applyPriority(pthread_self(), priority);
        return TRUE;
    }
    thread->m_priority = priority;
    // The lock keeps the thread from leaving runThread meanwhile, so its handle stays valid.
    if (!thread->m_exited) {
        applyPriority(thread->m_native, priority);
    }
    return TRUE;
}

int GetThreadPriority(HANDLE handle) {
    if (handle == kCurrentThread) {
        KxWaitLock lock;
        return tSelf != nullptr ? tSelf->m_priority : tForeignPriority;
    }
    std::shared_ptr<ThreadObject> thread = WinHandleGet<ThreadObject>(handle, WinHandleKind::Thread);
    if (!thread) {
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    KxWaitLock lock;
    return thread->m_priority;
}

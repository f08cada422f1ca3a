#include "devlib/bus/BspThread.h"

#include "devlib/bus/MsgRouter.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <new>

struct BspThreadHandle {
    CRITICAL_SECTION lock;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    std::int32_t priority = kBspThreadDefaultPriority;
    BspThreadFunction function = nullptr;
    void* argument = nullptr;
    // Destroyed from its own thread: the thread frees the handle as it ends.
    bool orphaned = false;
};

namespace {

void freeHandle(BspThreadHandle* handle) {
    if (handle->thread != nullptr) {
        CloseHandle(handle->thread);
    }
    DeleteCriticalSection(&handle->lock);
    delete handle;
}

DWORD trampoline(void* parameter) {
    auto* handle = static_cast<BspThreadHandle*>(parameter);
    // Start publishes the thread under the lock; the thread's own id is known before its
    // function can destroy the handle.
    EnterCriticalSection(&handle->lock);
    handle->threadId = GetCurrentThreadId();
    LeaveCriticalSection(&handle->lock);
    const std::int32_t result = handle->function(handle->argument);
    EnterCriticalSection(&handle->lock);
    const bool orphaned = handle->orphaned;
    LeaveCriticalSection(&handle->lock);
    if (orphaned) {
        freeHandle(handle);
    }
    return static_cast<DWORD>(result);
}

} // namespace

std::int32_t BspThread_Create(BspThreadHandle** handle, const BspThreadAttributes* attributes) {
    if (handle == nullptr) {
        return kBspFailed;
    }
    *handle = new (std::nothrow) BspThreadHandle;
    if (*handle == nullptr) {
        return kBspFailed;
    }
    InitializeCriticalSection(&(*handle)->lock);
    if (attributes != nullptr) {
        (*handle)->priority = attributes->priority;
    }
    return 0;
}

std::int32_t BspThread_Start(BspThreadHandle* handle, BspThreadFunction function, void* argument) {
    if (handle == nullptr || function == nullptr || handle->thread != nullptr) {
        return kBspBadArgument;
    }
    handle->function = function;
    handle->argument = argument;
    // Under the lock: a thread that destroys its own handle may free it as soon as it runs.
    EnterCriticalSection(&handle->lock);
    handle->thread = CreateThread(nullptr, 0, trampoline, handle, 0, nullptr);
    const bool started = handle->thread != nullptr;
    if (started && handle->priority >= 99) {
        SetThreadPriority(handle->thread, THREAD_PRIORITY_TIME_CRITICAL);
    }
    LeaveCriticalSection(&handle->lock);
    return started ? 0 : kBspNoResource;
}

std::int32_t BspThread_Destroy(BspThreadHandle* handle) {
    if (handle == nullptr) {
        return kBspBadArgument;
    }
    EnterCriticalSection(&handle->lock);
    const bool ownThread = handle->thread != nullptr && handle->threadId == GetCurrentThreadId();
    LeaveCriticalSection(&handle->lock);
    if (ownThread) {
        // The thread is still in its function: it frees the handle when that returns.
        EnterCriticalSection(&handle->lock);
        handle->orphaned = true;
        LeaveCriticalSection(&handle->lock);
        return 0;
    }
    std::int32_t result = 0;
    if (handle->thread != nullptr && WaitForSingleObject(handle->thread, INFINITE) != WAIT_OBJECT_0) {
        result = kBspFailed;
    }
    freeHandle(handle);
    return result;
}

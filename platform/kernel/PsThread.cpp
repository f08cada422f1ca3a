/*
 * Runs driver system threads on top of Win32 threads and counts them twice, by owning device and
 * by the module that holds the start routine. PsCreateSystemThread raises both counts, and
 * systemThread lowers them once the routine has returned or thrown ThreadExit. The device count
 * answers kxDeviceThreads under its own mutex; the module count lives under the kernel lock so
 * that kxWaitModuleThreads can sleep until it reaches zero. The handle functions at the end close
 * and wait for such threads and other waitable objects.
 */
#include "platform/kernel/PsThread.h"

#include "platform/kernel/KeIrql.h"
#include "platform/kernel/internal/KxKernelInternal.h"
#include "platform/kernel/internal/KxKernelWait.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/internal/WinWaitable.h"

#include "platform/win32/KxClock.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace {

// Thrown by PsTerminateSystemThread and caught where the thread began.
struct ThreadExit {
    NTSTATUS status;
};

// Heap record handed from PsCreateSystemThread to the new thread, which copies and frees it; if no
// thread starts, the creator frees it.
struct Start {
    PKSTART_ROUTINE routine;
    PVOID context;
    void* device;
    const void* moduleBase;
};

// Running system threads by the module of their start routine; guarded by the clock's mutex so
// an unload can wait for them.
// Never destroyed, as the system threads that count themselves out here may outlive static
// destruction at exit.
auto& g_moduleThreads = *new std::map<const void*, std::size_t>();

std::mutex g_threadsMutex;
auto& g_deviceThreads = *new std::map<void*, std::size_t>();

// An entry is erased at zero, so the map holds only devices with live threads.
void threadEnded(void* device) {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    auto it = g_deviceThreads.find(device);
    if (it != g_deviceThreads.end() && --it->second == 0) {
        g_deviceThreads.erase(it);
    }
}

DWORD systemThread(LPVOID parameter) {
    Start start = *static_cast<Start*>(parameter);
    delete static_cast<Start*>(parameter);
    // Threads that this thread creates in turn read the current device and so count against the
    // same one.
    kxSetCurrentDevice(start.device);
    DWORD code = 0;
    try {
        start.routine(start.context);
    } catch (const ThreadExit& exit) {
        code = static_cast<DWORD>(exit.status);
    }
    threadEnded(start.device);
    KxKernelLock lock;
    if (--g_moduleThreads[start.moduleBase] == 0) {
        g_moduleThreads.erase(start.moduleBase);
    }
    // Wakes kxWaitModuleThreads to look at the count again; without it an unload would sleep on
    // after the last thread ended.
    kxKernelNotify();
    return code;
}

} // namespace

std::size_t kxDeviceThreads(void* device) {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    auto it = g_deviceThreads.find(device);
    return it == g_deviceThreads.end() ? 0 : it->second;
}

void kxWaitModuleThreads(const void* moduleBase) {
    KxKernelLock lock;
    // The entry disappears with the module's last thread, so absence is the condition; a module
    // that never started one returns at once.
    kxKernelWait(lock, KxClock::kNoDeadline, [moduleBase] { return g_moduleThreads.count(moduleBase) == 0; });
}

NTSTATUS PsCreateSystemThread(HANDLE* threadHandle, ACCESS_MASK, OBJECT_ATTRIBUTES*, HANDLE, CLIENT_ID*,
                              PKSTART_ROUTINE start, PVOID context) {
    if (!kxRequirePassive("PsCreateSystemThread")) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (threadHandle == nullptr || start == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    void* device = kxCurrentDevice();
    {
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        // Both counts go up before the thread exists, because it may run to its end before
        // CreateThread returns and must find its own entries to lower.
        ++g_deviceThreads[device];
    }
    Dl_info info{};
    // When the routine's module cannot be found the thread is counted under the null key.
    const void* moduleBase = ::dladdr(reinterpret_cast<void*>(start), &info) != 0 ? info.dli_fbase : nullptr;
    {
        KxKernelLock lock;
        ++g_moduleThreads[moduleBase];
    }
    auto* parameter = new Start{start, context, device, moduleBase};
    HANDLE thread = CreateThread(nullptr, 0, systemThread, parameter, 0, nullptr);
    if (thread == nullptr) {
        delete parameter;
        threadEnded(device);
        KxKernelLock lock;
        if (--g_moduleThreads[moduleBase] == 0) {
            g_moduleThreads.erase(moduleBase);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *threadHandle = thread;
    return STATUS_SUCCESS;
}

void PsTerminateSystemThread(NTSTATUS exitStatus) {
    // Unwinding runs the destructors of the start routine's locals. The call belongs on a thread
    // begun by systemThread, where the exception is caught.
    throw ThreadExit{exitStatus};
}

NTSTATUS ZwClose(HANDLE handle) {
    return CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN, PLARGE_INTEGER timeout) {
    if (!kxRequirePassive("ZwWaitForSingleObject")) {
        return STATUS_INVALID_PARAMETER;
    }
    // The shared pointer keeps the object alive through the wait even if another thread closes the
    // handle. A handle to something that cannot be waited for gives null here.
    const std::shared_ptr<WinWaitable> object = std::dynamic_pointer_cast<WinWaitable>(WinHandleGet(handle));
    if (!object) {
        return STATUS_INVALID_HANDLE;
    }
    const DWORD self = GetCurrentThreadId();
    const std::uint64_t deadline = kxDeadlineFor(timeout);
    KxWaitLock lock;
    if (!KxClock::wait(lock, object->waiters(), deadline, [&] { return object->signalled(self); })) {
        return STATUS_TIMEOUT;
    }
    // Done under the lock that covered the signalled check, so no other waiter can take the same
    // signal in between.
    object->consume(self);
    return STATUS_SUCCESS;
}

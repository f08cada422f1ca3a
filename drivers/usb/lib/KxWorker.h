#pragma once
// Runs queued work items one at a time, in queue order, on a thread of its user that loops on
// WaitAndDrain. Work functions run under the worker's mutex and outside any spin lock, so a
// cancel waits for a running item.

#include "drivers/usb/lib/KxKernelMutex.h"
#include "drivers/usb/lib/KxKernelSemaphore.h"
#include "drivers/usb/lib/KxLockHandle.h"
#include "drivers/usb/lib/KxWorkItem.h"

class KxWorker {
public:
    // 0, or KX_ERROR_NO_MEMORY with nothing left to destroy.
    int Initialize();
    void Destroy();

    void Wake();
    // Waits without a time-out for a wake, then runs every pending item.
    void WaitAndDrain();

private:
    friend struct KxWorkItem;
    void Drain();

    KxLockHandle* m_lock = nullptr;
    KxKernelMutex* m_mutex = nullptr;
    KxKernelSemaphore* m_semaphore = nullptr;
    KxLink m_pending{};
};

/*
 * Runs queued items on the thread that calls WaitAndDrain. Queue links an item under the spin lock
 * and then releases the semaphore; the draining thread pops items until the list is empty, so
 * surplus wakes are harmless. The mutex spans both the pop and the run, which is what Cancel
 * relies on.
 */
#include "drivers/usb/lib/KxWorker.h"

int KxWorker::Initialize() {
    m_pending.Initialize();
    if (KxLockHandle::Create(&m_lock) != 0 || KxKernelMutex::Create(&m_mutex) != 0 ||
        KxKernelSemaphore::Create(&m_semaphore, 0, 1000) != 0) {
        // Destroy accepts the handles not yet created, so one path serves a failure at any step.
        Destroy();
        return KX_ERROR_NO_MEMORY;
    }
    return 0;
}

void KxWorker::Destroy() {
    KxLockHandle::Destroy(m_lock);
    KxKernelMutex::Free(m_mutex);
    KxKernelSemaphore::Free(m_semaphore);
    m_lock = nullptr;
    m_mutex = nullptr;
    m_semaphore = nullptr;
}

void KxWorker::Wake() {
    KxKernelSemaphore::Release(m_semaphore);
}

void KxWorker::WaitAndDrain() {
    KxKernelSemaphore::Wait(m_semaphore);
    Drain();
}

void KxWorker::Drain() {
    for (;;) {
        // Taken before the pop: otherwise Cancel could find an item unlinked but not yet run, and
        // return too early. It is released after each item so that a cancel can get in between.
        KxKernelMutex::Lock(m_mutex);
        KxLockHandle::Acquire(m_lock);
        KxLink* link = m_pending.PopFront();
        KxLockHandle::Release(m_lock);
        if (link == nullptr) {
            break;
        }
        KxWorkItem* item = reinterpret_cast<KxWorkItem*>(link);
        item->function(item);
        KxKernelMutex::Release(m_mutex);
    }
    KxKernelMutex::Release(m_mutex);
}

int KxWorkItem::Queue() {
    KxWorker* owner = worker;
    if (owner == nullptr) {
        return KX_ERROR_NO_WORKER;
    }
    KxLockHandle::Acquire(owner->m_lock);
    const bool queued = link.IsQueued();
    if (!queued) {
        owner->m_pending.PushBack(&link);
    }
    KxLockHandle::Release(owner->m_lock);
    if (!queued) {
        owner->Wake();
    }
    return 0;
}

void KxWorkItem::Cancel() {
    KxWorker* owner = worker;
    if (owner == nullptr) {
        return;
    }
    // Same order as in Drain, mutex before spin lock; the reverse could deadlock, and a mutex must
    // not be waited for at the raised level of a spin lock.
    KxKernelMutex::Lock(owner->m_mutex);
    KxLockHandle::Acquire(owner->m_lock);
    if (link.IsQueued()) {
        link.Unlink();
    }
    worker = nullptr;
    KxLockHandle::Release(owner->m_lock);
    KxKernelMutex::Release(owner->m_mutex);
}

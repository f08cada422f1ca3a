/*
 * Builds lock, mutex and semaphore objects in nonpaged pool and turns the outcome of kernel calls
 * into the driver's error codes. Each object is made by a static Create, used through the pointer
 * it hands out, and given back by the matching Destroy or Free. The mutex also records its owner
 * and depth, so a release by the wrong thread is refused before it reaches the kernel.
 */
#include "drivers/usb/lib/KxSyncWrappers.h"

#include "drivers/usb/lib/KxKernelMutex.h"
#include "drivers/usb/lib/KxKernelSemaphore.h"
#include "drivers/usb/lib/KxLockHandle.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "platform/kernel/KxKernelException.h"
#include "platform/kernel/KxTrace.h"

#include <new>

namespace {

template <class T> T* allocate() {
    void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), KX_TAG_DRIVER);
    return block != nullptr ? new (block) T : nullptr;
}

template <class T> void release(T* object) {
    if (object != nullptr) {
        object->~T();
        ExFreePoolWithTag(object, KX_TAG_DRIVER);
    }
}

// Only the address matters: it differs between living threads and so serves as the thread's
// identity.
thread_local char t_thread;

} // namespace

int KxLockHandle::Create(KxLockHandle** handle) {
    *handle = nullptr;
    KxLockHandle* object = allocate<KxLockHandle>();
    if (object == nullptr) {
        return KX_ERROR_NO_MEMORY;
    }
    object->m_lock = allocate<KxSpinLock>();
    if (object->m_lock == nullptr || !object->m_lock->Initialize()) {
        // Either step may have failed, so the lock may be null here; release accepts that, and the
        // spin lock's destructor frees its inner block.
        release(object->m_lock);
        release(object);
        return KX_ERROR_NO_MEMORY;
    }
    *handle = object;
    return 0;
}

void KxLockHandle::Destroy(KxLockHandle* handle) {
    if (handle != nullptr) {
        release(handle->m_lock);
        release(handle);
    }
}

int KxLockHandle::Acquire(KxLockHandle* handle) {
    if (handle == nullptr || handle->m_lock == nullptr) {
        return KX_ERROR_NO_LOCK;
    }
    handle->m_lock->Acquire();
    return 0;
}

int KxLockHandle::Release(KxLockHandle* handle) {
    if (handle == nullptr || handle->m_lock == nullptr) {
        return KX_ERROR_NO_LOCK;
    }
    handle->m_lock->Release();
    return 0;
}

int KxKernelMutex::Create(KxKernelMutex** mutex) {
    *mutex = allocate<KxKernelMutex>();
    if (*mutex == nullptr) {
        return KX_ERROR_NO_MEMORY;
    }
    KeInitializeMutex(&(*mutex)->m_mutex, 0);
    return 0;
}

void KxKernelMutex::Free(KxKernelMutex* mutex) {
    release(mutex);
}

int KxKernelMutex::Wait(KxKernelMutex* mutex, int milliseconds) {
    if (mutex == nullptr) {
        return KX_ERROR_NO_LOCK;
    }
    LARGE_INTEGER timeout;
    // A negative due time is relative, in units of 100 ns: 25 ms becomes -250000. A negative
    // argument passes no time-out at all and waits for as long as it takes.
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    const NTSTATUS status = KeWaitForSingleObject(&mutex->m_mutex, Executive, KernelMode, FALSE,
                                                  milliseconds < 0 ? nullptr : &timeout);
    if (status == STATUS_TIMEOUT) {
        return KX_ERROR_TIMEOUT;
    }
    if (status != STATUS_WAIT_0) {
        return KX_ERROR_WAIT;
    }
    // The count changes only while the mutex is held, so it needs no atomic. It counts depth,
    // because a kernel mutex can be taken again by its owner.
    ++mutex->m_holders;
    mutex->m_owner.store(&t_thread, std::memory_order_relaxed);
    return 0;
}

ULONG KxKernelMutex::HeldByCaller(const KxKernelMutex* mutex) {
    // The owner is read without holding the mutex. Relaxed order is enough, since only the calling
    // thread ever stores its own address and it clears it before its last release.
    if (mutex == nullptr || mutex->m_owner.load(std::memory_order_relaxed) != &t_thread) {
        return 0;
    }
    return mutex->m_holders;
}

int KxKernelMutex::Release(KxKernelMutex* mutex) {
    if (mutex == nullptr) {
        return KX_ERROR_NO_LOCK;
    }
    if (mutex->m_owner.load(std::memory_order_relaxed) != &t_thread || mutex->m_holders == 0) {
        KX_TRACE("KxKernelMutex::Release() - release without a matching wait");
        return KX_ERROR_WAIT;
    }
    // Count and owner are settled before the kernel release, because another thread may own the
    // mutex and write both fields immediately afterwards.
    if (--mutex->m_holders == 0) {
        mutex->m_owner.store(nullptr, std::memory_order_relaxed);
    }
    KeReleaseMutex(&mutex->m_mutex, FALSE);
    return 0;
}

int KxKernelSemaphore::Create(KxKernelSemaphore** semaphore, LONG initial, LONG limit) {
    *semaphore = allocate<KxKernelSemaphore>();
    if (*semaphore == nullptr) {
        return KX_ERROR_NO_MEMORY;
    }
    (*semaphore)->m_limit = limit == 0 ? 1000 : limit;
    // A limit of 0 has been replaced by 1000 at this point.
    KeInitializeSemaphore(&(*semaphore)->m_semaphore, initial, (*semaphore)->m_limit);
    return 0;
}

void KxKernelSemaphore::Free(KxKernelSemaphore* semaphore) {
    release(semaphore);
}

int KxKernelSemaphore::Wait(KxKernelSemaphore* semaphore) {
    if (semaphore == nullptr) {
        return KX_ERROR_NO_LOCK;
    }
    return KeWaitForSingleObject(&semaphore->m_semaphore, Executive, KernelMode, FALSE, nullptr) ==
                   STATUS_WAIT_0
               ? 0
               : KX_ERROR_WAIT;
}

int KxKernelSemaphore::Release(KxKernelSemaphore* semaphore) {
    if (semaphore == nullptr) {
        return KX_ERROR_NO_LOCK;
    }
    // The kernel raises an exception when the count would pass the limit. It is traced and the
    // call still returns 0, with the count left at its limit.
    try {
        KeReleaseSemaphore(&semaphore->m_semaphore, 0, 1, FALSE);
    } catch (const KxKernelException& exception) {
        KX_TRACE("KxKernelSemaphore::Release() - release beyond the limit, 0x%08X",
                 static_cast<unsigned>(exception.code()));
    }
    return 0;
}

#pragma once
// A kernel mutex (level 0) with a holder count, so its owner may take it again; each Wait or Lock
// is matched by one Release. Taken at passive level only.

#include "drivers/usb/lib/KxSyncWrappers.h"

#include <atomic>

class KxKernelMutex {
public:
    static int Create(KxKernelMutex** mutex);
    static void Free(KxKernelMutex* mutex);
    // Milliseconds, -1 without a time-out: 0, KX_ERROR_TIMEOUT, KX_ERROR_WAIT or KX_ERROR_NO_LOCK.
    static int Wait(KxKernelMutex* mutex, int milliseconds);
    static int Lock(KxKernelMutex* mutex) { return Wait(mutex, -1); }
    static int Release(KxKernelMutex* mutex);

    static ULONG HolderCount(const KxKernelMutex* mutex) { return mutex->m_holders; }
    // The calling thread's holds: its holder count when it owns the mutex, else 0 (read by a thread
    // that may not hold it, while another may).
    static ULONG HeldByCaller(const KxKernelMutex* mutex);

private:
    KMUTEX m_mutex{};
    ULONG m_holders = 0;
    // Read by any thread that releases, written only by the holder: the holder count is the
    // holder's own, the owner word is atomic.
    std::atomic<void*> m_owner{nullptr};
};

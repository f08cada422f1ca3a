#pragma once
// A spin-lock handle: a KxSpinLock from nonpaged pool, held only for short list and counter
// updates and never across a wait.

#include "drivers/usb/lib/KxSyncWrappers.h"

class KxLockHandle {
public:
    // 0, or KX_ERROR_NO_MEMORY with *handle null.
    static int Create(KxLockHandle** handle);
    static void Destroy(KxLockHandle* handle);
    // KX_ERROR_NO_LOCK for a null handle, changing no level; else raises to DISPATCH_LEVEL.
    static int Acquire(KxLockHandle* handle);
    static int Release(KxLockHandle* handle);

private:
    KxSpinLock* m_lock = nullptr;
};

#pragma once
// A spin lock that lives in its own nonpaged block and keeps the level of its current holder,
// so one object serves one holder at a time.

#include "platform/kernel/KeSync.h"

class KxSpinLock {
public:
    KxSpinLock() = default;
    virtual ~KxSpinLock();
    KxSpinLock(const KxSpinLock&) = delete;
    KxSpinLock& operator=(const KxSpinLock&) = delete;

    // Allocates and zeroes the lock; false without memory.
    bool Initialize();
    // Both do nothing while there is no lock.
    void Acquire();
    void Release();

private:
    KSPIN_LOCK* m_lock = nullptr;
    KIRQL m_savedIrql = PASSIVE_LEVEL;
};

/*
 * Wraps a kernel spin lock in a separately allocated block, which a repeated Initialize reuses.
 */
#include "drivers/usb/lib/KxSpinLock.h"

#include "drivers/usb/lib/KxPoolTags.h"

KxSpinLock::~KxSpinLock() {
    if (m_lock != nullptr) {
        ExFreePoolWithTag(m_lock, KX_TAG_DRIVER);
    }
}

bool KxSpinLock::Initialize() {
    if (m_lock == nullptr) {
        m_lock =
            static_cast<KSPIN_LOCK*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KSPIN_LOCK), KX_TAG_DRIVER));
        if (m_lock == nullptr) {
            return false;
        }
    }
    KeInitializeSpinLock(m_lock);
    return true;
}

void KxSpinLock::Acquire() {
    if (m_lock != nullptr) {
        // The old level goes to a local first: until the lock is ours, m_savedIrql still belongs
        // to the current holder, whose Release needs it.
        KIRQL old;
        KeAcquireSpinLock(m_lock, &old);
        m_savedIrql = old;
    }
}

void KxSpinLock::Release() {
    if (m_lock != nullptr) {
        KeReleaseSpinLock(m_lock, m_savedIrql);
    }
}

/*
 * Wraps a Win32 critical section that lives exactly as long as the lock object.
 */
#include "foundation/KxLock.h"

KxLock::KxLock() {
    InitializeCriticalSection(&m_section);
}

KxLock::~KxLock() {
    DeleteCriticalSection(&m_section);
}

void KxLock::lock() {
    EnterCriticalSection(&m_section);
}

void KxLock::unlock() {
    LeaveCriticalSection(&m_section);
}

/*
 * Builds condition variables from a linked list of sleepers that live on the stacks of the waiting
 * threads. A sleeper leaves the critical section and joins the list under one hold of the wait
 * lock, so no wake-up can fall between the two. A waker takes sleepers off the front and marks
 * them woken; a sleeper that times out takes itself off.
 */
#include "platform/win32/WinConditionVariable.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/internal/WinCriticalSection.h"

namespace {

// One sleeping thread, on its own stack, linked into the condition variable's list while it
// sleeps. Guarded by the wait lock (KxWaitLock).
struct Sleeper {
    Sleeper* next = nullptr;
    bool woken = false;
    KxWaitList waiters;
};

// Returns a reference so that callers can change the head in place; a null Ptr is an empty list.
Sleeper*& headOf(CONDITION_VARIABLE* conditionVariable) {
    return reinterpret_cast<Sleeper*&>(conditionVariable->Ptr);
}

void append(CONDITION_VARIABLE* conditionVariable, Sleeper* sleeper) {
    Sleeper** link = &headOf(conditionVariable);
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = sleeper;
}

void unlink(CONDITION_VARIABLE* conditionVariable, Sleeper* sleeper) {
    for (Sleeper** link = &headOf(conditionVariable); *link != nullptr; link = &(*link)->next) {
        if (*link == sleeper) {
            *link = sleeper->next;
            return;
        }
    }
}

// With the lock held: wakes the oldest sleeper; false when none sleeps.
bool wakeOneLocked(CONDITION_VARIABLE* conditionVariable) {
    Sleeper* sleeper = headOf(conditionVariable);
    if (sleeper == nullptr) {
        return false;
    }
    headOf(conditionVariable) = sleeper->next;
    // The flag is what the sleeper's wait tests, so a notify without it would send the thread back
    // to sleep.
    sleeper->woken = true;
    KxClock::notifyAll(sleeper->waiters);
    return true;
}

} // namespace

void InitializeConditionVariable(CONDITION_VARIABLE* conditionVariable) {
    conditionVariable->Ptr = nullptr;
}

BOOL SleepConditionVariableCS(CONDITION_VARIABLE* conditionVariable, CRITICAL_SECTION* section,
                              DWORD milliseconds) {
    DWORD self = GetCurrentThreadId();
    std::uint64_t deadline = KxClock::deadlineAfterMs(milliseconds);
    KxWaitLock lock;
    LONG recursion = WinCriticalSectionReleaseLocked(section, self);
    if (recursion == 0) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    Sleeper sleeper;
    append(conditionVariable, &sleeper);
    bool woken = KxClock::wait(lock, sleeper.waiters, deadline, [&] { return sleeper.woken; });
    if (!woken) {
        // A waker has already unlinked a woken sleeper; after a time-out it is still linked and
        // must go before its stack frame does.
        unlink(conditionVariable, &sleeper);
    }
    WinCriticalSectionAcquireLocked(lock, section, self, recursion);
    if (!woken) {
        // Set after the section is entered again, so that step cannot overwrite the error.
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

void WakeConditionVariable(CONDITION_VARIABLE* conditionVariable) {
    KxWaitLock lock;
    wakeOneLocked(conditionVariable);
}

void WakeAllConditionVariable(CONDITION_VARIABLE* conditionVariable) {
    KxWaitLock lock;
    // The lock is held for the whole loop, so a woken thread cannot sleep again and be woken twice
    // by one call.
    while (wakeOneLocked(conditionVariable)) {
    }
}

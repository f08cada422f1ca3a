/*
 * Implements spin locks, dispatcher objects, waits and delays on top of the platform clock. A
 * setter changes SignalState under the kernel lock and notifies the object's waiters; waitAny,
 * behind both wait calls, tests and takes an object under that same lock. Timers have no thread of
 * their own: their expiry is worked out from the clock when a thread waits on, reads or cancels
 * them. The clock is read before the kernel lock is taken. Spin locks stand apart, as atomic words
 * plus a per-thread list of those held.
 */
#include "platform/kernel/KeSync.h"

#include "platform/kernel/KxKernelException.h"
#include "platform/kernel/internal/KxKernelInternal.h"
#include "platform/kernel/internal/KxKernelWait.h"
#include "platform/win32/KxClock.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <string>
#include <vector>

namespace {

// Kept in Header.Type, by which signalled() and consume() cast the object, so an object must be
// initialised before it is waited on. A notification event has no case of its own: a wait leaves
// it signalled.
enum ObjectType : UCHAR {
    kEventNotification = 0,
    kEventSynchronization = 1,
    kMutex = 2,
    kSemaphore = 5,
    kTimerNotification = 8,
    kTimerSynchronization = 9
};

// Initial-exec: one load per spin lock, not a call into the dynamic loader.
thread_local std::vector<PKSPIN_LOCK> t_heldLocks __attribute__((tls_model("initial-exec")));
std::atomic<ULONG> g_timerResolution{156250};

// With the clock's lock held.
void fireTimer(KTIMER* timer, std::uint64_t now) {
    if (!timer->Inserted || now < timer->DueTime) {
        return;
    }
    timer->Header.SignalState = 1;
    if (timer->Period > 0) {
        const std::uint64_t period = static_cast<std::uint64_t>(timer->Period) * 1000000;
        // Skips missed periods, so DueTime passes now and stays on its grid: due at 100 ms, period
        // 10 ms, now 125 ms adds 25 / 10 * 10 + 10 = 30, giving 130 ms. Periods missed together
        // signal once.
        timer->DueTime += (now - timer->DueTime) / period * period + period;
    } else {
        timer->Inserted = FALSE;
    }
}

// Tests without changing anything; consume() then takes the object under the same lock. A now of 0
// means no clock reading, and a timer then counts only by its stored SignalState.
bool signalled(PVOID object, void* thread, std::uint64_t now) {
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    switch (header->Type) {
    case kMutex:
        // The owner passes even at 0 or below, which makes the mutex recursive.
        return header->SignalState > 0 || static_cast<KMUTEX*>(object)->OwnerThread == thread;
    case kTimerNotification:
    case kTimerSynchronization: {
        auto* timer = static_cast<KTIMER*>(object);
        return header->SignalState > 0 || (now != 0 && timer->Inserted && now >= timer->DueTime);
    }
    default:
        return header->SignalState > 0;
    }
}

void consume(PVOID object, void* thread, std::uint64_t now) {
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    switch (header->Type) {
    case kEventSynchronization:
        header->SignalState = 0;
        break;
    case kMutex:
        // 1 is free, 0 held once, -1 held twice; KeReleaseMutex counts back up.
        --header->SignalState;
        static_cast<KMUTEX*>(object)->OwnerThread = thread;
        break;
    case kSemaphore:
        --header->SignalState;
        break;
    case kTimerNotification:
        fireTimer(static_cast<KTIMER*>(object), now);
        break;
    case kTimerSynchronization:
        // Fired first, so a due one-shot is no longer inserted and a periodic timer moves on; this
        // waiter then uses up the signal.
        fireTimer(static_cast<KTIMER*>(object), now);
        header->SignalState = 0;
        break;
    default:
        break;
    }
}

NTSTATUS waitAny(ULONG count, PVOID objects[], PLARGE_INTEGER timeout, const char* name) {
    bool holdsMutex = false;
    for (ULONG i = 0; i < count; ++i) {
        holdsMutex = holdsMutex || static_cast<DISPATCHER_HEADER*>(objects[i])->Type == kMutex;
    }
    // A time-out of 0 does not block, so above PASSIVE_LEVEL it alone is let through, and only if
    // none of the objects is a mutex.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL && (holdsMutex || timeout == nullptr || timeout->QuadPart != 0)) {
        KxBugCheck(IRQL_NOT_LESS_OR_EQUAL, std::string(name) +
                                               (holdsMutex ? " on a mutex" : " with a time-out") +
                                               " at DISPATCH_LEVEL");
        return STATUS_INVALID_PARAMETER;
    }
    void* thread = kxCurrentThread();
    // Fixed once before the loop, so wake-ups that find nothing do not extend the time-out.
    const std::uint64_t deadline = kxDeadlineFor(timeout);
    // The clock is read with its lock released; a waiter's condition never reads it, so a timer's
    // due time is one more deadline of the wait.
    auto firstSignalled = [&](std::uint64_t now) -> int {
        for (ULONG i = 0; i < count; ++i) {
            if (signalled(objects[i], thread, now)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    for (;;) {
        const std::uint64_t now = KxClock::now();
        KxKernelLock lock;
        const int index = firstSignalled(now);
        // Tested before the deadline, so a poll, or a wait that has just expired, still takes a
        // signalled object.
        if (index >= 0) {
            consume(objects[index], thread, now);
            return STATUS_WAIT_0 + index;
        }
        if (now >= deadline) {
            return STATUS_TIMEOUT;
        }
        // The earliest timer or the time-out ends the sleep: with deadline 500 and timers due at
        // 300 and 800 it is 300. The next pass reads the clock again and finds that timer due.
        std::uint64_t wake = deadline;
        for (ULONG i = 0; i < count; ++i) {
            auto* header = static_cast<DISPATCHER_HEADER*>(objects[i]);
            if (header->Type == kTimerNotification || header->Type == kTimerSynchronization) {
                auto* timer = static_cast<KTIMER*>(objects[i]);
                if (timer->Inserted) {
                    wake = std::min<std::uint64_t>(wake, timer->DueTime);
                }
            }
        }
        KxWaitList* lists[KX_MAXIMUM_WAIT_OBJECTS];
        for (ULONG i = 0; i < count; ++i) {
            lists[i] = &static_cast<DISPATCHER_HEADER*>(objects[i])->Waiters;
        }
        // A wake-up only leads to another pass, since a different waiter may have consumed the
        // object first.
        KxClock::wait(lock, lists, count, wake, [&] { return firstSignalled(0) >= 0; });
    }
}

} // namespace

std::uint64_t kxDeadlineFor(const LARGE_INTEGER* timeout) {
    if (timeout == nullptr) {
        return KxClock::kNoDeadline;
    }
    const std::uint64_t now = KxClock::now();
    LONGLONG ticks = timeout->QuadPart;
    if (ticks > 0) { // absolute system time
        const std::uint64_t system = KxClock::systemTime();
        // Turned into a relative time, which is negative: system time 1000 and time-out 1500 give
        // -500, so now + 50000 ns. A moment already past gives 0, a deadline of now.
        ticks = static_cast<LONGLONG>(system) >= ticks ? 0 : -(ticks - static_cast<LONGLONG>(system));
    }
    return now + static_cast<std::uint64_t>(-ticks) * 100;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    *lock = 0;
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, KIRQL* oldIrql) {
    *oldIrql = KfAcquireSpinLock(lock);
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
    KfReleaseSpinLock(lock, oldIrql);
}

KIRQL KfAcquireSpinLock(PKSPIN_LOCK lock) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The exchange returns the old value, 0 for the one thread that gets the lock. The inner loop
    // only reads, and yields, until the lock looks free. Not recursive: a holder must not acquire
    // it again.
    while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) != 0) {
        while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) {
            ::sched_yield();
        }
    }
    t_heldLocks.push_back(lock);
    return old;
}

void KfReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
    auto it = std::find(t_heldLocks.rbegin(), t_heldLocks.rend(), lock);
    if (it == t_heldLocks.rend()) {
        KxBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "KeReleaseSpinLock of a spin lock not held");
        return;
    }
    // With a recorder installed the release still goes on, so the lock does not stay taken.
    if (it != t_heldLocks.rbegin()) {
        KxBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "KeReleaseSpinLock out of order");
    }
    t_heldLocks.erase(std::next(it).base());
    // The lock is freed before the level drops back.
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
    KeLowerIrql(oldIrql);
}

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    KxKernelLock lock;
    event->Header = DISPATCHER_HEADER{};
    event->Header.Type = type == NotificationEvent ? kEventNotification : kEventSynchronization;
    event->Header.SignalState = state ? 1 : 0;
}

// Sets are not counted. With a synchronization event the first waiter to get the kernel lock
// resets it and the others wait on; a notification event lets waiters through until it is reset.
LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
    KxKernelLock lock;
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    kxKernelNotify(event->Header.Waiters);
    return previous;
}

void KeClearEvent(PKEVENT event) {
    KeResetEvent(event);
}

LONG KeResetEvent(PKEVENT event) {
    KxKernelLock lock;
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PKEVENT event) {
    KxKernelLock lock;
    return event->Header.SignalState;
}

void KeInitializeMutex(PKMUTEX mutex, ULONG level) {
    KxKernelLock lock;
    mutex->Header = DISPATCHER_HEADER{};
    mutex->Header.Type = kMutex;
    mutex->Header.SignalState = 1;
    mutex->OwnerThread = nullptr;
    mutex->Level = level;
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
    KxKernelLock lock;
    if (mutex->OwnerThread != kxCurrentThread() || mutex->Header.SignalState > 0) {
        // Unlocked first, as a recorder may itself use kernel objects, which take this lock.
        lock.unlock();
        KxBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "KeReleaseMutex of a mutex the thread does not own");
        return 0;
    }
    const LONG previous = mutex->Header.SignalState;
    // Only the release that reaches 1 frees the mutex: from -1 the first release gives 0 and the
    // thread still owns it.
    if (++mutex->Header.SignalState == 1) {
        mutex->OwnerThread = nullptr;
        kxKernelNotify(mutex->Header.Waiters);
    }
    return previous;
}

LONG KeReadStateMutex(PKMUTEX mutex) {
    KxKernelLock lock;
    return mutex->Header.SignalState;
}

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
    KxKernelLock lock;
    semaphore->Header = DISPATCHER_HEADER{};
    semaphore->Header.Type = kSemaphore;
    semaphore->Header.SignalState = count;
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
    KxKernelLock lock;
    const LONG previous = semaphore->Header.SignalState;
    // Subtracts from the limit, as previous + adjustment could overflow. With limit 5 and count 3,
    // releasing 3 fails (3 > 2) and releasing 2 passes.
    if (adjustment <= 0 || previous > semaphore->Limit - adjustment) {
        throw KxKernelException(STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    }
    semaphore->Header.SignalState = previous + adjustment;
    kxKernelNotify(semaphore->Header.Waiters);
    return previous;
}

LONG KeReadStateSemaphore(PKSEMAPHORE semaphore) {
    KxKernelLock lock;
    return semaphore->Header.SignalState;
}

void KeInitializeTimer(PKTIMER timer) {
    KeInitializeTimerEx(timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
    KxKernelLock lock;
    *timer = KTIMER{};
    timer->Header.Type = type == NotificationTimer ? kTimerNotification : kTimerSynchronization;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PVOID dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PVOID) {
    const std::uint64_t due = kxDeadlineFor(&dueTime);
    KxKernelLock lock;
    const BOOLEAN wasInserted = timer->Inserted;
    timer->Header.SignalState = 0;
    timer->DueTime = due;
    timer->Period = periodMs;
    timer->Inserted = TRUE;
    kxKernelNotify(timer->Header.Waiters);
    return wasInserted;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    const std::uint64_t now = KxClock::now();
    KxKernelLock lock;
    // Fired first if due, so cancelling an expired one-shot returns FALSE and leaves it signalled;
    // a periodic timer stays inserted through this and returns TRUE.
    fireTimer(timer, now);
    const BOOLEAN wasInserted = timer->Inserted;
    timer->Inserted = FALSE;
    return wasInserted;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
    const std::uint64_t now = KxClock::now();
    KxKernelLock lock;
    // Brings the state up to date, as nothing does so at the due time itself. Reading does not
    // reset a synchronization timer.
    fireTimer(timer, now);
    return timer->Header.SignalState > 0;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
    PVOID objects[1] = {object};
    return waitAny(1, objects, timeout, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout, PVOID waitBlockArray) {
    // The upper limit also bounds the fixed lists array in waitAny.
    if (count == 0 || count > KX_MAXIMUM_WAIT_OBJECTS || waitType != WaitAny ||
        (count > THREAD_WAIT_OBJECTS && waitBlockArray == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    return waitAny(count, objects, timeout, "KeWaitForMultipleObjects");
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    if (!kxRequirePassive("KeDelayExecutionThread")) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::uint64_t deadline = kxDeadlineFor(interval);
    KxKernelLock lock;
    // The condition is never true, so only the deadline ends the delay.
    kxKernelWait(lock, deadline, [] { return false; });
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds) {
    const std::uint64_t span = static_cast<std::uint64_t>(microseconds) * 1000;
    if (KxClock::isVirtual()) {
        KxClock::advance(span);
        return;
    }
    const std::uint64_t end = KxClock::now() + span;
    while (KxClock::now() < end) {
    }
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
    if (frequency != nullptr) {
        frequency->QuadPart = 10000000;
    }
    LARGE_INTEGER counter;
    counter.QuadPart = static_cast<LONGLONG>(KxClock::now() / 100);
    return counter;
}

void KeQuerySystemTime(PLARGE_INTEGER time) {
    time->QuadPart = static_cast<LONGLONG>(KxClock::systemTime());
}

ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution) {
    if (setResolution) {
        g_timerResolution = desiredTime;
    }
    return g_timerResolution.load();
}

ULONG KxTimerResolution() {
    return g_timerResolution.load();
}

NTSTATUS KeSaveFloatingPointState(KFLOATING_SAVE* save) {
    static_assert(sizeof(std::fenv_t) <= sizeof(save->Environment), "the saved environment fits");
    save->StatusWord = static_cast<ULONG>(std::fetestexcept(FE_ALL_EXCEPT));
    std::fenv_t environment;
    std::fegetenv(&environment);
    std::memcpy(save->Environment, &environment, sizeof(environment));
    return STATUS_SUCCESS;
}

NTSTATUS KeRestoreFloatingPointState(KFLOATING_SAVE* save) {
    std::fenv_t environment;
    std::memcpy(&environment, save->Environment, sizeof(environment));
    // Brings back the rounding mode and exception flags together; StatusWord is not read here.
    std::fesetenv(&environment);
    return STATUS_SUCCESS;
}

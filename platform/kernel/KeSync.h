#pragma once
// Kernel synchronisation and time: spin locks, dispatcher objects (events, mutexes, semaphores,
// timers) and the waits on them, interlocked operations, delays and the performance counter.
// Every wait and delay goes through the platform clock (KxClock), so tests run on virtual time.
// Time-outs are in 100-ns units: negative relative, positive absolute (system time), 0 polls.

#include "platform/kernel/KeIrql.h"
#include "platform/win32/KxWaitList.h"

#include <cstdint>

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

void KeInitializeSpinLock(PKSPIN_LOCK lock);
// Raises to DISPATCH_LEVEL; spin locks are released in the reverse order of their acquisition.
void KeAcquireSpinLock(PKSPIN_LOCK lock, KIRQL* oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql);
KIRQL KfAcquireSpinLock(PKSPIN_LOCK lock);
void KfReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql);

// The header every dispatcher object begins with; Type tells the waits what they wait on. The
// threads waiting on the object are on its own list, so a change of it wakes only them.
struct DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Reserved[3];
    LONG SignalState;
    KxWaitList Waiters;
};

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };

struct KEVENT {
    DISPATCHER_HEADER Header;
};
struct KMUTEX {
    DISPATCHER_HEADER Header;
    PVOID OwnerThread;
    ULONG Level;
};
struct KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
};
struct KTIMER {
    DISPATCHER_HEADER Header;
    ULONGLONG DueTime; // clock nanoseconds
    LONG Period;       // milliseconds, 0 for a one-shot timer
    BOOLEAN Inserted;
};
using PKEVENT = KEVENT*;
using PKMUTEX = KMUTEX*;
using PKSEMAPHORE = KSEMAPHORE*;
using PKTIMER = KTIMER*;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

// Recursive: the owner may wait on it again; each wait is matched by one release.
void KeInitializeMutex(PKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PKMUTEX mutex);

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
// Beyond the limit it raises STATUS_SEMAPHORE_LIMIT_EXCEEDED (KxKernelException) and changes
// nothing.
LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PKSEMAPHORE semaphore);

// Timers without a DPC; a period (ms) makes the timer fire again each period.
void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PVOID dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PVOID dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// STATUS_WAIT_0, or STATUS_TIMEOUT. A null time-out waits without one. At DISPATCH_LEVEL only a
// poll (time-out 0) of an object other than a mutex is allowed.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
constexpr ULONG THREAD_WAIT_OBJECTS = 3;
constexpr ULONG KX_MAXIMUM_WAIT_OBJECTS = 64;
// Wait any of up to KX_MAXIMUM_WAIT_OBJECTS objects (more than THREAD_WAIT_OBJECTS need a wait block
// array, which is accepted and not used): STATUS_WAIT_0 + the lowest signalled index.
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON reason,
                                  KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PVOID waitBlockArray);

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
// Busy-waits; on virtual time it moves the clock on by the stall.
void KeStallExecutionProcessor(ULONG microseconds);

// The platform clock in 100-ns ticks; the frequency is 10 MHz.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency);
void KeQuerySystemTime(PLARGE_INTEGER time);

// Records the resolution (100-ns units) and answers the one in force.
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);
ULONG KxTimerResolution();

struct KFLOATING_SAVE {
    ULONG StatusWord; // the pending x87/SSE exception flags at the save
    UCHAR Environment[64];
};
NTSTATUS KeSaveFloatingPointState(KFLOATING_SAVE* save);
NTSTATUS KeRestoreFloatingPointState(KFLOATING_SAVE* save);

inline LONG InterlockedIncrement(volatile LONG* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

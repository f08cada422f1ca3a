#pragma once
// Every blocking step of the kernel goes through here, on the platform clock's waits. The wait
// lock guards the state of the dispatcher objects, the sent requests and the DPC queues; the
// kernel's waiters wait on one list of their own, so a change of kernel state wakes only them,
// and a DPC thread waits on its queue's list alone.

#include "platform/win32/KxClock.h"
#include "platform/win32/KxWaitList.h"
#include "platform/win32/KxWaitLock.h"

#include <cstdint>

using KxKernelLock = KxWaitLock;

inline KxWaitList& kxKernelWaiters() {
    static KxWaitList list;
    return list;
}

// With the lock held: true when ready() holds before the deadline (clock nanoseconds) passes.
// ready() only reads state guarded by the lock.
template <class Ready>
bool kxKernelWait(KxKernelLock& lock, std::uint64_t deadline, Ready&& ready,
                  KxWaitList& list = kxKernelWaiters()) {
    return KxClock::wait(lock, list, deadline, ready);
}

// With the lock held, after a change that a waiter may be waiting for.
inline void kxKernelNotify(KxWaitList& list = kxKernelWaiters()) {
    KxClock::notifyAll(list);
}

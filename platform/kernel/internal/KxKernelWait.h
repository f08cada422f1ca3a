#pragma once
// Every blocking step of the kernel goes through here, on the platform clock's waits: one lock
// guards the state of the dispatcher objects, the sent requests and the DPC queues, and a change
// of that state wakes the kernel's waiters to check again.

#include "platform/win32/KxClock.h"

#include <cstdint>
#include <mutex>

using KxKernelLock = std::unique_lock<std::mutex>;

inline KxKernelLock kxKernelLock() {
    return KxKernelLock(KxClock::mutex());
}

// With the lock held: true when ready() holds before the deadline (clock nanoseconds) passes.
// ready() only reads state guarded by the lock and never the clock.
template <class Ready> bool kxKernelWait(KxKernelLock& lock, std::uint64_t deadline, Ready&& ready) {
    return KxClock::wait(lock, deadline, ready);
}

// With the lock held, after a change that a waiter may be waiting for.
inline void kxKernelNotify() {
    KxClock::notifyAll();
}

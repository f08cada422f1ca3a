#pragma once
// The wait lock: it guards the state of every waitable object of the stand-ins and the platform
// clock's waiters (KxClock.h gives the lock order). Scoped like std::unique_lock: taken by the
// constructor, let go by unlock() or the destructor. The threads woken while it is held get their
// wake-up as it is let go, so none wakes only to find the lock still taken.

class KxWaitLock {
public:
    KxWaitLock();
    ~KxWaitLock();
    KxWaitLock(const KxWaitLock&) = delete;
    KxWaitLock& operator=(const KxWaitLock&) = delete;

    void lock();
    void unlock();

private:
    bool m_owned = false;
};

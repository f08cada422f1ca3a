#pragma once
// A critical section, recursive for the owning thread.

#include "platform/win32/WinSync.h"

class KxLock {
public:
    KxLock();
    virtual ~KxLock();
    KxLock(const KxLock&) = delete;
    KxLock& operator=(const KxLock&) = delete;

    void lock();
    void unlock();

private:
    CRITICAL_SECTION m_section;
};

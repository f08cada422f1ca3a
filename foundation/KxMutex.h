#pragma once
// An unnamed system mutex, created not owned, recursive for the owning thread. Without a handle
// (creation failed) lock and unlock do nothing and tryLock reports false.

#include "platform/win32/WinTypes.h"

class KxMutex {
public:
    KxMutex();
    virtual ~KxMutex();
    KxMutex(const KxMutex&) = delete;
    KxMutex& operator=(const KxMutex&) = delete;

    // Waits without limit.
    void lock();
    // Takes the mutex only when it is free at once; true when taken.
    bool tryLock();
    void unlock();

private:
    HANDLE m_handle;
};

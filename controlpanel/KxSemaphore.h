#pragma once
// A counted semaphore handle, closed with the object. Named ones are machine-wide on NT.

#include "platform/win32/WinTypes.h"

class KxSemaphore {
public:
    KxSemaphore() = default;
    ~KxSemaphore();
    KxSemaphore(const KxSemaphore&) = delete;
    KxSemaphore& operator=(const KxSemaphore&) = delete;

    // Initial and maximum count `count`. On NT the name gets the prefix "Global\" (the name cut to
    // 248 characters), elsewhere it is used as given (cut to 255); an empty or null name makes an
    // unnamed semaphore. True when a handle was obtained.
    bool create(LONG count, const char16_t* name);
    HANDLE handle() const { return m_handle; }
    // The name create gave the system ("" for an unnamed one).
    const char16_t* systemName() const { return m_name; }
    // WAIT_OBJECT_0 or WAIT_TIMEOUT (WAIT_FAILED without a handle).
    DWORD wait(DWORD milliseconds);
    bool release();
    void close();

private:
    HANDLE m_handle = nullptr;
    char16_t m_name[264] = {};
};

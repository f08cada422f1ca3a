#pragma once
// A counting semaphore, made by init. Its system object is named "Local\%x-%x" after the
// high-resolution counter; a name that another live semaphore already holds is never shared:
// init then tries a newer name, so two objects never count on one semaphore.

#include "platform/win32/WinTypes.h"

#include <cstdint>

class KxSemaphore {
public:
    KxSemaphore() = default;
    virtual ~KxSemaphore();
    KxSemaphore(const KxSemaphore&) = delete;
    KxSemaphore& operator=(const KxSemaphore&) = delete;

    // False when the semaphore exists already or cannot be made; the maximum count is 0x7FFFFFFF.
    bool init(std::int32_t initialCount);
    // True when one count was taken within the time-out (milliseconds, -1 without limit).
    bool wait(std::int32_t milliseconds);
    // Adds one count; false without a semaphore.
    bool release();

private:
    HANDLE m_handle = nullptr;
};

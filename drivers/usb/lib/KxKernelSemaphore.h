#pragma once
// A kernel semaphore with its limit (0 means 1000). A release beyond the limit is caught and
// traced, never reported to the caller.

#include "drivers/usb/lib/KxSyncWrappers.h"

class KxKernelSemaphore {
public:
    static int Create(KxKernelSemaphore** semaphore, LONG initial, LONG limit);
    static void Free(KxKernelSemaphore* semaphore);
    static int Wait(KxKernelSemaphore* semaphore);
    static int Release(KxKernelSemaphore* semaphore);

private:
    KSEMAPHORE m_semaphore{};
    LONG m_limit = 0;
};

#pragma once
// What the kernel raises where the system's code uses structured exception handling (a release
// beyond a semaphore's limit, a user-mode map that fails); the driver catches it with try/catch.

#include "platform/kernel/NtTypes.h"

class KxKernelException {
public:
    explicit KxKernelException(NTSTATUS code) : m_code(code) {}
    NTSTATUS code() const { return m_code; }

private:
    NTSTATUS m_code;
};

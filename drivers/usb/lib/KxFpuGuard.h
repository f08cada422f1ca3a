#pragma once
// Brackets the driver's floating-point work: saves the state, and at Restore traces the
// invalid-operation, denormal, divide-by-zero, overflow and underflow flags raised (precision
// is ignored) before putting the state back.

#include "platform/kernel/KeSync.h"

class KxFpuGuard {
public:
    NTSTATUS Save();
    // Does nothing when the save failed.
    void Restore();
    NTSTATUS Status() const { return m_status; }
    // The status word read by the last Restore.
    USHORT StatusWord() const { return m_statusWord; }

private:
    NTSTATUS m_status = STATUS_UNSUCCESSFUL;
    KFLOATING_SAVE m_save{};
    USHORT m_statusWord = 0;
};

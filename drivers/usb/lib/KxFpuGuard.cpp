/*
 * Saves the floating-point state, then reports raised exception flags and restores it. The status
 * kept by Save decides whether Restore acts, so the two must be called as a pair, on the same
 * thread.
 */
#include "drivers/usb/lib/KxFpuGuard.h"

#include "platform/kernel/KxTrace.h"

#include <string>

NTSTATUS KxFpuGuard::Save() {
    m_status = KeSaveFloatingPointState(&m_save);
    return m_status;
}

void KxFpuGuard::Restore() {
    if (!NT_SUCCESS(m_status)) {
        return;
    }
    // A second save reads the flags pending now, in the status word's bit order.
    KFLOATING_SAVE now{};
    KeSaveFloatingPointState(&now);
    m_statusWord = USHORT(now.StatusWord);
    static const char* const kFlags[] = {"invalid operation", "denormal", "divide by zero", "overflow",
                                         "underflow"};
    std::string raised;
    // Stops before bit 5, precision; a status word of 0x0005 traces "invalid operation, divide by
    // zero".
    for (int bit = 0; bit < 5; ++bit) {
        if ((m_statusWord & (1u << bit)) != 0) {
            raised += raised.empty() ? kFlags[bit] : std::string(", ") + kFlags[bit];
        }
    }
    if (!raised.empty()) {
        KX_TRACE("KxFpuGuard::Restore() - floating-point exception: %s (status word 0x%04X)", raised.c_str(),
                 unsigned(m_statusWord));
    }
    KeRestoreFloatingPointState(&m_save);
    // Makes a second Restore without a new Save do nothing.
    m_status = STATUS_UNSUCCESSFUL;
}

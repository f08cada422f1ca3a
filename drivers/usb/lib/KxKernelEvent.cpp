/*
 * Wraps a notification event, which stays signalled for every waiter until Clear.
 */
#include "drivers/usb/lib/KxKernelEvent.h"

namespace {

LARGE_INTEGER relative(ULONG milliseconds) {
    LARGE_INTEGER time;
    // Negative means relative, in 100 ns units: 5 ms gives -50000.
    time.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    return time;
}

} // namespace

bool KxKernelEvent::Initialize() {
    m_event = KEVENT{};
    KeInitializeEvent(&m_event, NotificationEvent, FALSE);
    return true;
}

void KxKernelEvent::Set() {
    KeSetEvent(&m_event, 0, FALSE);
}

void KxKernelEvent::Clear() {
    KeClearEvent(&m_event);
}

bool KxKernelEvent::IsSet() {
    return KeReadStateEvent(&m_event) != 0;
}

bool KxKernelEvent::Wait(ULONG milliseconds) {
    LARGE_INTEGER timeout = relative(milliseconds);
    // STATUS_TIMEOUT counts as success, so a caller needs IsSet to learn whether the event was
    // signalled.
    return NT_SUCCESS(KeWaitForSingleObject(&m_event, Executive, KernelMode, FALSE, &timeout));
}

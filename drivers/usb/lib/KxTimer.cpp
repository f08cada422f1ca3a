/*
 * Wraps a kernel timer that is polled or cancelled and runs no callback when it expires.
 */
#include "drivers/usb/lib/KxTimer.h"

namespace {

LARGE_INTEGER relative(ULONG milliseconds) {
    LARGE_INTEGER time;
    // Negative means relative, in 100 ns units: 10 ms gives -100000. Widening before the product
    // avoids a 32-bit overflow from 429497 ms up.
    time.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    return time;
}

} // namespace

bool KxTimer::Initialize() {
    m_timer = KTIMER{};
    KeInitializeTimer(&m_timer);
    return true;
}

bool KxTimer::IsSignalled() {
    return KeReadStateTimer(&m_timer) != 0;
}

bool KxTimer::Cancel() {
    return KeCancelTimer(&m_timer) != 0;
}

bool KxTimer::Set(ULONG milliseconds) {
    return KeSetTimer(&m_timer, relative(milliseconds), nullptr) != 0;
}

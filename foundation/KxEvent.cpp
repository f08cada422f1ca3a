/*
 * Holds one Windows event from construction to destruction; a time-out, a failed wait and an
 * absent handle all come back from wait as false.
 */
#include "foundation/KxEvent.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"

namespace {

// Every negative value waits without limit, not -1 alone; 0 tests the state and returns at once.
DWORD toWinTimeout(std::int32_t milliseconds) {
    return milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
}

} // namespace

KxEvent::KxEvent() : m_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

KxEvent::~KxEvent() {
    if (m_handle) {
        CloseHandle(m_handle);
    }
}

void KxEvent::set() {
    if (m_handle) {
        SetEvent(m_handle);
    }
}

void KxEvent::reset() {
    if (m_handle) {
        ResetEvent(m_handle);
    }
}

bool KxEvent::wait(std::int32_t milliseconds) {
    return m_handle && WaitForSingleObject(m_handle, toWinTimeout(milliseconds)) == WAIT_OBJECT_0;
}

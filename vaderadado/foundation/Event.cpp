/*
 * Owns one Win32 event handle, so create must succeed before set, reset or wait can do anything;
 * without a handle all three return false.
 */
#include "vaderadado/foundation/Event.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"

namespace kxdrv {

Event::~Event() {
    if (m_handle != nullptr) {
        CloseHandle(m_handle);
    }
}

bool Event::create(bool initialState, bool autoReset) {
    // A second create replaces the event, and the old handle is closed first so it does not leak.
    if (m_handle != nullptr) {
        CloseHandle(m_handle);
    }
    m_handle = CreateEventW(nullptr, autoReset ? FALSE : TRUE, initialState ? TRUE : FALSE, nullptr);
    return m_handle != nullptr;
}

bool Event::set() {
    if (m_handle == nullptr) {
        return false;
    }
    SetEvent(m_handle);
    return true;
}

bool Event::reset() {
    if (m_handle == nullptr) {
        return false;
    }
    ResetEvent(m_handle);
    return true;
}

bool Event::wait(std::uint32_t timeoutMs) {
    return m_handle != nullptr && WaitForSingleObject(m_handle, timeoutMs) == WAIT_OBJECT_0;
}

} // namespace kxdrv

#pragma once
// A Win32 event of the driver-side foundation: manual-reset unless made auto-reset.

#include <cstdint>

#include "platform/win32/WinTypes.h"

namespace kxdrv {

class Event {
public:
    Event() = default;
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // True when the system made the event.
    bool create(bool initialState, bool autoReset);
    // False without an event; otherwise true, whatever the system answers.
    bool set();
    bool reset();
    // True only when the wait ends with the event signalled.
    bool wait(std::uint32_t timeoutMs);

private:
    HANDLE m_handle = nullptr;
};

} // namespace kxdrv

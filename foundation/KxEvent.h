#pragma once
// A manual-reset event, created not signalled. Time-outs are in milliseconds; -1 waits without
// limit. Without a handle (creation failed) set and reset do nothing and wait reports false.

#include "platform/win32/WinTypes.h"

#include <cstdint>

class KxEvent {
public:
    KxEvent();
    virtual ~KxEvent();
    KxEvent(const KxEvent&) = delete;
    KxEvent& operator=(const KxEvent&) = delete;

    void set();
    void reset();
    // True when the event is signalled within the time-out.
    bool wait(std::int32_t milliseconds);

private:
    HANDLE m_handle;
};

#pragma once
// A notification event.

#include "platform/kernel/KeSync.h"

class KxKernelEvent {
public:
    // Zeroed, not signalled; true.
    bool Initialize();
    void Set();
    void Clear();
    bool IsSet();
    // True for any success of the wait, a time-out included.
    bool Wait(ULONG milliseconds);
    // The event itself, for a wait on several objects.
    PKEVENT Object() { return &m_event; }

private:
    KEVENT m_event{};
};

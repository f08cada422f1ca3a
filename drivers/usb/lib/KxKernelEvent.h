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

private:
    KEVENT m_event{};
};

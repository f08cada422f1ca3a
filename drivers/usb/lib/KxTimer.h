#pragma once
// A kernel timer without a DPC.

#include "platform/kernel/KeSync.h"

class KxTimer {
public:
    // Zeroed; true.
    bool Initialize();
    bool IsSignalled();
    // True when the timer was pending.
    bool Cancel();
    // Relative due time; true when the timer was already pending.
    bool Set(ULONG milliseconds);

private:
    KTIMER m_timer{};
};

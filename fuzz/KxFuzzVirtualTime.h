#pragma once
// Targets whose drivers pause between exchanges pass those pauses on virtual time, so an input
// costs microseconds however many pauses it provokes.

#include "platform/win32/KxClock.h"

inline void kxFuzzUseVirtualTime() {
    static const bool once = [] {
        KxClock::setVirtual(true);
        return true;
    }();
    (void)once;
}

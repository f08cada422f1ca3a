#pragma once
// The drivers' pauses pass on virtual time: switched on once, at a fuzz target's first input.

#include "platform/win32/KxClock.h"

inline void KxFuzzOnVirtualTime() {
    static const bool on = [] {
        KxClock::setVirtual(true);
        return true;
    }();
    (void)on;
}

#pragma once
// Interlocked increment and decrement of a 32-bit signed counter, returning the new value.

#include "platform/kernel/KeSync.h"

inline LONG KxInterlockedIncrement(volatile LONG* counter) {
    return InterlockedIncrement(counter);
}
inline LONG KxInterlockedDecrement(volatile LONG* counter) {
    return InterlockedDecrement(counter);
}

/*
 * Keeps one live count per index; a newcomer that finds another instance waits for it, up to 200
 * ms in all.
 */
#include "drivers/avstream/KxPinInstanceCounters.h"

volatile LONG KxPinInstanceCounters::counters[8] = {};

bool KxPinInstanceCounters::enter(ULONG index) {
    if (InterlockedIncrement(&counters[index]) < 2) {
        return true;
    }
    for (int step = 0; step < 20; ++step) {
        LARGE_INTEGER interval;
        interval.QuadPart = -100000; // 10 ms
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        // Swapping 1 for 1 changes nothing: it is an atomic read, and 1 means just the caller's
        // own count remains.
        if (InterlockedCompareExchange(&counters[index], 1, 1) == 1) {
            return true;
        }
    }
    return false;
}

void KxPinInstanceCounters::leave(ULONG index) {
    InterlockedDecrement(&counters[index]);
}

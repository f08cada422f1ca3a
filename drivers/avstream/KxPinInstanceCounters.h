#pragma once
// Driver-wide live-instance counts of the streaming pins: index pin id for the capture filter,
// + 2 for render, + 4 for MIDI capture, + 6 for MIDI render. Changed with interlocked operations.

#include "platform/kernel/KeSync.h"

struct KxPinInstanceCounters {
    static constexpr ULONG kCapture = 0;
    static constexpr ULONG kRender = 2;
    static constexpr ULONG kMidiCapture = 4;
    static constexpr ULONG kMidiRender = 6;
    static volatile LONG counters[8];

    // Raises the counter and, when another instance still lives, waits for it in 10 ms steps at
    // most 20 times; false (the counter raised all the same) when it never went.
    static bool enter(ULONG index);
    static void leave(ULONG index);
};

#pragma once
// What the stream filter driver knows of each USB product: its channel counts, whether its audio
// ranges top out at 48 kHz, whether it has MIDI filters.

#include "platform/kernel/NtTypes.h"

struct KxAvstreamProduct {
    bool known = false;
    ULONG captureChannels = 0;
    ULONG renderChannels = 0;
    bool limit48k = false;
    bool midi = false;
    // Ranges 3 and 4 of both pins offer stereo.
    bool stereoAlternative = false;

    static KxAvstreamProduct lookup(ULONG productId);
};

#pragma once
// The audio data ranges of the two streaming pins: driver-wide, sized by the device configured
// last. Ranges 1 and 3 carry the WAVEFORMATEX specifier, 2 and 4 the DSOUND one.

#include "platform/ks/KsMedia.h"

struct KxAvstreamDataRanges {
    static constexpr ULONG kCount = 4;
    static KSDATARANGE_AUDIO capture[kCount];
    static KSDATARANGE_AUDIO render[kCount];
};

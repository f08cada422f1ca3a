#pragma once
// The pieces the audio filters' descriptors share: the bridge pins' analog range, the streaming
// pins' framing, and the node automation tables built from a filter's handlers.

#include "platform/ks/KsFilter.h"

struct KxAvstreamPinDescriptors {
    static const KSDATARANGE analogRange;
    static const KSDATARANGE* const analogRanges[1];
    static const KSALLOCATOR_FRAMING_EX audioFraming;
};

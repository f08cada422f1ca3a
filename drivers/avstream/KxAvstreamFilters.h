#pragma once
// The MIDI filters' descriptors: filters that open and close, with no pins yet.

#include "platform/ks/KsFilter.h"

struct KxAvstreamFilters {
    static const KSFILTER_DESCRIPTOR midiCapture;
    static const KSFILTER_DESCRIPTOR midiRender;
};

#pragma once
// The filter descriptors the device's factories are made from.

#include "platform/ks/KsFilter.h"

struct KxAvstreamFilters {
    static const KSFILTER_DESCRIPTOR capture;
    static const KSFILTER_DESCRIPTOR render;
    static const KSFILTER_DESCRIPTOR midiCapture;
    static const KSFILTER_DESCRIPTOR midiRender;
};

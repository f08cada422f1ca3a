#pragma once
// What the device reports about its edit buffer alongside the preset blob.

#include "foundation/KxString.h"

#include <cstdint>

struct EditBufferStatus {
    KxString name;
    bool modified = false;
    // DSP 0 and DSP 1: the device's value divided by 100.
    float dspLoad[2] = {0.0f, 0.0f};
    std::int32_t setlist = 0;
    std::int32_t preset = 0;
};

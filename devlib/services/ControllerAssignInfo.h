#pragma once
// A controller assignment of a parameter as the device reads it back.

#include "foundation/KxVariant.h"

#include <cstdint>

struct ControllerAssignInfo {
    std::uint32_t controller = 0;
    KxVariant min{0.0f};
    KxVariant max{1.0f};
    // The MIDI controller number.
    std::uint8_t cc = 0;

    void reset() {
        controller = 0;
        min = KxVariant(0.0f);
        max = KxVariant(1.0f);
        cc = 0;
    }
};

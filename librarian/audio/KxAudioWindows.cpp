/*
 * Scales an array by a Blackman curve or fills one with a Hann curve, both symmetric over count
 * values.
 */
#include "librarian/audio/KxAudioWindows.h"

#include <cmath>

void KxApplyBlackmanWindow(float* values, int count) {
    if (count < 2) {
        return;
    }
    const float last = float(count - 1);
    for (int i = 0; i < count; ++i) {
        const float angle = 6.2831855f * float(i) / last;
        const float angle2 = 12.566371f * float(i) / last;
        values[i] =
            float(values[i] * (0.42 - 0.5 * std::cos(double(angle)) + 0.08 * std::cos(double(angle2))));
    }
}

void KxMakeHannWindow(float* values, int count) {
    if (count == 1) {
        values[0] = 1.0f;
    }
    // The count > 1 test keeps count - 1 from being a zero divisor; count 0 writes nothing.
    for (int i = 0; count > 1 && i < count; ++i) {
        values[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (count - 1)));
    }
}

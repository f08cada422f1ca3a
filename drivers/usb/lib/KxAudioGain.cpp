/*
 * Mixes integer samples into a destination buffer with a gain, and turns decibels into such a
 * gain. Each sample is assembled from little-endian bytes, scaled in float, added in 64 bits,
 * clamped and written back in place. Working by bytes leaves the buffers free of any alignment
 * need.
 */
#include "drivers/usb/lib/KxAudioGain.h"

#include <cmath>

namespace {

// Truncated toward zero; a product beyond every clamp is held where it clamps alike.
LONGLONG scaled(float gain, LONG sample) {
    float product = gain * float(sample);
    // Bounds the product so the cast to 64 bits is defined; a NaN fails the comparison and becomes
    // the upper bound. The bound still clamps after the addition: -2147483648 + 4294967296 is
    // above the 32-bit maximum.
    product = product < 4294967296.0f ? product : 4294967296.0f;
    product = product > -4294967296.0f ? product : -4294967296.0f;
    return static_cast<LONGLONG>(product);
}

LONGLONG clamp(LONGLONG value, LONGLONG low, LONGLONG high) {
    return value < low ? low : (value > high ? high : value);
}

} // namespace

void KxMixWithGain(void* destination, const void* source, ULONG bits, ULONG frames, float gain, bool muted) {
    if (muted) {
        return;
    }
    auto* out = static_cast<UCHAR*>(destination);
    const auto* in = static_cast<const UCHAR*>(source);
    if (bits == 24) {
        for (ULONG i = 0; i < frames; ++i, out += 3, in += 3) {
            // Loading the three bytes at the top and shifting down extends the sign: FF FF FF
            // becomes -1.
            const LONG d = LONG(ULONG(out[0]) << 8 | ULONG(out[1]) << 16 | ULONG(out[2]) << 24) >> 8;
            const LONG s = LONG(ULONG(in[0]) << 8 | ULONG(in[1]) << 16 | ULONG(in[2]) << 24) >> 8;
            const LONG sum = LONG(clamp(d + scaled(gain, s), -8388608, 8388607));
            out[0] = UCHAR(sum);
            out[1] = UCHAR(sum >> 8);
            out[2] = UCHAR(sum >> 16);
        }
    } else if (bits == 32) {
        for (ULONG i = 0; i < frames; ++i, out += 4, in += 4) {
            const LONG d =
                LONG(ULONG(out[0]) | ULONG(out[1]) << 8 | ULONG(out[2]) << 16 | ULONG(out[3]) << 24);
            const LONG s = LONG(ULONG(in[0]) | ULONG(in[1]) << 8 | ULONG(in[2]) << 16 | ULONG(in[3]) << 24);
            // The low limit is one above the type's minimum, so a destination of -2147483648
            // becomes -2147483647 even when the source is silent.
            const LONG sum = LONG(clamp(LONGLONG(d) + scaled(gain, s), -2147483647, 2147483647));
            for (int b = 0; b < 4; ++b) {
                out[b] = UCHAR(ULONG(sum) >> (8 * b));
            }
        }
    }
}

float KxDbToGain(LONG value) {
    // -1310720 is -20 dB, a gain of 0.1; 0 gives 1.
    return std::pow(10.0f, (float(value) / 65536.0f) / 20.0f);
}

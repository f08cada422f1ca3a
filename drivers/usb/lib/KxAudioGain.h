#pragma once
// Mixing with a gain, and the gain of a 16.16 fixed-point decibel value.

#include "platform/kernel/NtTypes.h"

// Adds gain x source into destination sample by sample, truncating toward zero: 24-bit packed
// samples clamp to [-8388608, 8388607], 32-bit integer samples to [-2147483647, 2147483647].
// Nothing when muted or for other widths.
void KxMixWithGain(void* destination, const void* source, ULONG bits, ULONG frames, float gain, bool muted);
// 10 ^ ((value / 65536) / 20).
float KxDbToGain(LONG value);

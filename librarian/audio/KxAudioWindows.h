#pragma once
// Window functions of the rate converter's filter design and of the impulse-response fade.

// Multiplies value i by 0.42 - 0.5 cos(2 pi i / (count - 1)) + 0.08 cos(4 pi i / (count - 1)),
// the angles formed in float. Fewer than two values stay as they are.
void KxApplyBlackmanWindow(float* values, int count);

// Writes value i = 0.5 - 0.5 cos(2 pi i / (count - 1)); a single value is 1.
void KxMakeHannWindow(float* values, int count);

#pragma once
// The unit stores 32-bit floats: values this close count as the same.

#include <cmath>

inline bool fuzzyEqual(float v, float c) {
    return std::fabs(v - c) * 100000.0f <= std::fmin(std::fabs(v), std::fabs(c));
}

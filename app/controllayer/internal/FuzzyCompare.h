#pragma once
// Reals count as equal when both are within 1e-12 of zero or agree to twelve digits.

#include <algorithm>
#include <cmath>

inline bool fuzzyEqual(double a, double b) {
    if (std::fabs(a) <= 1e-12 && std::fabs(b) <= 1e-12) {
        return true;
    }
    return std::fabs(a - b) * 1e12 <= std::min(std::fabs(a), std::fabs(b));
}

/*
 * Computes sinc taps around the middle of the array and divides them by their sum; a high-pass is
 * then made by subtracting that low-pass from a unit impulse at the centre tap.
 */
#include "librarian/audio/FirWindowedSinc.h"

#include <cmath>

int FirWindowedSinc::design(float* coefficients, int count, float cutoff, int type) const {
    if (type != LowPass && type != HighPass) {
        return -1;
    }
    if (type == HighPass && count % 2 == 0) {
        for (int i = 0; i < count; ++i) {
            coefficients[i] = 0.0f;
        }
        return -1;
    }
    const double pi = 3.1415927f;
    const double centre = (count - 1) / 2.0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double d = i - centre;
        // At the centre the quotient would be 0/0; its limit is the cutoff.
        const double value = d == 0.0 ? double(cutoff) : std::sin(pi * cutoff * d) / (pi * d);
        coefficients[i] = float(value);
        sum += value;
    }
    for (int i = 0; sum != 0.0 && i < count; ++i) {
        coefficients[i] = float(coefficients[i] / sum);
    }
    if (type == HighPass) {
        for (int i = 0; i < count; ++i) {
            coefficients[i] = -coefficients[i];
        }
        // For five taps this is index 2.
        coefficients[(count - 1) / 2] += 1.0f;
    }
    return 0;
}

/*
 * A straight line and its inverse: 15 in 10..30 gives 5 / 20 = 0.25, and 20 * 0.25 + 10 gives 15.
 */
#include "app/controllayer/LinearNormalizationAlgorithm.h"

double LinearNormalizationAlgorithm::normalize(double value, double minimum, double maximum) const {
    return (value - minimum) / (maximum - minimum);
}

double LinearNormalizationAlgorithm::denormalize(double normalized, double minimum, double maximum) const {
    return (maximum - minimum) * normalized + minimum;
}

/*
 * Converts between decibels and a position by amplitude: from -20 to 0 dB the amplitudes are 0.1
 * and 1, so position 0.5 is 0.55, about -5.2 dB.
 */
#include "app/controllayer/VolumeNormalizationAlgorithm.h"

#include <cmath>

namespace {
double amplitude(double decibels) {
    return std::pow(10.0, decibels / 20.0);
}
} // namespace

double VolumeNormalizationAlgorithm::normalize(double value, double minimum, double maximum) const {
    // The limits must differ.
    return (amplitude(value) - amplitude(minimum)) / (amplitude(maximum) - amplitude(minimum));
}

double VolumeNormalizationAlgorithm::denormalize(double normalized, double minimum, double maximum) const {
    return 20.0 * std::log10((amplitude(maximum) - amplitude(minimum)) * normalized + amplitude(minimum));
}

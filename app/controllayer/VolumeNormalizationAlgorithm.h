#pragma once
// Values are decibels; the position is linear in the amplitude ratio 10^(v/20).

#include "app/controllayer/NormalizationAlgorithm.h"

class VolumeNormalizationAlgorithm : public NormalizationAlgorithm {
public:
    double normalize(double value, double minimum, double maximum) const override;
    double denormalize(double normalized, double minimum, double maximum) const override;
};

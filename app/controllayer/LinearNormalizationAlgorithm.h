#pragma once
// The position is linear in the value.

#include "app/controllayer/NormalizationAlgorithm.h"

class LinearNormalizationAlgorithm : public NormalizationAlgorithm {
public:
    double normalize(double value, double minimum, double maximum) const override;
    double denormalize(double normalized, double minimum, double maximum) const override;
};

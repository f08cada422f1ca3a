#pragma once
// Maps a real property's value to its normalised position 0..1 and back.

class NormalizationAlgorithm {
public:
    virtual ~NormalizationAlgorithm() = default;
    virtual double normalize(double value, double minimum, double maximum) const = 0;
    virtual double denormalize(double normalized, double minimum, double maximum) const = 0;
};

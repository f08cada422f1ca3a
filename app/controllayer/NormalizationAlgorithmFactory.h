#pragma once
// Makes the normalisation algorithm a control definition names by number.

class NormalizationAlgorithm;

class NormalizationAlgorithmFactory {
public:
    enum Type { Linear = 0, Volume = 1 };

    virtual ~NormalizationAlgorithmFactory() = default;
    // A new algorithm the caller owns; null for a number that names none.
    virtual NormalizationAlgorithm* create(int type) const;
};

/*
 * Picks the algorithm class by a plain int, so a number outside the enum, such as 2, is accepted
 * and takes the default branch.
 */
#include "app/controllayer/NormalizationAlgorithmFactory.h"

#include "app/controllayer/LinearNormalizationAlgorithm.h"
#include "app/controllayer/VolumeNormalizationAlgorithm.h"

NormalizationAlgorithm* NormalizationAlgorithmFactory::create(int type) const {
    switch (type) {
    case Linear:
        return new LinearNormalizationAlgorithm;
    case Volume:
        return new VolumeNormalizationAlgorithm;
    default:
        return nullptr;
    }
}

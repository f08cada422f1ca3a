#pragma once
// A chip driver's step progress as the fraction of its phase: step ÷ count plus the share of the
// current step done; kept only when the driver names a step count.

#include <cstdint>

inline void KxPhaseFraction(std::uint8_t step, std::uint8_t count, std::uint32_t done, std::uint32_t total,
                            float& fraction) {
    if (count != 0) {
        fraction = float(step) / float(count) + (total != 0 ? float(done) / float(total) / float(count) : 0);
    }
}

#pragma once
// Design of windowed-sinc FIR filters; the window is applied by the caller.

class FirWindowedSinc {
public:
    enum Type : int {
        LowPass = 0,
        HighPass = 1,
    };

    // The ideal response for a cutoff of cutoff x half the sample rate, centred on the middle of
    // the array and scaled to unity gain at DC (at the top for a high-pass). 0, or -1 for an
    // unknown type and for a high-pass of even count, which has no centre tap (then all zeros).
    int design(float* coefficients, int count, float cutoff, int type) const;
};

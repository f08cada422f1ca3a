#pragma once
// A polyphase sample-rate converter of mono float samples. The prototype low-pass of P phases of
// P taps is a Blackman-windowed sinc cut off at the lower of the two Nyquist frequencies; each
// output interpolates linearly between two adjacent phases. P is 72, 144, 288 and 1152 for
// qualities 1 to 4, else 36. Everything runs on the caller's thread; after set-up a conversion
// allocates nothing.
//
// A stream is converted by calls of at most 40960 input samples whose output stays within
// 40960 samples, then one call with latency() zero samples; the caller gives room for
// outputLength(input count) samples and appends what each call returns.

#include "librarian/audio/FirWindowedSinc.h"

#include <vector>

class RateConvert {
public:
    static constexpr int kMaxCallSamples = 40960;

    RateConvert();
    virtual ~RateConvert();
    RateConvert(const RateConvert&) = delete;
    RateConvert& operator=(const RateConvert&) = delete;

    // Back to the start of a stream.
    virtual void reset();

    // False for rates outside 100 to 300000 Hz or denormal, bit depths other than 16, 24 and 32
    // (the samples are floats either way), a conversion step below one phase, a reduction by
    // P - 1 or more, or a failed design; such a converter converts nothing.
    bool init(float inputRate, int inputBits, float outputRate, int outputBits, int quality);

    // Converts count samples into output, setting outCount; does nothing (outCount untouched)
    // for a call over the limits above.
    void process(const float* input, int count, float* output, int& outCount);

    // Room for the output of count input samples.
    int outputLength(int count) const;
    // The zero samples that flush the filter after the last input.
    int latency() const { return m_taps / 2; }

private:
    static constexpr int kWorkSize = 122880;
    // The outputs one call can give (at most 40960 and rounding) with room to spare.
    static constexpr int kMaxCallOutputs = kMaxCallSamples + 64;

    int m_coefficientCount = 0;
    int m_taps = 0;   // N, the history length
    int m_phases = 0; // P
    int m_stride = 0; // S, the step between a phase's taps in the prototype
    // The prototype, one phase's taps after the other: tap t of phase k at k * N + t.
    float* m_coefficients = nullptr;
    int m_inputSizeCode = 0;
    int m_outputSizeCode = 0;
    int m_inputBits = 0;
    int m_outputBits = 0;
    float m_inputRate = 0.0f;
    float m_outputRate = 0.0f;
    int m_phase = 0;
    float m_fraction = 0.0f;
    float m_work[kWorkSize];
    int m_integerStep = 0;
    float m_fractionalStep = 0.0f;
    int m_position = 0;
    float m_cutoff = 0.0f;
    FirWindowedSinc m_design;
    bool m_ready = false;

    // A call first notes for each output the two phases and history positions it needs, then
    // takes the sums phase by phase, so that each phase's taps are read once per call instead of
    // once per output: the whole prototype does not stay in the cache. Job 2m is output m's sum
    // over phase k, job 2m + 1 its sum over the next phase. Sized by init.
    std::vector<int> m_jobPhase;
    std::vector<int> m_jobStart;
    std::vector<float> m_jobSum;
    std::vector<float> m_outputFraction;
    std::vector<int> m_jobOrder;
    std::vector<int> m_phaseJobs; // where each phase's jobs begin in m_jobOrder
};

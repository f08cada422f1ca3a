#pragma once
// A polyphase windowed-sinc resampler of two channels in single precision: 36 phases of 36 taps,
// linear interpolation between adjacent phases, samples of 16 or 24 bits or 32-bit floats.
// Between calls it keeps its phase, position and histories, so consecutive calls make one
// continuous stream. Every floating-point call runs inside the caller's KxFpuGuard.

#include "drivers/usb/lib/KxAudioFormat.h"
#include "drivers/usb/lib/KxPoolObject.h"

class KxSampleRateConverter : public KxPoolObject {
public:
    static constexpr int kPhases = 36;
    static constexpr int kTaps = 36;
    static constexpr int kCoefficients = kPhases * kTaps;
    static constexpr ULONG kMaxFrames = 40960;
    static constexpr float kSilence = 1e-15f; // keeps every accumulator clear of denormals

    KxSampleRateConverter() = default;
    virtual ~KxSampleRateConverter() = default;
    KxSampleRateConverter(const KxSampleRateConverter&) = delete;
    KxSampleRateConverter& operator=(const KxSampleRateConverter&) = delete;

    // True when the converter is usable. A refused format keeps the rates, steps, encodings and
    // filter it had (the bit widths are recorded); the converter is reset either way.
    bool SetFormat(const KxAudioFormat& source, const KxAudioFormat& destination);
    virtual void Reset();
    // Converts n frames of two channels: 0, or non-zero for a call too large for the buffers,
    // which changes nothing.
    int ConvertPair(const void* input1, const void* input2, ULONG n, void* output1, void* output2,
                    ULONG* produced);

    int IntegerStep() const { return m_step; }
    float FractionalStep() const { return m_fractionStep; }
    float Cutoff() const { return m_cutoff; }
    const float* Coefficients() const { return m_coefficients; }
    int Phase() const { return m_phase; }
    int Position() const { return m_position; }
    ULONG OutputBytesPerSample() const;

private:
    // Output frames filtered side by side: each sum is one chain of dependent additions (two
    // per tap), so six of them keep two adders busy, and their pointers fit in the registers.
    static constexpr int kFrameGroup = 6;
    // The steps of a row: a frame's two sums run one step apart (see Design).
    static constexpr int kRowSteps = kTaps + 1;
    using Quad = float __attribute__((vector_size(16)));
    using Mask = int __attribute__((vector_size(16)));
    // Where one output frame is computed: phase, first history index, fraction.
    struct FrameState {
        int phase;
        int start;
        float fraction;
    };
    // Per phase, in the order the filter reads it: per step the lanes' taps, and which lanes
    // take part in the first and the last step.
    struct Row {
        Quad taps[kRowSteps];
        Mask first;
        Mask last;
    };

    void Design();
    template <int kFrames> void Filter(const FrameState* frames, float* output) const;
    template <int kEncoding> void Store(const void* input1, const void* input2, int start, ULONG n);
    template <int kEncoding> void Pack(void* output1, void* output2, ULONG frames) const;

    float m_coefficients[kCoefficients]{}; // tap t of phase k at k + 36 t
    int m_inputEncoding = 0;               // 0 16-bit, 1 24-bit, 2 float
    float m_sourceRate = 0;
    float m_destinationRate = 0;
    int m_phase = 0;
    float m_fraction = 0;
    Row m_rows[kPhases]{};
    // Frames, channels interleaved; the frame past the end is read, never used, by the last
    // step of a row.
    float m_history[2 * (kMaxFrames + 1)]{};
    float m_output[2 * kMaxFrames]{}; // frames, channels interleaved
    int m_outputEncoding = 0;
    ULONG m_inputBits = 0;
    ULONG m_outputBits = 0;
    int m_step = 0;
    float m_fractionStep = 0;
    int m_position = 0;
    float m_cutoff = 0;
};

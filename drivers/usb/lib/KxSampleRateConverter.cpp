#include "drivers/usb/lib/KxSampleRateConverter.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kHistoryStart = 37; // new samples go to 37 - position: after the 36 kept ones

bool isDenormal(float value) {
    ULONG bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0;
}

bool encodingOf(ULONG bits, int* code) {
    switch (bits) {
    case 16:
        *code = 0;
        return true;
    case 24:
        *code = 1;
        return true;
    case 32:
        *code = 2;
        return true;
    default:
        return false;
    }
}

ULONG bytesOf(int encoding) {
    return ULONG(encoding) + 2;
}

int roundToNearest(float value) {
    return static_cast<int>(value >= 0 ? value + 0.5f : value - 0.5f);
}

float clamp(float value, float low, float high) {
    value = value < high ? value : high;
    return value > low ? value : low;
}

} // namespace

ULONG KxSampleRateConverter::OutputBytesPerSample() const {
    return bytesOf(m_outputEncoding);
}

bool KxSampleRateConverter::SetFormat(const KxAudioFormat& source, const KxAudioFormat& destination) {
    bool usable = !isDenormal(source.sampleRate) && !isDenormal(destination.sampleRate);
    m_inputBits = source.bitsPerSample;
    m_outputBits = destination.bitsPerSample;
    int input = 0;
    int output = 0;
    usable = encodingOf(source.bitsPerSample, &input) && usable;
    usable = encodingOf(destination.bitsPerSample, &output) && usable;
    const float from = source.sampleRate;
    const float to = destination.sampleRate;
    float step = 0;
    if (from >= 100.0f && from <= 300000.0f && to >= 100.0f && to <= 300000.0f) {
        step = from * 36.0f / to;
        usable = step >= 1.0f && usable;
    } else {
        usable = false;
    }
    // A refused format leaves the filter as it was: designing again from the old coefficients
    // would window and normalise them once more on every refusal.
    if (usable) {
        m_inputEncoding = input;
        m_outputEncoding = output;
        m_sourceRate = from;
        m_destinationRate = to;
        m_step = static_cast<int>(step);
        m_fractionStep = step - float(m_step);
        m_cutoff = (from < to ? from : to) / (36.0f * from);
        Design();
    }
    Reset();
    return usable;
}

void KxSampleRateConverter::Design() {
    // In double precision, without a table on the stack: the sum of the prototype first, then the
    // windowed taps, then their normalisation.
    constexpr int n = kCoefficients;
    const double middle = (n - 1) / 2.0;
    const double fc = m_cutoff;
    auto prototype = [&](int i) {
        const double x = i - middle; // never 0: the tap count is even
        return std::sin(M_PI * fc * x) / (M_PI * x);
    };
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += prototype(i);
    }
    const double twoPi = float(2 * M_PI);
    const double fourPi = float(4 * M_PI);
    double windowedSum = 0;
    for (int i = 0; i < n; ++i) {
        const double position = double(i) / (n - 1);
        const double window =
            double(0.42f) - 0.5 * std::cos(twoPi * position) + 0.08 * std::cos(fourPi * position);
        const double tap = prototype(i) / sum * window;
        m_coefficients[i] = float(tap);
        windowedSum += tap;
    }
    const double scale = kPhases / windowedSum;
    for (int i = 0; i < n; ++i) {
        m_coefficients[i] = float(m_coefficients[i] * scale);
    }
    for (int k = 0; k < kPhases; ++k) {
        const int k2 = k == kPhases - 1 ? 0 : k + 1;
        for (int t = 0; t < kTaps; ++t) {
            float* quad = m_pairTaps + 4 * (kTaps * k + t);
            quad[0] = quad[1] = m_coefficients[k + kPhases * t];
            quad[2] = quad[3] = m_coefficients[k2 + kPhases * t];
        }
    }
}

void KxSampleRateConverter::Reset() {
    m_phase = 18;
    m_fraction = kSilence;
    m_position = 19;
    for (ULONG i = 0; i < kMaxFrames; ++i) {
        m_history[2 * i] = kSilence;
        m_history[2 * i + 1] = kSilence;
        m_output[2 * i] = kSilence;
        m_output[2 * i + 1] = kSilence;
    }
}

void KxSampleRateConverter::Store(const void* input, int channel, int start, ULONG n) {
    // A position beyond the history (a large down-sampling step) puts the first samples before
    // its start; no output reads them, so they are skipped.
    const ULONG skip = start < 0 ? ULONG(-start) : 0;
    const auto* bytes = static_cast<const UCHAR*>(input);
    for (ULONG i = skip; i < n; ++i) {
        float value;
        switch (m_inputEncoding) {
        case 0:
            value = float(SHORT(bytes[2 * i] | bytes[2 * i + 1] << 8)) * 3.0518509447574615e-05f;
            break;
        case 1: {
            const LONG sample = LONG(ULONG(bytes[3 * i]) << 8 | ULONG(bytes[3 * i + 1]) << 16 |
                                     ULONG(bytes[3 * i + 2]) << 24) >>
                                8;
            value = float(sample) * 1.1920930376163597e-07f;
            break;
        }
        default:
            std::memcpy(&value, bytes + 4 * i, sizeof(value));
            break;
        }
        m_history[2 * (start + LONG(i)) + channel] = value;
    }
}

void KxSampleRateConverter::Pack(void* output, int channel, ULONG frames) const {
    auto* bytes = static_cast<UCHAR*>(output);
    for (ULONG i = 0; i < frames; ++i) {
        const float value = m_output[2 * i + ULONG(channel)];
        switch (m_outputEncoding) {
        case 0: {
            const int sample = roundToNearest(clamp(value * 32767.0f, -32767.0f, 32767.0f));
            bytes[2 * i] = UCHAR(sample);
            bytes[2 * i + 1] = UCHAR(sample >> 8);
            break;
        }
        case 1: {
            const int sample = roundToNearest(clamp(value * 8388607.0f, -8388607.0f, 8388606.0f));
            bytes[3 * i] = UCHAR(sample);
            bytes[3 * i + 1] = UCHAR(sample >> 8);
            bytes[3 * i + 2] = UCHAR(sample >> 16);
            break;
        }
        default:
            std::memcpy(bytes + 4 * i, &value, sizeof(value));
            break;
        }
    }
}

template <int kFrames> void KxSampleRateConverter::Filter(const FrameState* frames, float* output) const {
    // Lanes: channel 1 and 2 at this phase, then both at the next phase; each lane adds in
    // the same order as a scalar sum would.
    const Quad silence = {kSilence, kSilence, kSilence, kSilence};
    const float* taps[kFrames];
    const float* here[kFrames];
    const float* next[kFrames];
    Quad sums[kFrames];
    for (int g = 0; g < kFrames; ++g) {
        const int k = frames[g].phase;
        taps[g] = m_pairTaps + 4 * kTaps * k;
        here[g] = m_history + 2 * frames[g].start;
        next[g] = m_history + 2 * (k == kPhases - 1 ? frames[g].start - 1 : frames[g].start);
        sums[g] = silence;
    }
    for (int t = 0; t < kTaps; ++t) {
        for (int g = 0; g < kFrames; ++g) {
            Quad c;
            std::memcpy(&c, taps[g] + 4 * t, sizeof(c));
            // Both frames of history as 64-bit halves: a vector put together in memory from
            // two narrower stores would wait for both before it can be loaded.
            std::uint64_t low;
            std::uint64_t high;
            std::memcpy(&low, here[g] + 2 * t, sizeof(low));
            std::memcpy(&high, next[g] + 2 * t, sizeof(high));
            const Halves halves = {low, high};
            Quad h;
            std::memcpy(&h, &halves, sizeof(h));
            sums[g] = sums[g] + silence + c * h;
        }
    }
    for (int g = 0; g < kFrames; ++g) {
        const float f = frames[g].fraction;
        output[2 * g] = sums[g][0] * (1 - f) + sums[g][2] * f;
        output[2 * g + 1] = sums[g][1] * (1 - f) + sums[g][3] * f;
    }
}

int KxSampleRateConverter::ConvertPair(const void* input1, const void* input2, ULONG n, void* output1,
                                       void* output2, ULONG* produced) {
    // New samples reach index n + 35 of the history; a call may make one frame more than the
    // rate ratio; a converter never formatted has no step to walk with.
    if (m_step < 1 || n + 36 > kMaxFrames ||
        float(n) * m_destinationRate / m_sourceRate + 1.0f > float(kMaxFrames)) {
        return 1;
    }
    if (m_sourceRate == m_destinationRate && m_inputEncoding == m_outputEncoding) {
        std::memcpy(output1, input1, n * bytesOf(m_inputEncoding));
        std::memcpy(output2, input2, n * bytesOf(m_inputEncoding));
        *produced = n;
        return 0;
    }
    int p = m_position;
    Store(input1, 0, kHistoryStart - p, n);
    Store(input2, 1, kHistoryStart - p, n);

    // Each sum keeps its order, so one frame is a chain of dependent additions; frames are
    // independent of each other, so kFrameGroup of them run side by side.
    int k = m_phase;
    float f = m_fraction;
    int j = 1;
    ULONG frames = 0;
    while (p <= LONG(n)) {
        FrameState group[kFrameGroup];
        int count = 0;
        for (; count < kFrameGroup && p <= LONG(n); ++count) {
            group[count] = FrameState{k, j, f};
            f = f - m_fractionStep;
            if (f < 0) {
                k = k - 1;
                f = f + 1;
            }
            k = k - m_step;
            while (k < 0) {
                k += kPhases;
                ++p;
                ++j;
            }
        }
        if (count == kFrameGroup) {
            Filter<kFrameGroup>(group, m_output + 2 * frames);
        } else {
            for (int g = 0; g < count; ++g) {
                Filter<1>(group + g, m_output + 2 * (frames + ULONG(g)));
            }
        }
        frames += ULONG(count);
    }
    m_position = p - LONG(n);
    m_phase = k;
    m_fraction = f;
    if (frames > 0) {
        // What lies past the history's end was never stored; the next call overwrites it.
        const ULONG from = ULONG(j - 1);
        const ULONG kept = from >= kMaxFrames ? 0 : (kMaxFrames - from < 36 ? kMaxFrames - from : 36);
        std::memmove(m_history, m_history + 2 * from, 2 * kept * sizeof(float));
    }
    Pack(output1, 0, frames);
    Pack(output2, 1, frames);
    *produced = frames;
    return 0;
}

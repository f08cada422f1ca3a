#include "drivers/usb/lib/KxSampleRateConverter.h"

#include <cmath>
#include <cstring>
#include <xmmintrin.h>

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

// Little-endian 32-bit words, read and written in one access.
ULONG loadWord(const UCHAR* at) {
    ULONG word;
    std::memcpy(&word, at, sizeof(word));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    return word;
}

void storeWord(UCHAR* at, ULONG word) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    std::memcpy(at, &word, sizeof(word));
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
    // Lanes: channels 1 and 2 of the next phase's sum, then of this phase's. Step u loads the
    // history frames start + u - 1 and start + u, so this phase's sum takes tap u in step u and
    // the next phase's, whose window starts one frame later (or, for the last phase, the phase 0
    // window one frame earlier), tap u - 1 (or tap u). Each lane adds its taps in order; the
    // step that is not its own leaves it untouched.
    for (int k = 0; k < kPhases; ++k) {
        Row& row = m_rows[k];
        const bool wraps = k == kPhases - 1;
        for (int u = 0; u < kRowSteps; ++u) {
            const float here = u < kTaps ? m_coefficients[k + kPhases * u] : 0.0f;
            float next = 0.0f;
            if (wraps) {
                next = u < kTaps ? m_coefficients[kPhases * u] : 0.0f;
            } else if (u > 0) {
                next = m_coefficients[k + 1 + kPhases * (u - 1)];
            }
            row.taps[u] = Quad{next, next, here, here};
        }
        const int nextFirst = wraps ? -1 : 0;
        const int nextLast = wraps ? 0 : -1;
        row.first = Mask{nextFirst, nextFirst, -1, -1};
        row.last = Mask{nextLast, nextLast, 0, 0};
    }
}

void KxSampleRateConverter::Reset() {
    m_phase = 18;
    m_fraction = kSilence;
    m_position = 19;
    for (float& value : m_history) {
        value = kSilence;
    }
    for (float& value : m_output) {
        value = kSilence;
    }
}

// Sample i of a channel as a float; a 24-bit sample that is not the buffer's last is read as a
// whole 32-bit word.
template <int kEncoding> float sampleAt(const UCHAR* bytes, ULONG i, bool wide) {
    if (kEncoding == 0) {
        return float(SHORT(bytes[2 * i] | bytes[2 * i + 1] << 8)) * 3.0518509447574615e-05f;
    }
    if (kEncoding == 1) {
        // The next sample's first byte, when read, is shifted out.
        const ULONG word =
            wide ? loadWord(bytes + 3 * i)
                 : ULONG(bytes[3 * i]) | ULONG(bytes[3 * i + 1]) << 8 | ULONG(bytes[3 * i + 2]) << 16;
        return float(LONG(word << 8) >> 8) * 1.1920930376163597e-07f;
    }
    float value;
    std::memcpy(&value, bytes + 4 * i, sizeof(value));
    return value;
}

template <int kEncoding>
void KxSampleRateConverter::Store(const void* input1, const void* input2, int start, ULONG n) {
    // A position beyond the history (a large down-sampling step) puts the first samples before
    // its start; no output reads them, so they are skipped.
    const ULONG skip = start < 0 ? ULONG(-start) : 0;
    const auto* one = static_cast<const UCHAR*>(input1);
    const auto* two = static_cast<const UCHAR*>(input2);
    float* to = m_history + 2 * (start + LONG(skip));
    ULONG i = skip;
    for (; i + 1 < n; ++i, to += 2) {
        to[0] = sampleAt<kEncoding>(one, i, true);
        to[1] = sampleAt<kEncoding>(two, i, true);
    }
    if (i < n) {
        to[0] = sampleAt<kEncoding>(one, i, false);
        to[1] = sampleAt<kEncoding>(two, i, false);
    }
}

template <int kEncoding> void KxSampleRateConverter::Pack(void* output1, void* output2, ULONG frames) const {
    auto* one = static_cast<UCHAR*>(output1);
    auto* two = static_cast<UCHAR*>(output2);
    if (kEncoding == 2) {
        for (ULONG i = 0; i < frames; ++i) {
            std::memcpy(one + 4 * i, m_output + 2 * i, sizeof(float));
            std::memcpy(two + 4 * i, m_output + 2 * i + 1, sizeof(float));
        }
        return;
    }
    // Two frames at a time: scaled, clamped (minps and maxps keep the bound for a NaN, as the
    // comparisons do), rounded half away from zero by adding 0.5 with the value's sign (x - 0.5
    // is x + -0.5 exactly; -0 gives 0 either way), truncated.
    const float scale = kEncoding == 0 ? 32767.0f : 8388607.0f;
    const float low = kEncoding == 0 ? -32767.0f : -8388607.0f;
    const float high = kEncoding == 0 ? 32767.0f : 8388606.0f;
    const Quad scales = {scale, scale, scale, scale};
    const Quad lows = {low, low, low, low};
    const Quad highs = {high, high, high, high};
    const Mask half = Mask(Quad{0.5f, 0.5f, 0.5f, 0.5f});
    const Mask sign = Mask(Quad{-0.0f, -0.0f, -0.0f, -0.0f});
    auto pack = [&](const Quad& frame, ULONG at, ULONG count) {
        Quad value = frame * scales;
        value = _mm_min_ps(value, highs);
        value = _mm_max_ps(value, lows);
        value = value + Quad((Mask(value) & sign) | half);
        const Mask samples = __builtin_convertvector(value, Mask);
        for (ULONG g = 0; g < count; ++g, ++at) {
            const int first = samples[2 * g];
            const int second = samples[2 * g + 1];
            if (kEncoding == 0) {
                one[2 * at] = UCHAR(first);
                one[2 * at + 1] = UCHAR(first >> 8);
                two[2 * at] = UCHAR(second);
                two[2 * at + 1] = UCHAR(second >> 8);
            } else if (at + 1 < frames) {
                // The fourth byte is the next sample's first, written over next.
                storeWord(one + 3 * at, ULONG(first));
                storeWord(two + 3 * at, ULONG(second));
            } else {
                one[3 * at] = UCHAR(first);
                one[3 * at + 1] = UCHAR(first >> 8);
                one[3 * at + 2] = UCHAR(first >> 16);
                two[3 * at] = UCHAR(second);
                two[3 * at + 1] = UCHAR(second >> 8);
                two[3 * at + 2] = UCHAR(second >> 16);
            }
        }
    };
    ULONG i = 0;
    for (; i + 2 <= frames; i += 2) {
        Quad value;
        std::memcpy(&value, m_output + 2 * i, sizeof(value));
        pack(value, i, 2);
    }
    if (i < frames) {
        pack(Quad{m_output[2 * i], m_output[2 * i + 1], 0, 0}, i, 1);
    }
}

template <int kFrames> void KxSampleRateConverter::Filter(const FrameState* frames, float* output) const {
    const Quad silence = {kSilence, kSilence, kSilence, kSilence};
    const Row* rows[kFrames];
    const float* history[kFrames];
    Quad sums[kFrames];
    for (int g = 0; g < kFrames; ++g) {
        rows[g] = m_rows + frames[g].phase;
        history[g] = m_history + 2 * (frames[g].start - 1);
        sums[g] = silence;
    }
    auto load = [](const void* at) {
        Quad value;
        std::memcpy(&value, at, sizeof(value));
        return value;
    };
    // The first and the last step add only in their lanes: a lane left out adds +0 twice,
    // which leaves it as it was (a sum is never -0), and never sees the sample it skips.
    auto edge = [&](int g, int u, Mask lanes) {
        const Mask product = Mask(rows[g]->taps[u] * load(history[g] + 2 * u)) & lanes;
        sums[g] = sums[g] + Quad(Mask(silence) & lanes) + Quad(product);
    };
    for (int g = 0; g < kFrames; ++g) {
        edge(g, 0, rows[g]->first);
    }
    for (int u = 1; u < kTaps; ++u) {
        for (int g = 0; g < kFrames; ++g) {
            sums[g] = sums[g] + silence + rows[g]->taps[u] * load(history[g] + 2 * u);
        }
    }
    for (int g = 0; g < kFrames; ++g) {
        edge(g, kTaps, rows[g]->last);
    }
    for (int g = 0; g < kFrames; ++g) {
        // This phase's sum x (1 - f) + the next phase's x f, both channels at once.
        const float f = frames[g].fraction;
        const Quad weighted = sums[g] * Quad{f, f, 1 - f, 1 - f};
        const Quad swapped = {weighted[2], weighted[3], weighted[0], weighted[1]};
        const Quad frame = weighted + swapped;
        std::memcpy(output + 2 * g, &frame, 2 * sizeof(float));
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
    const int first = m_position;
    switch (m_inputEncoding) {
    case 0:
        Store<0>(input1, input2, kHistoryStart - first, n);
        break;
    case 1:
        Store<1>(input1, input2, kHistoryStart - first, n);
        break;
    default:
        Store<2>(input1, input2, kHistoryStart - first, n);
        break;
    }

    // The phase walks down by the step, a borrow from the fraction taking one phase more; each
    // wrap past phase 0 moves the window one frame on. The step is whole turns and a rest
    // below 36, so a frame wraps the turns once more at most. The fraction is lane 0 of a
    // vector, its borrow a mask: the chain from one frame's fraction to the next stays short
    // (f is never -0, so adding 0 leaves it as it is).
    const int turns = m_step / kPhases;
    const int rest = m_step % kPhases;
    const Quad zero = {0, 0, 0, 0};
    const Mask one = Mask(Quad{1, 1, 1, 1});
    const Quad step = {m_fractionStep, 0, 0, 0};
    Quad f = {m_fraction, 0, 0, 0};
    int k = m_phase;
    int p = first;
    auto walk = [&](FrameState* group) {
        int count = 0;
        for (; count < kFrameGroup && p <= LONG(n); ++count) {
            group[count] = FrameState{k, p - first + 1, f[0]};
            f = f - step;
            const Mask borrow = f < zero;
            f = f + Quad(borrow & one);
            const int next = k + borrow[0] - rest;
            const int wrap = next < 0 ? 1 : 0;
            k = next + wrap * kPhases;
            p += turns + wrap;
        }
        return count;
    };
    FrameState groups[2][kFrameGroup];
    int current = 0;
    int count = walk(groups[current]);
    ULONG frames = 0;
    while (count > 0) {
        // The next group's walk comes first, so it runs while this group is filtered.
        const int following = walk(groups[1 - current]);
        FrameState* group = groups[current];
        if (count == kFrameGroup) {
            Filter<kFrameGroup>(group, m_output + 2 * frames);
        } else {
            // The call's last, short group repeats its last frame; only the frames it owns are
            // kept.
            for (int g = count; g < kFrameGroup; ++g) {
                group[g] = group[count - 1];
            }
            float out[2 * kFrameGroup];
            Filter<kFrameGroup>(group, out);
            std::memcpy(m_output + 2 * frames, out, 2 * sizeof(float) * ULONG(count));
        }
        frames += ULONG(count);
        current = 1 - current;
        count = following;
    }
    m_position = p - LONG(n);
    m_phase = k;
    m_fraction = f[0];
    if (frames > 0) {
        // What lies past the history's end was never stored; the next call overwrites it.
        const ULONG from = ULONG(p - first);
        const ULONG kept = from >= kMaxFrames ? 0 : (kMaxFrames - from < 36 ? kMaxFrames - from : 36);
        if (kept == 36 && from > 0) {
            // The usual case, copied upwards two frames at a time in place of a call: each
            // piece is read before anything at or above it is written.
            for (ULONG i = 0; i < 2 * 36; i += 4) {
                Quad frames2;
                std::memcpy(&frames2, m_history + 2 * from + i, sizeof(frames2));
                std::memcpy(m_history + i, &frames2, sizeof(frames2));
            }
        } else {
            std::memmove(m_history, m_history + 2 * from, 2 * kept * sizeof(float));
        }
    }
    switch (m_outputEncoding) {
    case 0:
        Pack<0>(output1, output2, frames);
        break;
    case 1:
        Pack<1>(output1, output2, frames);
        break;
    default:
        Pack<2>(output1, output2, frames);
        break;
    }
    *produced = frames;
    return 0;
}

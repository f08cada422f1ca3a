/*
 * Converts a stream of float samples from one rate to another with a polyphase windowed-sinc
 * filter. init designs one long low-pass and splits it into phases; process puts the input behind
 * the history in m_work, plans each output as two neighbouring phases, computes the sums grouped
 * by phase and blends each pair. Phase, fraction, position and history carry over between calls,
 * so a sound can be fed in consecutive pieces, and reset starts a new one. Until init has
 * succeeded, process does nothing.
 */
#include "librarian/audio/RateConvert.h"

#include "librarian/audio/KxAudioWindows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Keeps the sums and the history away from denormal numbers.
constexpr float kTiny = 1e-15f;

int phasesForQuality(int quality) {
    switch (quality) {
    case 1:
        return 72;
    case 2:
        return 144;
    case 3:
        return 288;
    case 4:
        return 1152;
    default:
        return 36;
    }
}

int sizeCode(int bits) {
    return bits == 16 ? 0 : bits == 24 ? 1 : 2;
}

bool acceptedBits(int bits) {
    return bits == 16 || bits == 24 || bits == 32;
}

bool acceptedRate(float rate) {
    return std::fpclassify(rate) != FP_SUBNORMAL && rate >= 100.0f && rate <= 300000.0f;
}

// A phase's taps against the history, in several lanes at once; the accumulator starts at 1e-15.
float dot(const float* taps, const float* history, int count) {
    constexpr int kLanes = 32;
    float lanes[kLanes] = {};
    int t = 0;
    for (; t + kLanes <= count; t += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            lanes[l] += taps[t + l] * history[t + l];
        }
    }
    // Fewer than 32 taps are left, so l stays within the lanes: 36 taps are one block and 4 more.
    for (int l = 0; t < count; ++t, ++l) {
        lanes[l] += taps[t] * history[t];
    }
    // Folds 32 lanes to 16, 8, 4, 2 and 1. The order of the additions affects the rounding of the
    // result.
    for (int width = kLanes / 2; width > 0; width /= 2) {
        for (int l = 0; l < width; ++l) {
            lanes[l] += lanes[l + width];
        }
    }
    return kTiny + lanes[0];
}

} // namespace

RateConvert::RateConvert() {
    reset();
}

RateConvert::~RateConvert() {
    std::free(m_coefficients);
}

void RateConvert::reset() {
    // With 1152 taps and phases the stream starts in phase 576, and the first output waits for
    // input sample 577.
    m_phase = int(float(m_stride) * 0.5f);
    m_fraction = kTiny;
    m_position = m_taps / 2 + 1;
    for (float& value : m_work) {
        value = kTiny;
    }
}

bool RateConvert::init(float inputRate, int inputBits, float outputRate, int outputBits, int quality) {
    m_ready = false;
    const int phases = phasesForQuality(quality);
    // The phases to move per output: 1152 * 44100 / 48000 = 1058.4, kept as 1058 and 0.4.
    const float step = float(phases) * inputRate / outputRate;
    // Each output may move the input position by step / P samples; at N - 1 or more the next
    // call's samples would be placed before the start of the working buffer.
    bool accepted = acceptedRate(inputRate) && acceptedRate(outputRate) && acceptedBits(inputBits) &&
                    acceptedBits(outputBits) && step >= 1.0f && step < float(phases) * float(phases - 1);
    if (accepted) {
        m_inputRate = inputRate;
        m_outputRate = outputRate;
        m_integerStep = int(step);
        m_fractionalStep = step - float(m_integerStep);
    }
    m_inputBits = inputBits;
    m_outputBits = outputBits;
    m_inputSizeCode = sizeCode(inputBits);
    m_outputSizeCode = sizeCode(outputBits);

    // The table is replaced even for refused rates; it then stays zero, and m_ready keeps process
    // from using it.
    std::free(m_coefficients);
    m_coefficientCount = phases * phases;
    m_taps = m_phases = m_stride = phases;
    m_coefficients = static_cast<float*>(std::calloc(std::size_t(m_coefficientCount), sizeof(float)));
    if (m_coefficients == nullptr) {
        m_coefficientCount = m_taps = m_phases = m_stride = 0;
        reset();
        return false;
    }
    // Half the lower rate relative to half the prototype's rate of phases * inputRate: 1 / 1152
    // when the rate rises, 1 / 2304 from 96000 to 48000 Hz.
    m_cutoff = (inputRate < outputRate ? inputRate : outputRate) * 0.5f * 2.0f / (float(phases) * inputRate);
    if (accepted &&
        m_design.design(m_coefficients, m_coefficientCount, m_cutoff, FirWindowedSinc::LowPass) != 0) {
        accepted = false;
    }
    KxApplyBlackmanWindow(m_coefficients, m_coefficientCount);
    // Brings the sum of the coefficients to phases, so that the taps of a phase add up to 1 on
    // average and the level is kept. A table that sums to 0 is left alone.
    double sum = 0.0;
    for (int i = 0; i < m_coefficientCount; ++i) {
        sum += m_coefficients[i];
    }
    for (int i = 0; sum != 0.0 && i < m_coefficientCount; ++i) {
        m_coefficients[i] = float(m_coefficients[i] * (phases / sum));
    }
    // Tap t of phase k is coefficient k + S t of the prototype; kept one phase after the other,
    // so that each phase is read front to back.
    for (int t = 0; t < phases; ++t) {
        for (int k = t + 1; k < phases; ++k) {
            std::swap(m_coefficients[k + phases * t], m_coefficients[t + phases * k]);
        }
    }
    m_jobPhase.resize(2 * kMaxCallOutputs);
    m_jobStart.resize(2 * kMaxCallOutputs);
    m_jobSum.resize(2 * kMaxCallOutputs);
    m_outputFraction.resize(kMaxCallOutputs);
    m_jobOrder.resize(2 * kMaxCallOutputs);
    m_phaseJobs.resize(std::size_t(phases) + 1);
    reset();
    m_ready = accepted;
    return accepted;
}

void RateConvert::process(const float* input, int count, float* output, int& outCount) {
    // A refused call changes neither outCount nor the stream.
    if (!m_ready || count < 0 || count > kMaxCallSamples ||
        float(count) * m_outputRate / m_inputRate > float(kMaxCallSamples)) {
        return;
    }
    // m_position is the newest sample the next output needs, counted from 1 in this call's input.
    // The copy below therefore lands right behind the history.
    const int start = m_position;
    if (count > 0) {
        std::memcpy(m_work + m_taps - start + 1, input, sizeof(float) * std::size_t(count));
    }
    int i = 1;
    int produced = 0;
    while (m_position <= count && produced < kMaxCallOutputs) {
        // The neighbour one phase up lies slightly earlier in time; past the last phase it is
        // phase 0 one sample back, so a start of 0 is possible.
        int nextPhase = m_phase + 1;
        int nextStart = i;
        if (nextPhase >= m_stride) {
            nextPhase = 0;
            nextStart = i - 1;
        }
        m_jobPhase[2 * produced] = m_phase;
        m_jobStart[2 * produced] = i;
        m_jobPhase[2 * produced + 1] = nextPhase;
        m_jobStart[2 * produced + 1] = nextStart;
        m_outputFraction[produced] = m_fraction;
        ++produced;
        // From phase 576 a step of 1058.4 leads to -482.4; adding 1152 gives phase 669 with a
        // fraction of about 0.6, one input sample further on.
        m_fraction -= m_fractionalStep;
        if (m_fraction < 0.0f) {
            m_phase -= 1;
            m_fraction += 1.0f;
        }
        m_phase -= m_integerStep;
        while (m_phase < 0) {
            m_phase += m_stride;
            ++m_position;
            ++i;
        }
    }

    // The jobs ordered by phase, each phase's in output order.
    const int jobs = 2 * produced;
    // A counting sort: jobs per phase, running totals as first places, then the placement. Jobs of
    // one phase read the same taps in succession, and each sum is stored under its job number, so
    // the outputs keep their order.
    std::fill(m_phaseJobs.begin(), m_phaseJobs.end(), 0);
    for (int job = 0; job < jobs; ++job) {
        ++m_phaseJobs[std::size_t(m_jobPhase[std::size_t(job)]) + 1];
    }
    for (int k = 0; k < m_phases; ++k) {
        m_phaseJobs[std::size_t(k) + 1] += m_phaseJobs[std::size_t(k)];
    }
    for (int job = 0; job < jobs; ++job) {
        m_jobOrder[std::size_t(m_phaseJobs[std::size_t(m_jobPhase[std::size_t(job)])]++)] = job;
    }
    for (int at = 0; at < jobs; ++at) {
        const int job = m_jobOrder[std::size_t(at)];
        m_jobSum[std::size_t(job)] =
            dot(m_coefficients + std::size_t(m_jobPhase[std::size_t(job)]) * std::size_t(m_taps),
                m_work + m_jobStart[std::size_t(job)], m_taps);
    }
    for (int m = 0; m < produced; ++m) {
        const float f = m_outputFraction[std::size_t(m)];
        output[m] = (1.0f - f) * m_jobSum[std::size_t(2 * m)] + f * m_jobSum[std::size_t(2 * m + 1)];
    }
    m_position -= count;
    outCount = produced;
    // The shift is i - 1, so without output there is nothing to move. Index 0 stays filled for a
    // neighbour that starts one sample back.
    if (produced > 0) {
        std::memmove(m_work, m_work + (count - start + m_position), sizeof(float) * std::size_t(m_taps));
    }
}

int RateConvert::outputLength(int count) const {
    // A falling rate gets an upper bound instead of an estimate. A rising one is rounded: 441
    // samples from 44100 to 48000 Hz give 480.
    if (m_inputRate > m_outputRate) {
        return count;
    }
    return int(float(count) * m_outputRate / m_inputRate + 0.5f);
}

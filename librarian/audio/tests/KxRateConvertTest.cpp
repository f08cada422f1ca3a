/*
 * Checks the RateConvert sample rate converter and the filter design and window functions beside
 * it. Streams are fed through convertStream, which splits them into permitted calls and then
 * flushes the delay with zeros, and the tests look at output counts, refused set-ups and level.
 * ReferenceConverter repeats the arithmetic in double and is run next to the real converter over
 * the same uneven calls, so that both the filter values and the state kept between calls are
 * compared. The design and window tests call their functions directly.
 */
#include "librarian/audio/FirWindowedSinc.h"
#include "librarian/audio/KxAudioWindows.h"
#include "librarian/audio/RateConvert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Feeds a whole stream the way the callers do: calls of at most 40960 samples whose output stays
// within 40960, then latency() zero samples.
std::vector<float> convertStream(RateConvert& converter, const std::vector<float>& input, float inputRate,
                                 float outputRate) {
    // Finds the largest call whose output also stays within the limit. From 44100 to 48000 Hz the
    // search ends at 37632, since 37632 * 48000 / 44100 = 40960. When the rate falls or stays
    // equal, the full 40960 remains.
    int piece = RateConvert::kMaxCallSamples;
    while (float(piece) * outputRate / inputRate > float(RateConvert::kMaxCallSamples)) {
        --piece;
    }
    std::vector<float> output(std::size_t(converter.outputLength(int(input.size()))) +
                              RateConvert::kMaxCallSamples);
    std::size_t produced = 0;
    auto feed = [&](const float* samples, int count) {
        // A refused call leaves made as it was, so starting from 0 turns a refusal into a stream
        // that comes out too short.
        int made = 0;
        converter.process(samples, count, output.data() + produced, made);
        produced += std::size_t(made);
    };
    // The last call takes what remains: 50000 samples at 44100 Hz go in as 37632 and 12368.
    for (std::size_t done = 0; done < input.size(); done += std::size_t(piece)) {
        feed(input.data() + done, int(std::min<std::size_t>(std::size_t(piece), input.size() - done)));
    }
    // The output for an input sample waits until half a filter length of later samples has
    // arrived. The zeros stand in for those, otherwise the end of the stream would stay inside the
    // converter.
    const std::vector<float> zeros(std::size_t(converter.latency()), 0.0f);
    feed(zeros.data(), int(zeros.size()));
    output.resize(produced);
    return output;
}

std::vector<float> noise(std::size_t count) {
    std::vector<float> values(count);
    std::uint32_t seed = 1;
    for (float& value : values) {
        // The product wraps modulo 2^32, which is defined for unsigned values. The fixed seed
        // yields the same sequence on every run.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits are centred and scaled to the range from -0.5 up to, but not
        // including, 0.5. The first value is (3967065 - 8388608) / 16777216, about -0.264.
        value = float(int(seed >> 8) - (1 << 23)) / float(1 << 24);
    }
    return values;
}

TEST(RateConvert, OutputCounts) {
    struct Case {
        float inputRate;
        float outputRate;
        int inputs;
        std::size_t outputs;
    };
    const Case cases[] = {
        {48000, 48000, 2048, 2048},
        {96000, 48000, 2048, 1024},
        {44100, 48000, 10000, 10884},
        {44100, 48000, 50000, 54422},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputRate);
        auto converter = std::make_unique<RateConvert>();
        ASSERT_TRUE(converter->init(c.inputRate, 32, c.outputRate, 32, 4));
        EXPECT_EQ(convertStream(*converter, noise(std::size_t(c.inputs)), c.inputRate, c.outputRate).size(),
                  c.outputs);
        // The predicted length is compared where the rate rises. There 10000 * 48000 / 44100 =
        // 10884.4 must give 10884, and 50000 samples, with 54421.8, must give 54422.
        if (c.outputRate > c.inputRate) {
            EXPECT_EQ(std::size_t(converter->outputLength(c.inputs)), c.outputs);
        }
    }
}

TEST(RateConvert, OversizedCallsAreRefused) {
    auto converter = std::make_unique<RateConvert>();
    ASSERT_TRUE(converter->init(44100, 32, 48000, 32, 4));
    const std::vector<float> input(RateConvert::kMaxCallSamples + 1, 0.5f);
    std::vector<float> output(50000);
    // No real count is negative, so a -7 that survives shows that process returned without
    // reporting anything.
    int made = -7;
    converter->process(input.data(), RateConvert::kMaxCallSamples, output.data(), made); // 44582 outputs
    EXPECT_EQ(made, -7);
    // The same converter is set up again, now with equal rates, so that the limit on the input can
    // be tested apart from the limit on the output.
    ASSERT_TRUE(converter->init(48000, 16, 48000, 16, 4));
    converter->process(input.data(), RateConvert::kMaxCallSamples + 1, output.data(), made);
    EXPECT_EQ(made, -7);
    // Exactly the limit is still accepted, one sample more is not.
    converter->process(input.data(), RateConvert::kMaxCallSamples, output.data(), made);
    EXPECT_GT(made, 0);
}

TEST(RateConvert, SetUps) {
    struct Case {
        float inputRate;
        int inputBits;
        float outputRate;
        int outputBits;
        int quality;
        bool accepted;
        int latency;
    };
    // The latency follows the quality and is half the number of taps: 18 for quality 0, 576 for
    // quality 4. Quality 5 falls back to 18. In the third case the step would be 1152 * 100 /
    // 300000 = 0.384 phases.
    const Case cases[] = {
        {44100, 16, 48000, 24, 4, true, 576},        {192000, 32, 48000, 32, 4, true, 576},
        {100, 16, 300000, 16, 4, false, 576}, // a step below one phase
        {99, 16, 48000, 16, 4, false, 576},          {48000, 16, 300001, 16, 4, false, 576},
        {48000, 8, 48000, 16, 4, false, 576},        {48000, 16, 48000, 20, 4, false, 576},
        {FLT_MIN / 2, 16, 48000, 16, 4, false, 576}, {0, 16, 48000, 16, 4, false, 576},
        {48000, 16, 1000, 16, 0, false, 18}, // a reduction of 48 with 36 taps
        {48000, 16, 48000, 16, 0, true, 18},         {48000, 16, 48000, 16, 5, true, 18},
        {48000, 16, 48000, 16, 1, true, 36},         {48000, 16, 48000, 16, 2, true, 72},
        {48000, 16, 48000, 16, 3, true, 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputRate << " " << c.inputBits << " " << c.outputRate << " "
                                        << c.outputBits << " " << c.quality);
        auto converter = std::make_unique<RateConvert>();
        EXPECT_EQ(converter->init(c.inputRate, c.inputBits, c.outputRate, c.outputBits, c.quality),
                  c.accepted);
        // The latency is set even when init refuses the rates or bit depths, so it is checked for
        // all cases.
        EXPECT_EQ(converter->latency(), c.latency);
        if (!c.accepted) {
            const float input[4] = {1, 2, 3, 4};
            float output[4];
            int made = -7;
            // After a refused init, process must leave its count alone instead of running with an
            // incomplete set-up.
            converter->process(input, 4, output, made);
            EXPECT_EQ(made, -7);
        }
    }
}

TEST(RateConvert, UnityGainAtDC) {
    for (float inputRate : {44100.0f, 96000.0f, 48000.0f}) {
        SCOPED_TRACE(inputRate);
        auto converter = std::make_unique<RateConvert>();
        ASSERT_TRUE(converter->init(inputRate, 32, 48000, 32, 4));
        const std::vector<float> output =
            convertStream(*converter, std::vector<float>(20000, 0.25f), inputRate, 48000);
        // The first and last 2000 outputs are skipped because the filter there overlaps the
        // silence around the stream. Half a filter is 576 inputs, about 627 outputs when going
        // from 44100 to 48000 Hz.
        for (std::size_t i = 2000; i < output.size() - 2000; ++i) {
            ASSERT_NEAR(output[i], 0.25f, 1e-4f) << i;
        }
    }
}

// The converter's formulas evaluated in double: the design, the window, the scaling and the sums;
// the phase bookkeeping keeps its own float and integer steps.
class ReferenceConverter {
public:
    ReferenceConverter(float inputRate, float outputRate, int phases)
        : m_p(phases), m_h(std::size_t(phases) * phases), m_work(122880, 1e-15) {
        // The distance between two outputs, counted in phases of the filter. From 44100 to 48000
        // Hz with 1152 phases it is 1058.4, kept as 1058 and about 0.4. The split stays in float
        // so that rounding matches the converter's.
        const float step = float(phases) * inputRate / outputRate;
        m_integerStep = int(step);
        m_fractionalStep = step - float(m_integerStep);
        // Reduces to min(inputRate, outputRate) / (phases * inputRate): 1/1152 when the rate
        // rises, and 1/2304 from 96000 to 48000 Hz, where the band above the new limit has to be
        // removed.
        const float cutoff = std::min(inputRate, outputRate) * 0.5f * 2.0f / (float(phases) * inputRate);
        const std::size_t count = m_h.size();
        // The number of coefficients is even for the phase counts used, so the centre falls
        // between two of them and d is never 0 in the division below.
        const double centre = (double(count) - 1) / 2;
        const double pi = 3.1415927f;
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double d = double(i) - centre;
            m_h[i] = std::sin(pi * cutoff * d) / (pi * d);
            sum += m_h[i];
        }
        double windowed = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const float a1 = 6.2831855f * float(i) / float(count - 1);
            const float a2 = 12.566371f * float(i) / float(count - 1);
            m_h[i] = m_h[i] / sum * (0.42 - 0.5 * std::cos(double(a1)) + 0.08 * std::cos(double(a2)));
            windowed += m_h[i];
        }
        // Makes all coefficients add up to the number of phases, so that the taps of a single
        // phase add up to about 1 and a constant input keeps its level.
        for (double& value : m_h) {
            value *= phases / windowed;
        }
        m_k = int(float(phases) * 0.5f);
        // Counts input samples of the current call from one. With 1152 phases it starts at 577, so
        // the first output needs 577 inputs, with 576 filler values in front of them.
        m_position = phases / 2 + 1;
    }

    std::vector<double> process(const std::vector<float>& x) {
        const int n = int(x.size());
        const int start = m_position;
        for (int j = 0; j < n; ++j) {
            // Places the new samples directly behind the history. In the first call with 1152
            // phases that is index 1152 - 577 + 1 = 576.
            m_work[std::size_t(m_p - start + 1 + j)] = x[std::size_t(j)];
        }
        std::vector<double> out;
        // Starts at 1 and not 0, because the wrapped neighbour phase below reads one sample
        // earlier.
        int i = 1;
        while (m_position <= n) {
            int k1 = m_k + 1;
            int s = i;
            // Behind the last phase comes phase 0 of the preceding sample. Wrapping the phase
            // without stepping back one sample would interpolate between coefficients that are not
            // neighbours.
            if (k1 >= m_p) {
                k1 = 0;
                s = i - 1;
            }
            double a0 = 1e-15;
            double a1 = 1e-15;
            for (int t = 0; t < m_p; ++t) {
                a0 += m_h[std::size_t(m_k + m_p * t)] * m_work[std::size_t(i + t)];
                a1 += m_h[std::size_t(k1 + m_p * t)] * m_work[std::size_t(s + t)];
            }
            // Interpolates linearly between two neighbouring phases, with m_f as the weight of the
            // higher one.
            out.push_back((1 - double(m_f)) * a0 + double(m_f) * a1);
            m_f -= m_fractionalStep;
            // Borrows a whole phase when the fraction runs out. With a step of 1058.4, the first
            // output leaves a fraction of about 0.6 and moves the phase from 576 to 575 - 1058 =
            // -483. The loop below turns that into 669 and advances one input sample.
            if (m_f < 0) {
                m_k -= 1;
                m_f += 1;
            }
            m_k -= m_integerStep;
            // Can run more than once: from 96000 to 48000 Hz the step is 2304, two full turns of
            // 1152, so each output consumes two inputs.
            while (m_k < 0) {
                m_k += m_p;
                ++m_position;
                ++i;
            }
        }
        // Makes the position relative to the next call, which counts its own samples from one.
        m_position -= n;
        // Moves the last m_p values that are still needed to the front. Without output nothing has
        // been consumed, so the samples stay in place and the next call writes behind them.
        if (!out.empty()) {
            std::copy(m_work.begin() + (n - start + m_position),
                      m_work.begin() + (n - start + m_position + m_p), m_work.begin());
        }
        return out;
    }

private:
    int m_p;
    std::vector<double> m_h;
    std::vector<double> m_work;
    int m_integerStep;
    float m_fractionalStep;
    int m_k;
    float m_f = 1e-15f;
    int m_position;
};

TEST(RateConvert, MatchesADoublePrecisionEvaluation) {
    struct Case {
        float inputRate;
        float outputRate;
        int quality;
        int phases;
    };
    const Case cases[] = {
        {44100, 48000, 1, 72},   {96000, 48000, 1, 72},   {48000, 44100, 2, 144},
        {44100, 48000, 4, 1152}, {96000, 48000, 4, 1152},
    };
    const std::vector<float> input = noise(6000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputRate << " to " << c.outputRate << " quality " << c.quality);
        auto converter = std::make_unique<RateConvert>();
        ASSERT_TRUE(converter->init(c.inputRate, 32, c.outputRate, 32, c.quality));
        ReferenceConverter reference(c.inputRate, c.outputRate, c.phases);
        // Uneven calls, so that the history carries across them.
        std::size_t done = 0;
        // The counts add up to 6000. The first call is too short for any output, and the later
        // ones have to continue from the stored history and phase.
        for (std::size_t count : {std::size_t(1), std::size_t(700), std::size_t(3), std::size_t(5296)}) {
            const std::vector<float> part(input.begin() + long(done), input.begin() + long(done + count));
            done += count;
            std::vector<float> output(count * 3 + 16);
            int made = 0;
            converter->process(part.data(), int(count), output.data(), made);
            const std::vector<double> expected = reference.process(part);
            // The counts must agree exactly, because the reference uses the same float steps for
            // its position. The sample values are compared with a tolerance.
            ASSERT_EQ(std::size_t(made), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_NEAR(output[i], expected[i], 1e-5) << i;
            }
        }
    }
}

TEST(RateConvert, FilterDesign) {
    FirWindowedSinc design;
    std::vector<float> values(64, 5.0f);
    // A high-pass with an even number of taps is refused, and the array is cleared instead of
    // keeping its old contents.
    EXPECT_EQ(design.design(values.data(), 64, 0.25f, FirWindowedSinc::HighPass), -1);
    EXPECT_EQ(values, std::vector<float>(64, 0.0f));
    values.assign(64, 5.0f);
    EXPECT_EQ(design.design(values.data(), 64, 0.25f, 2), -1);

    // Unity gain at DC for the low-pass, none for the high-pass.
    for (int count : {63, 64}) {
        ASSERT_EQ(design.design(values.data(), count, 0.25f, FirWindowedSinc::LowPass), 0);
        double sum = 0;
        for (int i = 0; i < count; ++i) {
            sum += values[std::size_t(i)];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
        EXPECT_FLOAT_EQ(values[std::size_t(count / 2)],
                        values[std::size_t((count - 1) / 2)]); // symmetric around the middle
    }
    ASSERT_EQ(design.design(values.data(), 63, 0.25f, FirWindowedSinc::HighPass), 0);
    double sum = 0;
    for (int i = 0; i < 63; ++i) {
        sum += values[std::size_t(i)];
    }
    EXPECT_NEAR(sum, 0.0, 1e-6);
    // In the form sin(pi * c * d) / (pi * d), the centre of a low-pass tends to c, here 0.25. The
    // matching high-pass has about 1 - 0.25 = 0.75 there, hence the bound of 0.7 at tap 31, the
    // middle of 63.
    EXPECT_GT(values[31], 0.7f);
}

TEST(RateConvert, Windows) {
    std::vector<float> hann(240);
    KxMakeHannWindow(hann.data(), 240);
    EXPECT_EQ(hann[0], 0.0f);
    EXPECT_FLOAT_EQ(hann[1], float(0.5 - 0.5 * std::cos(2 * M_PI / 239)));
    // The window is symmetric with its zeros on the end points, so entries whose indices add up to
    // 239 are equal.
    EXPECT_FLOAT_EQ(hann[119], hann[120]);
    EXPECT_EQ(hann[239], 0.0f);

    std::vector<float> blackman(101, 2.0f);
    // Multiplies the values in place, so the initial 2 shows up as a factor. The window is 0.42 -
    // 0.5 + 0.08 = 0 at the ends, 0.42 + 0.5 + 0.08 = 1 in the middle and 0.42 - 0.08 = 0.34 at a
    // quarter.
    KxApplyBlackmanWindow(blackman.data(), 101);
    EXPECT_NEAR(blackman[0], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(blackman[50], 2.0f);
    EXPECT_NEAR(blackman[25], 2.0f * 0.34f, 1e-6f);
}

} // namespace

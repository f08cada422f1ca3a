/*
 * Checks the stereo sample rate converter, its exact-delivery form and the gain mixing helpers
 * against numbers worked out by hand and against two models of the filter. Reference recomputes
 * the taps in double precision and is compared within a tolerance; PlainConverter borrows the
 * converter's own taps, repeats its float arithmetic and is compared byte for byte. Both models
 * read the steps from a formatted converter, start from the reset state and carry phase, fraction
 * and history from call to call. A test must therefore feed a model the same frames in the same
 * order as the converter. The small helpers at the top build formats, signals and piece lists for
 * the tests below them.
 */
#include "drivers/usb/lib/KxAudioGain.h"
#include "drivers/usb/lib/KxSrcInput.h"
#include "drivers/usb/lib/KxSrcOutput.h"
#include "drivers/usb/lib/tests/KxDriverLibFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UCHAR>;
using KxConverterTest = KxDriverLibTest;

KxAudioFormat format(float rate, ULONG bits) {
    // The sample size is bits / 8 in whole bytes, so 24 gives 3 and the unsupported 20 gives 2.
    return KxAudioFormat{rate, 1, bits, 0, bits / 8, 1, 1, 0};
}

std::unique_ptr<KxSrcOutput> converter(float from, float to, ULONG inBits = 32, ULONG outBits = 32) {
    std::unique_ptr<KxSrcOutput> src(new KxSrcOutput);
    // A refused format is reported but does not stop the caller, which still receives the object.
    EXPECT_TRUE(src->SetFormat(format(from, inBits), format(to, outBits)));
    return src;
}

std::vector<float> asFloats(const Bytes& bytes, size_t frames) {
    std::vector<float> values(frames);
    // Copying the bytes avoids reading a UCHAR buffer through a float pointer. The buffer must
    // hold at least frames * 4 bytes.
    std::memcpy(values.data(), bytes.data(), frames * 4);
    return values;
}

// Converts a stereo float stream in pieces of the given sizes; the outputs of both channels.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// Source and destination must both be 32-bit float, because offsets are counted in floats and the
// results are read back as floats. The pieces may add up to less than the input but not to more,
// since nothing checks the end of left and right. State stays in src, so successive calls continue
// one stream.
Stereo convert(KxSampleRateConverter& src, const std::vector<float>& left, const std::vector<float>& right,
               const std::vector<ULONG>& pieces) {
    Stereo out;
    size_t done = 0;
    Bytes a(4 * KxSampleRateConverter::kMaxFrames);
    Bytes b(4 * KxSampleRateConverter::kMaxFrames);
    for (ULONG piece : pieces) {
        // Starting from zero means that a call which fails without setting the count adds no
        // frames to the result.
        ULONG produced = 0;
        EXPECT_EQ(0, src.ConvertPair(left.data() + done, right.data() + done, piece, a.data(), b.data(),
                                     &produced));
        const std::vector<float> l = asFloats(a, produced);
        const std::vector<float> r = asFloats(b, produced);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
        done += piece;
    }
    return out;
}

// The last piece takes the remainder: 11025 frames in pieces of 1024 give ten full pieces and one
// of 785. A total of 0 gives an empty list, and piece must not be 0 or the loop would not end.
std::vector<ULONG> evenPieces(size_t total, ULONG piece) {
    std::vector<ULONG> pieces;
    for (size_t done = 0; done < total; done += piece) {
        pieces.push_back(ULONG(std::min<size_t>(piece, total - done)));
    }
    return pieces;
}

// The converter's formulas evaluated in double precision, walking the same phase steps.
class Reference {
public:
    // Takes just the two steps and the cutoff from src; the taps are computed afresh. A converter
    // that has already run can therefore be passed, and the model still starts from the reset
    // state.
    Reference(const KxSampleRateConverter& src)
        : m_step(src.IntegerStep()), m_fractionStep(src.FractionalStep()) {
        const int n = KxSampleRateConverter::kCoefficients;
        const double fc = src.Cutoff();
        std::vector<double> taps(n);
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            // Distance from the centre of the filter. With an even n the centre falls between two
            // taps, so x is not 0 and the division below is defined.
            const double x = i - (n - 1) / 2.0;
            taps[i] = std::sin(M_PI * fc * x) / (M_PI * x);
            sum += taps[i];
        }
        double windowed = 0;
        for (int i = 0; i < n; ++i) {
            // The window's constants are rounded to float before being widened, so it is built
            // from the single-precision values and not from exact 0.42 and 2 pi.
            const double w = double(0.42f) - 0.5 * std::cos(double(float(2 * M_PI)) * i / (n - 1)) +
                             0.08 * std::cos(double(float(4 * M_PI)) * i / (n - 1));
            taps[i] = taps[i] / sum * w;
            windowed += taps[i];
        }
        for (double& tap : taps) {
            // The taps are scaled to add up to 36. They are split over 36 phases, so each phase's
            // own taps add up to about 1 and a constant input keeps its level.
            tap *= 36 / windowed;
        }
        m_coefficients = taps;
        m_input.assign(18, 1e-15); // the silence before the first sample, as after a reset
    }

    // Appends the input to everything seen so far and returns just the frames that this input
    // completes. Nothing is trimmed, so m_window is an absolute index and a later call goes on
    // where the last one stopped.
    std::vector<double> run(const std::vector<float>& input) {
        m_input.insert(m_input.end(), input.begin(), input.end());
        std::vector<double> out;
        // A frame needs the 36 samples from m_window to m_window + 35. With 18 samples of silence
        // and the window at 1, the first frame appears once 19 input samples have arrived.
        while (m_window + 35 < long(m_input.size())) {
            // The output lies between two neighbouring phases. Phase 36 is the same as phase 0 one
            // sample earlier, so after phase 35 the second sum uses phase 0 and moves its window
            // back by one. That is also why the window starts at 1 and not at 0.
            const int k2 = m_phase == 35 ? 0 : m_phase + 1;
            const long j2 = m_phase == 35 ? m_window - 1 : m_window;
            double a = 1e-15, b = 1e-15;
            for (int t = 0; t < 36; ++t) {
                a += 1e-15 + m_coefficients[m_phase + 36 * t] * m_input[m_window + t];
                b += 1e-15 + m_coefficients[k2 + 36 * t] * m_input[j2 + t];
            }
            out.push_back(a * (1 - m_fraction) + b * m_fraction);
            // One output frame moves the phase down by the whole and fractional steps. From 48000
            // to 44100 the step is 39.1837: phase 18 with fraction 0 becomes 17 with 0.8163, then
            // 17 - 39 = -22, which wraps to 14 and moves the window on by one sample.
            m_fraction = m_fraction - m_fractionStep;
            if (m_fraction < 0) {
                --m_phase;
                m_fraction = m_fraction + 1;
            }
            m_phase -= m_step;
            while (m_phase < 0) {
                m_phase += 36;
                ++m_window;
            }
        }
        return out;
    }

private:
    std::vector<double> m_coefficients;
    std::vector<double> m_input;
    int m_step;
    float m_fractionStep;
    int m_phase = 18;
    // Kept in float, unlike the sums, so that it rounds as a single-precision walk does. A double
    // would drift away and could change phase on a different frame.
    float m_fraction = 1e-15f;
    long m_window = 1;
};

// The same seed and length give the same samples, so separate converters can be fed identical
// streams. The values stay within 0.9 of zero, below full scale.
std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.9f, 0.9f);
    std::vector<float> out(n);
    for (float& v : out) {
        v = value(random);
    }
    return out;
}

std::vector<float> sine(double frequency, double rate, size_t n, double amplitude) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate));
    }
    return out;
}

TEST_F(KxConverterTest, EqualRatesAndEncodingsCopyBytes) {
    // The 12 bytes make 6, 4 or 3 frames. As all of them come back from the very first call, the
    // copy has none of the filter's starting delay of 18 frames.
    for (ULONG bits : {16u, 24u, 32u}) {
        auto src = converter(48000, 48000, bits, bits);
        const Bytes a = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        // Read as a 32-bit float, the first four bytes are a denormal, so the exact match also
        // shows that the samples are not altered as numbers on the way.
        const Bytes b = Bytes{0xFF, 0x80, 0x7F, 0, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
        const ULONG n = 12 / (bits / 8);
        Bytes outA(12, 0), outB(12, 0);
        ULONG produced = 0;
        ASSERT_EQ(0, src->ConvertPair(a.data(), b.data(), n, outA.data(), outB.data(), &produced));
        EXPECT_EQ(n, produced);
        EXPECT_EQ(a, outA) << bits;
        EXPECT_EQ(b, outB) << bits;
    }
}

TEST_F(KxConverterTest, SetFormatStepsAndRefusals) {
    auto src = converter(48000, 44100, 24, 24);
    // The step is 36 * 48000 / 44100 = 39.1837, split into its whole part and its fraction.
    EXPECT_EQ(39, src->IntegerStep());
    EXPECT_NEAR(0.1837, src->FractionalStep(), 1e-4);
    EXPECT_FLOAT_EQ(44100.0f / (36 * 48000.0f), src->Cutoff());
    double sum = 0;
    for (int i = 0; i < KxSampleRateConverter::kCoefficients; ++i) {
        sum += src->Coefficients()[i];
    }
    EXPECT_NEAR(36.0, sum, 1e-4);

    float denormal;
    const ULONG denormalBits = 0x00000100;
    // The rate is built from its bit pattern: zero exponent bits with a nonzero mantissa make a
    // denormal float.
    std::memcpy(&denormal, &denormalBits, 4);
    struct Row {
        const char* what;
        KxAudioFormat source;
        KxAudioFormat destination;
    };
    const Row rows[] = {
        {"a denormal rate", format(denormal, 24), format(48000, 24)},
        {"20 bits", format(48000, 20), format(44100, 24)},
        {"8 bits out", format(48000, 24), format(44100, 8)},
        {"a rate below 100", format(99, 24), format(100, 24)},
        {"a rate above 300000", format(48000, 24), format(300001, 24)},
        {"more than 36 times the source rate", format(100, 24), format(3700, 24)},
    };
    // A copy is needed, as Coefficients() points into the converter whose taps are compared after
    // each refusal.
    const std::vector<float> before(src->Coefficients(),
                                    src->Coefficients() + KxSampleRateConverter::kCoefficients);
    for (const Row& row : rows) {
        // Move the converter on, so the reset that a refusal still does shows.
        const Bytes input(3 * 200, 0x11);
        Bytes out(3 * 400);
        ULONG produced = 0;
        // Both channels have the same input, so they can share one output buffer. At this ratio
        // 200 frames give fewer than 200, well within the room for 400.
        ASSERT_EQ(0, src->ConvertPair(input.data(), input.data(), 200, out.data(), out.data(), &produced));
        EXPECT_FALSE(src->SetFormat(row.source, row.destination)) << row.what;
        // A refusal puts the phase and position back to 18 and 19 but keeps the steps and taps of
        // the last accepted format, so the next row can convert again without a new SetFormat.
        EXPECT_EQ(39, src->IntegerStep()) << row.what;
        EXPECT_EQ(18, src->Phase()) << row.what;
        EXPECT_EQ(19, src->Position()) << row.what;
        // The filter stays as it was, however many refusals come.
        EXPECT_EQ(0, std::memcmp(before.data(), src->Coefficients(), before.size() * 4)) << row.what;
    }
    // 36 * 100 / 3600 gives a whole step of 1, the smallest that still moves the phase. At 3700
    // the whole step would be 0.
    EXPECT_TRUE(src->SetFormat(format(100, 16), format(3600, 32))); // exactly 36 times
    EXPECT_EQ(1, src->IntegerStep());

    KxSrcInput never;
    // A nonzero start shows that the failed call leaves the count alone.
    ULONG produced = 7;
    EXPECT_NE(0, never.ConvertPair(nullptr, nullptr, 1, nullptr, nullptr, &produced)); // never formatted
    EXPECT_EQ(7u, produced);
}

TEST_F(KxConverterTest, TheFirstOutputComesOnceTheHistoryReachesTheCentre) {
    auto src = converter(48000, 48000, 32, 24);
    const std::vector<float> ones(64, 1.0f);
    Bytes a(3 * 64), b(3 * 64);
    ULONG produced = 9;
    // From the reset position of 19, 18 frames are one short of the first output and the next one
    // completes it.
    ASSERT_EQ(0, src->ConvertPair(ones.data(), ones.data(), 18, a.data(), b.data(), &produced));
    EXPECT_EQ(0u, produced);
    ASSERT_EQ(0, src->ConvertPair(ones.data(), ones.data(), 1, a.data(), b.data(), &produced));
    EXPECT_EQ(1u, produced);
    // Full scale, well inside the history: 1.0 packs as 8388606, never 8388607.
    ASSERT_EQ(0, src->ConvertPair(ones.data(), ones.data(), 40, a.data(), b.data(), &produced));
    ASSERT_EQ(40u, produced);
    // Frame 39 is the last of the 40. By then its 36-tap window holds nothing but ones, and the
    // silence from before the stream has passed out of it.
    const ULONG last = ULONG(a[3 * 39]) | ULONG(a[3 * 39 + 1]) << 8 | ULONG(a[3 * 39 + 2]) << 16;
    EXPECT_EQ(0x7FFFFEu, last);
    const std::vector<float> minusTwo(64, -2.0f);
    ASSERT_EQ(0, src->ConvertPair(minusTwo.data(), minusTwo.data(), 40, a.data(), b.data(), &produced));
    const ULONG low = ULONG(a[3 * 39]) | ULONG(a[3 * 39 + 1]) << 8 | ULONG(a[3 * 39 + 2]) << 16;
    // Twice full scale is clamped. 0x800001 is 16777216 - 8388607, the 24-bit two's complement
    // form of -8388607.
    EXPECT_EQ(0x800001u, low); // -8388607

    auto narrow = converter(48000, 48000, 24, 16);
    const Bytes full = {0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x7F};
    Bytes in;
    for (int i = 0; i < 30; ++i) {
        in.insert(in.end(), full.begin(), full.end());
    }
    Bytes out(2 * 60);
    ASSERT_EQ(0, narrow->ConvertPair(in.data(), in.data(), 60, out.data(), out.data(), &produced));
    // 60 frames less the first 18 leave 42, so index 41 below is the last frame.
    ASSERT_EQ(42u, produced);
    EXPECT_EQ(32767, SHORT(out[2 * 41] | out[2 * 41 + 1] << 8));
}

TEST_F(KxConverterTest, OversizeCallsAreRefusedWithTheStateUnchanged) {
    struct Row {
        float from;
        float to;
        ULONG n;
        bool accepted;
    };
    // The first two pairs lie on either side of a limit. For the history, 40924 + 35 is index
    // 40959 and one more frame reaches 40960. For the output, 20479 frames doubled plus one make
    // 40959, while 20480 make 40961.
    const Row rows[] = {
        {96000, 48000, 40924, true},  {96000, 48000, 40925, false}, // new samples reach index n + 35
        {48000, 96000, 20479, true},  {48000, 96000, 20480, false}, // one frame more than the ratio
        {96000, 44100, 40961, false},
    };
    for (const Row& row : rows) {
        auto src = converter(row.from, row.to);
        // For a refused row this converter receives the same stream without the oversize call. For
        // an accepted row it just supplies the steps and cutoff to Reference.
        auto fresh = converter(row.from, row.to);
        const std::vector<float> left = noise(row.n, 1);
        const std::vector<float> right = noise(row.n, 2);
        // Move it off its reset state first.
        const std::vector<float> lead = noise(1000, 3);
        const Stereo first = convert(*src, lead, lead, {1000});
        // Taken after the lead, when the converter has left its reset state, so a refusal that
        // reset it would show as a change.
        const int phase = src->Phase();
        const int position = src->Position();
        Bytes a(4 * KxSampleRateConverter::kMaxFrames), b(4 * KxSampleRateConverter::kMaxFrames);
        ULONG produced = 12345;
        const int status = src->ConvertPair(left.data(), right.data(), row.n, a.data(), b.data(), &produced);
        const std::string what =
            std::to_string(row.from) + " to " + std::to_string(row.to) + ", " + std::to_string(row.n);
        EXPECT_EQ(row.accepted, status == 0) << what;
        if (!row.accepted) {
            EXPECT_EQ(12345u, produced) << what;
            EXPECT_EQ(phase, src->Phase()) << what;
            EXPECT_EQ(position, src->Position()) << what;
            // What follows is what an untouched converter makes of the same stream.
            const std::vector<float> next = noise(500, 4);
            const Stereo ours = convert(*src, next, next, {500});
            convert(*fresh, lead, lead, {1000});
            const Stereo theirs = convert(*fresh, next, next, {500});
            EXPECT_EQ(theirs.left, ours.left) << what;
        } else {
            EXPECT_LE(produced, KxSampleRateConverter::kMaxFrames) << what;
            Reference reference(*fresh);
            // The result is dropped; the run brings the model to the state that src had before the
            // large call.
            reference.run(lead);
            const std::vector<double> expected = reference.run(left);
            ASSERT_EQ(expected.size(), produced) << what;
            const std::vector<float> got = asFloats(a, produced);
            double worst = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                worst = std::max(worst, std::fabs(got[i] - expected[i]));
            }
            EXPECT_LT(worst, 1e-5) << what;
        }
    }
}

const float kRates[] = {44100, 48000, 88200, 96000};

TEST_F(KxConverterTest, PiecesOfRandomSizesMakeTheSameStreamAsOneCall) {
    std::mt19937 random(41);
    for (float from : kRates) {
        for (float to : kRates) {
            if (from == to) {
                continue;
            }
            const std::string what = std::to_string(int(from)) + " to " + std::to_string(int(to));
            const size_t total = 12000;
            const std::vector<float> left = noise(total, 5);
            const std::vector<float> right = sine(997, from, total, 0.7);
            std::vector<ULONG> pieces;
            for (size_t done = 0; done < total;) {
                const ULONG piece =
                    ULONG(std::min<size_t>(total - done, std::uniform_int_distribution<int>(0, 700)(random)));
                pieces.push_back(piece);
                done += piece;
            }
            auto whole = converter(from, to);
            auto cut = converter(from, to);
            const Stereo once = convert(*whole, left, right, {ULONG(total)});
            const Stereo inPieces = convert(*cut, left, right, pieces);
            ASSERT_EQ(once.left.size(), inPieces.left.size()) << what;
            // The comparison is of bits, not of nearness: where a stream is cut must not change
            // the rounding of any sample. The sizes are asserted first because the byte count
            // comes from one side alone.
            EXPECT_EQ(0, std::memcmp(once.left.data(), inPieces.left.data(), once.left.size() * 4)) << what;
            EXPECT_EQ(0, std::memcmp(once.right.data(), inPieces.right.data(), once.right.size() * 4))
                << what;

            Reference reference(*whole);
            const std::vector<double> expected = reference.run(left);
            ASSERT_EQ(expected.size(), once.left.size()) << what;
            double worst = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                worst = std::max(worst, std::fabs(once.left[i] - expected[i]));
            }
            EXPECT_LT(worst, 1e-5) << what;
        }
    }
}

// The amplitude and the power of what is left after fitting a sine of a known frequency.
struct Fit {
    // Peak value in the units of the samples, so 1.0 is full scale.
    double amplitude;
    double snr; // dB
};

// Least-squares fit of a * sin + b * cos at the given frequency. Fitting both parts makes the
// result independent of the tone's phase, so the converter's delay need not be known. Frames
// before from are skipped, but the index still counts from the start of y.
Fit fitSine(const std::vector<float>& y, size_t from, size_t count, double frequency, double rate) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double s = std::sin(2 * M_PI * frequency * double(i) / rate);
        const double c = std::cos(2 * M_PI * frequency * double(i) / rate);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    // Determinant of the two normal equations. It is zero when the sine and cosine sums do not
    // differ enough to be separated, as at frequency 0, where every sine is 0; the tone must not
    // be such a case.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double s = std::sin(2 * M_PI * frequency * double(i) / rate);
        const double c = std::cos(2 * M_PI * frequency * double(i) / rate);
        const double e = y[i] - a * s - b * c;
        residual += e * e;
    }
    const double amplitude = std::sqrt(a * a + b * b);
    // A sine's power is half its squared peak. At -1 dB that is about 0.397, so 60 dB allows a
    // mean squared residual of about 4e-7.
    return {amplitude, 10 * std::log10((amplitude * amplitude / 2) / (residual / double(count)))};
}

TEST_F(KxConverterTest, QualityAtEachRatePair) {
    for (float from : kRates) {
        for (float to : kRates) {
            if (from == to) {
                continue;
            }
            const std::string what = std::to_string(int(from)) + " to " + std::to_string(int(to));
            const size_t total = size_t(from / 4);
            auto src = converter(from, to);

            const std::vector<float> dc(total, 0.5f);
            const Stereo flat = convert(*src, dc, dc, evenPieces(total, 1024));
            double worst = 0;
            // The first outputs still read silence from before the stream. Those 18 samples cover
            // about 39 output frames at the largest ratio here, 96000 / 44100, so 100 is past
            // them.
            for (size_t i = 100; i < flat.left.size(); ++i) {
                worst = std::max(worst, std::fabs(flat.left[i] / 0.5 - 1));
            }
            EXPECT_LT(worst, 1e-3) << what << ": DC gain";

            // Clears the constant level out of the history, so the tone starts from silence.
            src->Reset();
            // One decibel below full scale, a peak of about 0.891, which leaves room for ripple.
            const double amplitude = std::pow(10.0, -1.0 / 20);
            const std::vector<float> tone = sine(1000, from, total, amplitude);
            const Stereo out = convert(*src, tone, tone, evenPieces(total, 1024));
            const size_t settled = 200;
            const Fit fit = fitSine(out.left, settled, out.left.size() - settled, 1000, to);
            EXPECT_NEAR(-1.0, 20 * std::log10(fit.amplitude), 0.1) << what << ": level";
            EXPECT_GE(fit.snr, 60.0) << what << ": SNR";

            // There is no reset before the silence, so the end of the tone runs out through the
            // filter. The tiny 1e-15 terms in the sums lie far above the largest denormal float,
            // about 1.2e-38, and this checks that the output does not fall into that range.
            const std::vector<float> silence(total, 0.0f);
            const Stereo quiet = convert(*src, silence, silence, evenPieces(total, 1024));
            int denormals = 0;
            for (float v : quiet.left) {
                denormals += std::fpclassify(v) == FP_SUBNORMAL;
            }
            for (float v : quiet.right) {
                denormals += std::fpclassify(v) == FP_SUBNORMAL;
            }
            EXPECT_EQ(0, denormals) << what;
        }
    }
}

TEST_F(KxConverterTest, ALargeDownSamplingStepStaysInsideTheHistory) {
    auto src = converter(96000, 1000);
    // 36 * 96 = 3456, so each output moves the window by 96 samples, more than the 36 it reads.
    // Some input samples are not used by any frame.
    EXPECT_EQ(3456, src->IntegerStep());
    Reference reference(*src);
    const std::vector<float> input = noise(40000, 9);
    const Stereo out = convert(*src, input, input, evenPieces(input.size(), 977));
    const std::vector<double> expected = reference.run(input);
    ASSERT_EQ(expected.size(), out.left.size());
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::fabs(out.left[i] - expected[i]));
    }
    EXPECT_LT(worst, 1e-5);
}

// The conversion written out as plainly as it can be, in single precision and in the order the
// sums are specified: one frame at a time, one tap at a time, samples unpacked and packed one by
// one. The converter's filter must give the same bytes.
class PlainConverter {
public:
    // The taps are copied from src, so a difference in output comes from the sums, the walk or the
    // packing and not from the filter design. The history starts as 1e-15, matching the reset
    // state.
    PlainConverter(const KxSampleRateConverter& src, ULONG inBits, ULONG outBits)
        : m_coefficients(src.Coefficients(), src.Coefficients() + KxSampleRateConverter::kCoefficients),
          m_step(src.IntegerStep()), m_fractionStep(src.FractionalStep()), m_inBits(inBits),
          m_outBits(outBits), m_history{std::vector<float>(KxSampleRateConverter::kMaxFrames, 1e-15f),
                                        std::vector<float>(KxSampleRateConverter::kMaxFrames, 1e-15f)} {}

    ULONG convert(const Bytes& in1, const Bytes& in2, ULONG n, Bytes& out1, Bytes& out2) {
        const Bytes* in[2] = {&in1, &in2};
        for (int c = 0; c < 2; ++c) {
            for (ULONG i = 0; i < n; ++i) {
                // Index of a new sample in the history: from reset, position 19 puts the first one
                // at 18. With a long step the position can exceed 37, and samples that no later
                // frame reads get a negative index and are skipped. At 96000 to 1000, a first call
                // of 48 frames leaves position 67, so the next call skips its first 30.
                const long at = 37 - m_position + long(i);
                if (at >= 0) {
                    m_history[c][size_t(at)] = unpack(in[c]->data(), i);
                }
            }
        }
        std::vector<float> out[2];
        long j = 1;
        int p = m_position;
        // p counts the input frames needed for the next output, and j moves with it. While p is at
        // most n, the last tap at j + 35 falls on a sample already stored.
        while (p <= int(n)) {
            const int k2 = m_phase == 35 ? 0 : m_phase + 1;
            const long j2 = m_phase == 35 ? j - 1 : j;
            for (int c = 0; c < 2; ++c) {
                const std::vector<float>& h = m_history[c];
                // The two sums are kept apart and add 1e-15 before each product. Float addition
                // depends on order, so merging or reordering these steps can change the last bit
                // and break the byte comparison.
                float a = 1e-15f;
                float b = 1e-15f;
                for (int t = 0; t < 36; ++t) {
                    a = a + 1e-15f + m_coefficients[size_t(m_phase + 36 * t)] * h[size_t(j + t)];
                }
                for (int t = 0; t < 36; ++t) {
                    b = b + 1e-15f + m_coefficients[size_t(k2 + 36 * t)] * h[size_t(j2 + t)];
                }
                out[c].push_back(a * (1 - m_fraction) + b * m_fraction);
            }
            m_fraction = m_fraction - m_fractionStep;
            if (m_fraction < 0) {
                m_phase = m_phase - 1;
                m_fraction = m_fraction + 1;
            }
            m_phase = m_phase - m_step;
            while (m_phase < 0) {
                m_phase += 36;
                ++p;
                ++j;
            }
        }
        // What is still missing carries over. After 18 frames from reset no output is made and the
        // position is 1, so the next sample lands at index 36, the last tap of the first window.
        m_position = p - int(n);
        if (!out[0].empty()) {
            for (std::vector<float>& h : m_history) {
                // The history moves down by j - 1, so the next call starts again with j = 1 and
                // keeps the one earlier sample that phase 35 reads at j - 1. Without an output j
                // has not moved and there is nothing to shift.
                const size_t from = size_t(j - 1);
                // A long step can carry the window beyond the end of the buffer, so the count is
                // cut to what exists there, down to 0.
                const size_t kept = std::min<size_t>(36, from >= h.size() ? 0 : h.size() - from);
                std::copy(h.begin() + long(from), h.begin() + long(from + kept), h.begin());
            }
        }
        out1.clear();
        out2.clear();
        for (float value : out[0]) {
            pack(value, out1);
        }
        for (float value : out[1]) {
            pack(value, out2);
        }
        return ULONG(out[0].size());
    }

    int phase() const { return m_phase; }
    int position() const { return m_position; }

private:
    float unpack(const UCHAR* bytes, ULONG i) const {
        if (m_inBits == 16) {
            // Low byte first; the cast to SHORT restores the sign. The factor is 1 / 32767, so
            // 32767 becomes about 1.0 and -32768 falls slightly below -1.
            return float(SHORT(bytes[2 * i] | bytes[2 * i + 1] << 8)) * 3.0518509447574615e-05f;
        }
        if (m_inBits == 24) {
            LONG sample = LONG(bytes[3 * i]) | LONG(bytes[3 * i + 1]) << 8 | LONG(bytes[3 * i + 2]) << 16;
            // Extends the sign of a 24-bit value: 0xFFFFFF is 16777215 and becomes -1.
            if (sample >= 0x800000) {
                sample -= 0x1000000;
            }
            return float(sample) * 1.1920930376163597e-07f;
        }
        float value;
        std::memcpy(&value, bytes + 4 * i, 4);
        return value;
    }

    void pack(float value, Bytes& out) const {
        if (m_outBits == 32) {
            UCHAR bytes[4];
            std::memcpy(bytes, &value, 4);
            out.insert(out.end(), bytes, bytes + 4);
            return;
        }
        const float scale = m_outBits == 16 ? 32767.0f : 8388607.0f;
        // The upper limit for 24 bits is one below the scale, so 1.0 packs as 8388606, while -1.0
        // packs as -8388607. For 16 bits the limits are 32767 and -32767.
        const float high = m_outBits == 16 ? 32767.0f : 8388606.0f;
        float scaled = value * scale;
        // The order of the comparison matters for NaN: it is false, so the upper limit is chosen
        // and the conversion to int below gets a value in range.
        scaled = scaled < high ? scaled : high;
        scaled = scaled > -scale ? scaled : -scale;
        // Conversion to int drops the fraction, so adding half away from zero first rounds 1.5 to
        // 2 and -1.5 to -2.
        const int sample = int(scaled >= 0 ? scaled + 0.5f : scaled - 0.5f);
        for (ULONG b = 0; b < m_outBits / 8; ++b) {
            out.push_back(UCHAR(sample >> (8 * b)));
        }
    }

    std::vector<float> m_coefficients;
    int m_step;
    float m_fractionStep;
    ULONG m_inBits;
    ULONG m_outBits;
    std::vector<float> m_history[2];
    int m_phase = 18;
    float m_fraction = 1e-15f;
    int m_position = 19;
};

// Samples of the given width: noise reaching past full scale, so packing clamps too, or for
// floats at the given level (a quiet one makes every added 1e-15 count).
Bytes packedNoise(size_t frames, ULONG bits, unsigned seed, float level) {
    const std::vector<float> values = noise(frames, seed);
    Bytes bytes;
    for (float value : values) {
        if (bits == 32) {
            // A level of 1.2 takes the peaks to 1.08, beyond full scale, so the integer encodings
            // have to clamp. At 1e-9 the added 1e-15 is about a millionth of the signal, which a
            // float can still resolve.
            const float loud = value * level;
            const UCHAR* at = reinterpret_cast<const UCHAR*>(&loud);
            bytes.insert(bytes.end(), at, at + 4);
            continue;
        }
        const LONG full = bits == 16 ? 32767 : 8388607;
        const LONG sample = LONG(value / 0.9f * float(full));
        for (ULONG b = 0; b < bits / 8; ++b) {
            bytes.push_back(UCHAR(sample >> (8 * b)));
        }
    }
    return bytes;
}

TEST_F(KxConverterTest, TheFilterGivesThePlainFormsBytes) {
    struct Row {
        float from;
        float to;
        ULONG inBits;
        ULONG outBits;
        float level;
    };
    const Row rows[] = {
        {48000, 44100, 24, 24, 1},     {44100, 48000, 24, 24, 1},    {48000, 96000, 16, 32, 1},
        {96000, 44100, 32, 16, 1.2f},  {88200, 48000, 32, 24, 1.2f}, {48000, 48000, 24, 32, 1},
        {96000, 1000, 24, 24, 1},      {100, 3600, 16, 16, 1},       {48000, 44100, 32, 32, 1e-9f},
        {44100, 48000, 32, 32, 1e-9f},
    };
    // Transfer-sized calls, odd sizes, and random sizes with empty calls among them.
    std::mt19937 random(43);
    // The first two plans hold 2880 and 3330 frames. The empty third one is filled by the loop
    // below through plans.back().
    std::vector<std::vector<ULONG>> plans = {std::vector<ULONG>(60, 48), std::vector<ULONG>(90, 37), {}};
    for (size_t done = 0; done < 3000;) {
        const ULONG piece = ULONG(std::uniform_int_distribution<int>(0, 300)(random));
        plans.back().push_back(piece);
        done += piece;
    }
    for (const Row& row : rows) {
        for (const std::vector<ULONG>& plan : plans) {
            const std::string what = std::to_string(int(row.from)) + " to " + std::to_string(int(row.to)) +
                                     ", " + std::to_string(row.inBits) + " to " +
                                     std::to_string(row.outBits) + " bits, first piece " +
                                     std::to_string(plan.front());
            auto src = converter(row.from, row.to, row.inBits, row.outBits);
            PlainConverter plain(*src, row.inBits, row.outBits);
            const ULONG inBytes = row.inBits / 8;
            const ULONG outBytes = row.outBits / 8;
            size_t frames = 0;
            for (ULONG piece : plan) {
                frames += piece;
            }
            const Bytes left = packedNoise(frames, row.inBits, 21, row.level);
            const Bytes right = packedNoise(frames, row.inBits, 22, row.level);
            // Sized far above need: the largest growth is 36 times, and a piece of 300 frames then
            // gives about 10800.
            Bytes a(outBytes * 4 * 40960), b(outBytes * 4 * 40960);
            size_t at = 0;
            for (ULONG piece : plan) {
                const Bytes in1(left.begin() + long(at * inBytes),
                                left.begin() + long((at + piece) * inBytes));
                const Bytes in2(right.begin() + long(at * inBytes),
                                right.begin() + long((at + piece) * inBytes));
                at += piece;
                ULONG produced = 0;
                ASSERT_EQ(0, src->ConvertPair(in1.data(), in2.data(), piece, a.data(), b.data(), &produced))
                    << what;
                Bytes want1, want2;
                // Both sides must see each piece once and in order, since each keeps its own
                // history. The count is asserted first because the byte ranges below are cut from
                // it.
                ASSERT_EQ(plain.convert(in1, in2, piece, want1, want2), produced) << what;
                ASSERT_EQ(want1, Bytes(a.begin(), a.begin() + long(produced * outBytes))) << what;
                ASSERT_EQ(want2, Bytes(b.begin(), b.begin() + long(produced * outBytes))) << what;
                // Equal bytes do not prove equal state: a call without output compares no bytes.
                // Checking the phase and position here catches a drift in the call where it
                // begins.
                ASSERT_EQ(plain.phase(), src->Phase()) << what;
                ASSERT_EQ(plain.position(), src->Position()) << what;
            }
        }
    }
}

TEST_F(KxConverterTest, ANonFiniteSampleReachesOnlyTheFramesWhoseWindowHoldsIt) {
    // Float samples are taken as they come; an infinity poisons the frames that read it, and the
    // fast filter must not let it into a neighbour that the plain sums never touch.
    for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        auto src = converter(44100, 48000, 32, 32);
        PlainConverter plain(*src, 32, 32);
        std::vector<float> values = noise(400, 23);
        // Placed in the middle, so there are unaffected frames both before and after the windows
        // that hold it.
        values[200] = bad;
        Bytes in(values.size() * 4);
        std::memcpy(in.data(), values.data(), in.size());
        Bytes a(4 * 1000), b(4 * 1000), want1, want2;
        ULONG produced = 0;
        ASSERT_EQ(0, src->ConvertPair(in.data(), in.data(), 400, a.data(), b.data(), &produced));
        ASSERT_EQ(plain.convert(in, in, 400, want1, want2), produced);
        EXPECT_EQ(want1, Bytes(a.begin(), a.begin() + long(4 * produced)));
        std::vector<float> out(produced);
        std::memcpy(out.data(), a.data(), 4 * produced);
        const long poisoned =
            std::count_if(out.begin(), out.end(), [](float v) { return !std::isfinite(v); });
        // 36 input samples span about 39 output frames at 48000 / 44100, and the neighbouring
        // phase's window can add a little. The bounds leave room on both sides of that.
        EXPECT_GT(poisoned, 30);
        EXPECT_LT(poisoned, 45); // 36 taps and the next phase's, at 48 / 44.1
    }
}

TEST_F(KxConverterTest, ExactDeliveryFillsShortfallsAndCarriesExcess) {
    // Equal rates with different encodings run the filter: one frame out per frame in.
    for (ULONG bits : {16u, 24u, 32u}) {
        const ULONG bytes = bits / 8;
        // The input encoding differs from the output encoding in each round, so equal rates do not
        // fall into the plain byte copy.
        const ULONG inBits = bits == 32 ? 16 : 32;
        auto src = converter(48000, 48000, inBits, bits);
        std::vector<float> in = noise(400, 11);
        if (inBits == 16) {
            for (float& value : in) {
                const SHORT sample = SHORT(value * 30000); // two 16-bit samples in each float's place
                std::memcpy(&value, &sample, 2);
            }
        }
        // The fill is nonzero, so the zero bytes expected below must have been written by the
        // call.
        Bytes a(bytes * 512, 0xCC), b(bytes * 512, 0xCC);
        // The last argument is the number of frames wanted. These 18 frames bring the filter to
        // the point where each further frame gives one output. For 16-bit input the offsets below,
        // counted in floats, skip twice as many samples, which does not matter because just the
        // frame counts and the carried bytes are checked.
        ASSERT_EQ(0, src->ConvertPairExact(in.data(), in.data(), 18, a.data(), b.data(), 0)); // nothing yet
        EXPECT_EQ(0u, src->CarryCount());

        // A shortfall of 3 frames: 3 frames of zero bytes, then the 10 produced.
        ASSERT_EQ(0, src->ConvertPairExact(in.data() + 18, in.data() + 18, 10, a.data(), b.data(), 13));
        EXPECT_EQ(Bytes(3 * bytes, 0), Bytes(a.begin(), a.begin() + 3 * bytes)) << bits;
        EXPECT_NE(Bytes(bytes, 0), Bytes(a.begin() + 3 * bytes, a.begin() + 4 * bytes)) << bits;
        EXPECT_EQ(0u, src->CarryCount());

        // An excess of 30 frames keeps at most 24 bytes' worth, which lead the next output.
        ASSERT_EQ(0, src->ConvertPairExact(in.data() + 28, in.data() + 28, 100, a.data(), b.data(), 70));
        // 24 bytes hold 12, 8 or 6 frames at 16, 24 or 32 bits. The rest of the 30 extra frames is
        // dropped.
        const ULONG limit = 24 / bytes;
        EXPECT_EQ(limit, src->CarryCount()) << bits;
        // The kept frames are read from just behind the 70 delivered ones, so the output buffer
        // has to hold more than the number wanted.
        const Bytes carried(a.begin() + 70 * bytes, a.begin() + (70 + limit) * bytes);
        ASSERT_EQ(
            0, src->ConvertPairExact(in.data() + 128, in.data() + 128, 10, a.data(), b.data(), limit + 10));
        EXPECT_EQ(carried, Bytes(a.begin(), a.begin() + limit * bytes)) << bits;
        EXPECT_EQ(0u, src->CarryCount());
        src->Reset();
        EXPECT_EQ(0u, src->CarryCount());
    }
}

TEST_F(KxConverterTest, MixingWithAGainTruncatesAndClamps) {
    auto pack24 = [](std::initializer_list<LONG> values) {
        Bytes bytes;
        for (LONG v : values) {
            bytes.insert(bytes.end(), {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16)});
        }
        return bytes;
    };
    Bytes destination = pack24({100, 8388000, -8388000, 0, -5});
    const Bytes source = pack24({3, 2000, -2000, -7, 8388607});
    KxMixWithGain(destination.data(), source.data(), 24, 5, 0.5f, false);
    // At half gain 100 + 1.5 becomes 101, and 0 - 3.5 becomes -3, so the fraction is dropped
    // toward zero. 8388000 + 1000 and its negative go past the range and stop at 8388607 and
    // -8388608.
    EXPECT_EQ(pack24({101, 8388607, -8388608, -3, 4194298}), destination);
    const Bytes before = destination;
    KxMixWithGain(destination.data(), source.data(), 24, 5, 0.5f, true);  // muted
    KxMixWithGain(destination.data(), source.data(), 16, 5, 0.5f, false); // no 16-bit mixing
    EXPECT_EQ(before, destination);

    // The first two sums exceed the 32-bit range and must be limited, not wrapped. Unlike the
    // 24-bit case, the lower limit here is one above the smallest value of the type.
    LONG wide[4] = {2147483000, -2147483000, 10, -10};
    const LONG add[4] = {2000, -2000, 5, -5};
    KxMixWithGain(wide, add, 32, 4, 1.0f, false);
    EXPECT_EQ(2147483647, wide[0]);
    EXPECT_EQ(-2147483647, wide[1]); // not -2147483648
    EXPECT_EQ(15, wide[2]);
    EXPECT_EQ(-15, wide[3]);
    LONG huge[1] = {0};
    const LONG top[1] = {2147483647};
    // The product is far beyond what a LONG can hold, so it has to be limited before the
    // conversion to an integer.
    KxMixWithGain(huge, top, 32, 1, 1e30f, false);
    EXPECT_EQ(2147483647, huge[0]);

    // The argument is in decibels with 65536 to one decibel, so 20 * 65536 is 20 dB, a gain of 10,
    // and -6.02 dB is about one half.
    EXPECT_NEAR(0.5f, KxDbToGain(LONG(-6.02 * 65536)), 1e-3);
    EXPECT_FLOAT_EQ(1.0f, KxDbToGain(0));
    EXPECT_NEAR(10.0f, KxDbToGain(20 * 65536), 1e-4);
}

} // namespace

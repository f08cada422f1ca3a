// The driver's rate converter beside libsoxr at its very-high quality, stereo float: set-up,
// time per output frame on 10 s of signal (44.1 to 48, 48 to 44.1, 48 to 96 and 96 to 48 kHz),
// the cost of the converter's own arithmetic (four 36-tap dot products and an interpolation per
// frame) as plain dot products, the load of family G's worst transfer (eight calls of 336 frames
// at 96 kHz), and the quality of both: passband flatness, stopband rejection, 1 kHz SNR.
#include "drivers/usb/lib/KxSrcInput.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Input frames per converter call. Twice this number also serves as spare room at the end of the
// output buffers.
constexpr ULONG kPiece = 4096;

KxAudioFormat floatFormat(double rate) {
    return KxAudioFormat{float(rate), 1, 32, 0, 4, 1, 1, 0};
}

// The default amplitude of 0.5 is also the reference level that measureQuality divides by, so the
// two have to change together.
std::vector<float> sine(double frequency, double rate, std::size_t count, double amplitude = 0.5) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate));
    }
    return values;
}

std::unique_ptr<KxSrcInput> makeOurs(double from, double to) {
    std::unique_ptr<KxSrcInput> converter(new KxSrcInput);
    converter->SetFormat(floatFormat(from), floatFormat(to));
    return converter;
}

// Both channels carry the same signal; the left output is kept.
std::size_t convertOurs(KxSrcInput& converter, const std::vector<float>& input, std::vector<float>& left,
                        std::vector<float>& right) {
    // Each piece is written right behind the output of the one before, by the number of frames the
    // converter reports. ConvertPair is given no output size, so the caller must provide enough
    // room. An input of 441000 frames takes 108 calls, the last one with 2728 frames.
    std::size_t produced = 0;
    for (std::size_t done = 0; done < input.size(); done += kPiece) {
        const ULONG n = ULONG(std::min<std::size_t>(kPiece, input.size() - done));
        ULONG made = 0;
        converter.ConvertPair(input.data() + done, input.data() + done, n, left.data() + produced,
                              right.data() + produced, &made);
        produced += made;
    }
    return produced;
}

std::vector<float> resampleOurs(const std::vector<float>& input, double from, double to) {
    auto converter = makeOurs(from, to);
    // Room for the expected output and two pieces more: 22050 frames from 44.1 to 48 kHz give
    // 24000 + 8192 = 32192. The vector is cut to the frames really produced afterwards.
    std::vector<float> left(std::size_t(double(input.size()) * to / from) + 2 * kPiece);
    std::vector<float> right(left.size());
    left.resize(convertOurs(*converter, input, left, right));
    return left;
}

// Two interleaved float channels in and out, with soxr's default runtime settings. The caller has
// to release the result with soxr_delete.
soxr_t createSoxr(double from, double to) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    return soxr_create(from, to, 2, &error, &io, &quality, nullptr);
}

std::size_t convertSoxr(soxr_t soxr, const std::vector<float>& interleaved, std::vector<float>& output) {
    std::size_t done = 0;
    std::size_t made = 0;
    // soxr counts frames per channel while the vectors count samples, hence the halved sizes here
    // and the doubled offset in the flush below.
    soxr_process(soxr, interleaved.data(), interleaved.size() / 2, &done, output.data(), output.size() / 2,
                 &made);
    std::size_t flushed = 0;
    // A null input tells soxr that the signal has ended, which makes it hand out the frames still
    // held in its filters. They go behind the first part, into the room that is left.
    soxr_process(soxr, nullptr, 0, nullptr, output.data() + 2 * made, output.size() / 2 - made, &flushed);
    return made + flushed;
}

std::vector<float> interleave(const std::vector<float>& mono) {
    std::vector<float> out(2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        out[2 * i] = out[2 * i + 1] = mono[i];
    }
    return out;
}

std::vector<float> resampleSoxr(const std::vector<float>& input, double from, double to) {
    soxr_t soxr = createSoxr(from, to);
    std::vector<float> output(2 * (std::size_t(double(input.size()) * to / from) + 4096));
    const std::size_t made = convertSoxr(soxr, interleave(input), output);
    soxr_delete(soxr);
    std::vector<float> left(made);
    for (std::size_t i = 0; i < made; ++i) {
        // Both channels carry the same signal, so the even samples are enough.
        left[i] = output[2 * i];
    }
    return left;
}

void SetUpOurs(benchmark::State& state) {
    // Created outside the loop, so only SetFormat is timed and not the allocation of the object.
    std::unique_ptr<KxSrcInput> converter(new KxSrcInput);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            converter->SetFormat(floatFormat(double(state.range(0))), floatFormat(double(state.range(1)))));
    }
}

// soxr designs its filters when it first converts, so the set-up includes one frame.
void SetUpSoxr(benchmark::State& state) {
    const float frame[2] = {0, 0};
    // Holds 16 stereo frames, the output limit passed to soxr_process below.
    float out[32];
    for (auto _ : state) {
        soxr_t soxr = createSoxr(double(state.range(0)), double(state.range(1)));
        std::size_t done = 0;
        std::size_t made = 0;
        soxr_process(soxr, frame, 1, &done, out, 16, &made);
        soxr_delete(soxr);
    }
}

void perFrame(benchmark::State& state, std::size_t frames) {
    // The counter multiplies the frames by the iterations, divides by the time and inverts the
    // result, which gives seconds per frame. 480000 frames in 48 ms come out as 100 ns.
    state.counters["per_frame"] = benchmark::Counter(
        double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ConvertOurs(benchmark::State& state) {
    const double from = double(state.range(0));
    const double to = double(state.range(1));
    const std::vector<float> input = sine(997, from, std::size_t(from * 10));
    auto converter = makeOurs(from, to);
    std::vector<float> left(std::size_t(to * 10) + 2 * kPiece);
    std::vector<float> right(left.size());
    std::size_t frames = 0;
    for (auto _ : state) {
        // Clears what the previous pass left behind, so every pass starts the signal anew.
        converter->Reset();
        frames = convertOurs(*converter, input, left, right);
        benchmark::DoNotOptimize(left.data());
    }
    perFrame(state, frames);
}

void ConvertSoxr(benchmark::State& state) {
    const double from = double(state.range(0));
    const double to = double(state.range(1));
    const std::vector<float> input = interleave(sine(997, from, std::size_t(from * 10)));
    std::vector<float> output(2 * (std::size_t(to * 10) + 4096));
    soxr_t soxr = createSoxr(from, to);
    std::size_t frames = 0;
    for (auto _ : state) {
        // The flush at the end of each conversion closes the stream. Clearing makes the resampler
        // ready for a new signal and keeps its configuration, so creating it stays out of the
        // timing.
        soxr_clear(soxr);
        frames = convertSoxr(soxr, input, output);
        benchmark::DoNotOptimize(output.data());
    }
    soxr_delete(soxr);
    perFrame(state, frames);
}

// One frame's arithmetic: four plain 36-tap dot products (two phases, two channels) and the
// interpolation between the phases.
void DotProducts(benchmark::State& state) {
    // The second phase reads its coefficients one place further on, up to index 36, so 37 are
    // needed. The 72 samples are two runs of 36, one for each phase.
    const std::vector<float> h1 = sine(1, 100, 37);
    const std::vector<float> h2 = sine(2, 100, 37);
    const std::vector<float> c = sine(3, 100, 72);
    float f = 0.25f;
    for (auto _ : state) {
        float a1 = 0, a2 = 0, b1 = 0, b2 = 0;
        for (int t = 0; t < 36; ++t) {
            a1 += c[std::size_t(t)] * h1[std::size_t(t)];
            a2 += c[std::size_t(t)] * h2[std::size_t(t)];
            b1 += c[std::size_t(t + 36)] * h1[std::size_t(t + 1)];
            b2 += c[std::size_t(t + 36)] * h2[std::size_t(t + 1)];
        }
        // Blends the two phases: with f at 0.25 the result is three quarters of the first sum and
        // one quarter of the second.
        float left = a1 * (1 - f) + b1 * f;
        float right = a2 * (1 - f) + b2 * f;
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
        benchmark::DoNotOptimize(f);
    }
    // One pass stands for one output frame, so this figure can be read directly against the
    // per_frame of ConvertOurs.
    perFrame(state, 1);
}

// Family G's worst transfer covers 7 ms: eight converter calls (four pairs each way) of 336
// frames at 96 kHz, here to and from 44.1 kHz.
void FamilyGTransfer(benchmark::State& state) {
    // Both converters live through the whole loop without a reset, as on a running stream, and
    // their set-up is not timed.
    auto capture = makeOurs(96000, 44100);
    auto playback = makeOurs(44100, 96000);
    const std::vector<float> device = sine(997, 96000, 336);
    // Lasts about as long as the device side: 336 frames at 96 kHz are 3.5 ms, or 154.35 frames at
    // 44.1 kHz, rounded up to 155.
    const std::vector<float> client = sine(997, 44100, 155);
    std::vector<float> a(1024), b(1024);
    for (auto _ : state) {
        ULONG made = 0;
        for (int pair = 0; pair < 4; ++pair) {
            capture->ConvertPair(device.data(), device.data(), 336, a.data(), b.data(), &made);
            playback->ConvertPair(client.data(), client.data(), 155, a.data(), b.data(), &made);
        }
        benchmark::DoNotOptimize(a.data());
    }
    // Inverting the rate gives the time per iteration divided by 7 ms, so 70 microseconds show as
    // 0.01, one percent of the time available.
    state.counters["share_of_7ms"] = benchmark::Counter(0.007, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

// Measures the amplitude of a single frequency in the samples from "from" up to, but not
// including, "to". The signal is multiplied by a cosine and a sine under a window and summed, and
// doubling the magnitude and dividing by the sum of the weights restores the scale: a sine of
// amplitude 0.5 reads as about 0.5. The range needs at least two samples.
double levelAt(const std::vector<float>& signal, std::size_t from, std::size_t to, double frequency,
               double rate) {
    double re = 0;
    double im = 0;
    double weight = 0;
    const double length = double(to - from - 1);
    for (std::size_t i = from; i < to; ++i) {
        const double x = 2 * M_PI * double(i - from) / length;
        // The window falls to zero at both ends, where the terms cancel (0.5 - 0.5), and reaches 1
        // in the middle. This keeps a strong test tone from leaking into the reading of a much
        // weaker alias at another frequency.
        const double window =
            0.355768 - 0.487396 * std::cos(x) + 0.144232 * std::cos(2 * x) - 0.012604 * std::cos(3 * x);
        const double angle = 2 * M_PI * frequency * double(i) / rate;
        re += window * signal[i] * std::cos(angle);
        im -= window * signal[i] * std::sin(angle);
        weight += window;
    }
    return 2 * std::sqrt(re * re + im * im) / weight;
}

double decibels(double ratio) {
    // The floor limits the result to -400 dB, so a level of zero does not give minus infinity.
    return 20 * std::log10(std::max(ratio, 1e-20));
}

// Finds where a frequency appears after sampling at the given rate: at 48000, 26400 shows up at
// 21600 and 50000 at 2000.
double fold(double frequency, double rate) {
    frequency = std::fmod(frequency, rate);
    return frequency > rate / 2 ? rate - frequency : frequency;
}

// Fits a 1 kHz sine of free amplitude and phase to the output and counts all that remains as
// noise. The phase is free, so the delay of the resampler does not matter. The length must cover
// whole periods of 1 kHz, or the two sums no longer separate cleanly and the misfit counts as
// noise.
double sineToNoise(const std::vector<float>& out, std::size_t from, std::size_t length, double rate) {
    double c = 0;
    double s = 0;
    for (std::size_t i = from; i < from + length; ++i) {
        const double angle = 2 * M_PI * 1000 * double(i) / rate;
        c += out[i] * std::cos(angle);
        s += out[i] * std::sin(angle);
    }
    c *= 2.0 / double(length);
    s *= 2.0 / double(length);
    double signal = 0;
    double noise = 0;
    for (std::size_t i = from; i < from + length; ++i) {
        const double angle = 2 * M_PI * 1000 * double(i) / rate;
        const double fit = c * std::cos(angle) + s * std::sin(angle);
        signal += fit * fit;
        noise += (out[i] - fit) * (out[i] - fit);
    }
    // Both sums are powers, hence the factor 10 where decibels uses 20 for amplitudes. The floor
    // prevents a division by zero when the fit is exact.
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

using Resampler = std::vector<float> (*)(const std::vector<float>&, double, double);

// Passband flatness (dB, peak to peak up to 0.9 of the lower Nyquist frequency), stopband
// rejection (dB, the weakest above 1.1 of it: aliases when reducing, images when raising the
// rate) and the SNR of a 1 kHz sine, over 0.5 s of signal.
void measureQuality(benchmark::State& state, Resampler resample) {
    const double from = double(state.range(0));
    const double to = double(state.range(1));
    const double nyquist = std::min(from, to) / 2;
    const std::size_t inputs = std::size_t(from / 2);
    double flatness = 0;
    double stopband = 0;
    double snr = 0;
    for (auto _ : state) {
        double lowest = 1e9;
        double highest = -1e9;
        for (int step = 0; step < 40; ++step) {
            // Dividing by 39 makes the 40 steps hit both ends: from 44.1 to 48 kHz they run from
            // 50 to 19845 Hz.
            const double frequency = 50 + (0.9 * nyquist - 50) * step / 39;
            const std::vector<float> out = resample(sine(frequency, from, inputs), from, to);
            // Only the middle three quarters of the output are used, which leaves out the filter
            // running in and out at the ends. Dividing by the input amplitude makes an unchanged
            // level 0 dB.
            const double gain =
                decibels(levelAt(out, out.size() / 8, out.size() * 7 / 8, frequency, to) / 0.5);
            lowest = std::min(lowest, gain);
            highest = std::max(highest, gain);
        }
        flatness = highest - lowest;

        double worst = -1e9;
        for (int step = 0; step < 40; ++step) {
            double frequency;
            double unwanted;
            if (from > to) {
                // When reducing, the tone lies above what the output can hold, so whatever remains
                // shows up folded. From 96 to 48 kHz the sweep runs from 26400 to 47040 Hz, and
                // the first tone is looked for at 21600 Hz.
                frequency = 1.1 * nyquist + (0.98 * from / 2 - 1.1 * nyquist) * step / 39;
                unwanted = fold(frequency, to);
            } else {
                // When raising, the tone itself is wanted and its mirror around the input rate is
                // not. From 48 to 96 kHz the tones run from 50 to 21600 Hz, and their images from
                // 47950 down to 26400 Hz.
                frequency = 50 + (from - 1.1 * nyquist - 50) * step / 39;
                unwanted = fold(from - frequency, to);
            }
            const std::vector<float> out = resample(sine(frequency, from, inputs), from, to);
            worst = std::max(worst,
                             decibels(levelAt(out, out.size() / 8, out.size() * 7 / 8, unwanted, to) / 0.5));
        }
        // The loudest leftover decides, and the sign is turned so that a larger figure means
        // better rejection.
        stopband = -worst;

        const std::vector<float> out = resample(sine(1000, from, inputs), from, to);
        const std::size_t period = std::size_t(to / 1000 * 10); // 10 ms: whole periods of 1 kHz
        // Rounds three quarters of the output down to whole 10 ms blocks, as sineToNoise needs.
        // For 24000 frames at 48 kHz that is 37 blocks of 480, or 17760 frames.
        const std::size_t length = period * ((out.size() * 6 / 8) / period);
        snr = sineToNoise(out, out.size() / 8, length, to);
    }
    state.counters["flatness_dB"] = flatness;
    state.counters["stopband_dB"] = stopband;
    state.counters["snr_1k_dB"] = snr;
}

void QualityOurs(benchmark::State& state) {
    measureQuality(state, resampleOurs);
}

void QualitySoxr(benchmark::State& state) {
    measureQuality(state, resampleSoxr);
}

// Each pair is the input rate and then the output rate, read back as range(0) and range(1).
void pairs(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({44100, 48000})->Args({48000, 44100})->Args({48000, 96000})->Args({96000, 48000});
}

} // namespace

BENCHMARK(SetUpOurs)->Apply(pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(SetUpSoxr)->Apply(pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(ConvertOurs)->Apply(pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertSoxr)->Apply(pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(DotProducts);
BENCHMARK(FamilyGTransfer)->Unit(benchmark::kMicrosecond);
// One iteration is enough, since the counters come from the signal and not from the time, and a
// pass already resamples 81 signals.
BENCHMARK(QualityOurs)->Apply(pairs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(QualitySoxr)->Apply(pairs)->Iterations(1)->Unit(benchmark::kMillisecond);

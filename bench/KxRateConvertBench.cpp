// The impulse-response rate converter at quality 4 beside libsoxr at its very-high quality, float
// mono: set-up, time per output sample on 10 s of signal (44.1 and 96 to 48 kHz), the cost of the
// converter's own arithmetic (2 x 1152 multiply-adds per output) as a dot product, and the
// quality of both: passband ripple, stopband attenuation and the SNR of a 1 kHz sine.
#include "librarian/audio/RateConvert.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr double kOutputRate = 48000;
constexpr int kQuality = 4;
constexpr int kTaps = 1152;

std::vector<float> sine(double frequency, double rate, std::size_t count, double amplitude = 0.5) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = float(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate));
    }
    return values;
}

// Converts a whole stream as the impulse-response import does: pieces, then the flush.
std::size_t convertOurs(RateConvert& converter, const std::vector<float>& input, double inputRate,
                        std::vector<float>& output) {
    int piece = RateConvert::kMaxCallSamples;
    while (float(piece) * float(kOutputRate) / float(inputRate) > float(RateConvert::kMaxCallSamples)) {
        --piece;
    }
    output.resize(std::size_t(converter.outputLength(int(input.size()))) + RateConvert::kMaxCallSamples);
    std::size_t produced = 0;
    auto feed = [&](const float* samples, int count) {
        int made = 0;
        converter.process(samples, count, output.data() + produced, made);
        produced += std::size_t(made);
    };
    for (std::size_t done = 0; done < input.size(); done += std::size_t(piece)) {
        feed(input.data() + done, int(std::min<std::size_t>(std::size_t(piece), input.size() - done)));
    }
    const std::vector<float> zeros(std::size_t(converter.latency()), 0.0f);
    feed(zeros.data(), int(zeros.size()));
    return produced;
}

std::vector<float> resampleOurs(const std::vector<float>& input, double inputRate) {
    // One set-up per rate for the whole sweep.
    static std::unique_ptr<RateConvert> converter;
    static double setUpRate = 0;
    if (converter == nullptr || setUpRate != inputRate) {
        converter = std::make_unique<RateConvert>();
        converter->init(float(inputRate), 32, float(kOutputRate), 32, kQuality);
        setUpRate = inputRate;
    }
    converter->reset();
    std::vector<float> output;
    output.resize(convertOurs(*converter, input, inputRate, output));
    return output;
}

soxr_t createSoxr(double inputRate) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    return soxr_create(inputRate, kOutputRate, 1, &error, &io, &quality, nullptr);
}

std::size_t convertSoxr(soxr_t soxr, const std::vector<float>& input, std::vector<float>& output) {
    std::size_t done = 0;
    std::size_t made = 0;
    soxr_process(soxr, input.data(), input.size(), &done, output.data(), output.size(), &made);
    std::size_t flushed = 0;
    soxr_process(soxr, nullptr, 0, nullptr, output.data() + made, output.size() - made, &flushed);
    return made + flushed;
}

std::vector<float> resampleSoxr(const std::vector<float>& input, double inputRate) {
    soxr_t soxr = createSoxr(inputRate);
    std::vector<float> output(std::size_t(double(input.size()) * kOutputRate / inputRate) + 4096);
    output.resize(convertSoxr(soxr, input, output));
    soxr_delete(soxr);
    return output;
}

void SetUpOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto converter = std::make_unique<RateConvert>();
        benchmark::DoNotOptimize(
            converter->init(float(state.range(0)), 32, float(kOutputRate), 32, kQuality));
    }
}

// soxr designs its filters when it first converts, so the set-up includes one sample.
void SetUpSoxr(benchmark::State& state) {
    const float sample = 0.0f;
    float out[16];
    for (auto _ : state) {
        soxr_t soxr = createSoxr(double(state.range(0)));
        std::size_t done = 0;
        std::size_t made = 0;
        soxr_process(soxr, &sample, 1, &done, out, 16, &made);
        soxr_delete(soxr);
    }
}

void ConvertOurs(benchmark::State& state) {
    const double inputRate = double(state.range(0));
    const std::vector<float> input = sine(997, inputRate, std::size_t(inputRate * 10));
    auto converter = std::make_unique<RateConvert>();
    converter->init(float(inputRate), 32, float(kOutputRate), 32, kQuality);
    std::vector<float> output;
    std::size_t outputs = 0;
    for (auto _ : state) {
        converter->reset();
        outputs = convertOurs(*converter, input, inputRate, output);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["per_output"] = benchmark::Counter(
        double(outputs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ConvertSoxr(benchmark::State& state) {
    const double inputRate = double(state.range(0));
    const std::vector<float> input = sine(997, inputRate, std::size_t(inputRate * 10));
    std::vector<float> output(std::size_t(10 * kOutputRate) + 4096);
    std::size_t outputs = 0;
    soxr_t soxr = createSoxr(inputRate);
    for (auto _ : state) {
        soxr_clear(soxr);
        outputs = convertSoxr(soxr, input, output);
        benchmark::DoNotOptimize(output.data());
    }
    soxr_delete(soxr);
    state.counters["per_output"] = benchmark::Counter(
        double(outputs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One output's arithmetic: 2 x 1152 multiply-adds over two phases and their histories, as one
// plain loop and as the same sum in several lanes.
void DotProductPlain(benchmark::State& state) {
    const std::vector<float> h = sine(1, 100, 2 * kTaps);
    const std::vector<float> w = sine(3, 100, 2 * kTaps + 1);
    for (auto _ : state) {
        float sum = 0;
        for (int t = 0; t < 2 * kTaps; ++t) {
            sum += h[std::size_t(t)] * w[std::size_t(t)];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["per_output"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void DotProductLanes(benchmark::State& state) {
    const std::vector<float> h = sine(1, 100, 2 * kTaps);
    const std::vector<float> w = sine(3, 100, 2 * kTaps + 1);
    for (auto _ : state) {
        float lanes[32] = {};
        for (int t = 0; t < 2 * kTaps; t += 32) {
            for (int l = 0; l < 32; ++l) {
                lanes[l] += h[std::size_t(t + l)] * w[std::size_t(t + l)];
            }
        }
        float sum = 0;
        for (float lane : lanes) {
            sum += lane;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["per_output"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The level of one frequency in a signal, by a windowed DFT at exactly that frequency (a Nuttall
// window, whose side lobes fall fast enough to see a -150 dB image 4 kHz from a full sine).
double levelAt(const std::vector<float>& signal, std::size_t from, std::size_t to, double frequency,
               double rate) {
    double re = 0;
    double im = 0;
    double weight = 0;
    const double length = double(to - from - 1);
    for (std::size_t i = from; i < to; ++i) {
        const double x = 2 * M_PI * double(i - from) / length;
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
    return 20 * std::log10(std::max(ratio, 1e-20));
}

double fold(double frequency, double rate) {
    frequency = std::fmod(frequency, rate);
    return frequency > rate / 2 ? rate - frequency : frequency;
}

// The power of a 1 kHz sine fitted to each block of the range against the power of what is left.
// Over the whole range the fit also counts a drift of the rate ratio as noise; over 10 ms blocks
// it leaves the drift out.
double sineToNoise(const std::vector<float>& out, std::size_t from, std::size_t length, std::size_t block) {
    double signal = 0;
    double noise = 0;
    for (std::size_t start = from; start + block <= from + length; start += block) {
        double c = 0;
        double s = 0;
        for (std::size_t i = start; i < start + block; ++i) {
            const double angle = 2 * M_PI * 1000 * double(i) / kOutputRate;
            c += out[i] * std::cos(angle);
            s += out[i] * std::sin(angle);
        }
        c *= 2.0 / double(block);
        s *= 2.0 / double(block);
        for (std::size_t i = start; i < start + block; ++i) {
            const double angle = 2 * M_PI * 1000 * double(i) / kOutputRate;
            const double fit = c * std::cos(angle) + s * std::sin(angle);
            signal += fit * fit;
            noise += (out[i] - fit) * (out[i] - fit);
        }
    }
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

using Resampler = std::vector<float> (*)(const std::vector<float>&, double);

// Passband ripple (dB, peak to peak up to 0.9 of the lower Nyquist frequency), stopband
// attenuation (dB, the weakest above 1.1 of it: aliases when reducing, images when raising the
// rate) and the SNR of a 1 kHz sine (dB, everything that is not the sine counts as noise), over
// 0.375 s and over 10 ms blocks.
void measureQuality(benchmark::State& state, Resampler resample) {
    const double inputRate = double(state.range(0));
    const double nyquist = std::min(inputRate, kOutputRate) / 2;
    const std::size_t inputs = std::size_t(inputRate / 2);
    double ripple = 0;
    double stopband = 0;
    double snr = 0;
    double localSnr = 0;
    for (auto _ : state) {
        double lowest = 1e9;
        double highest = -1e9;
        for (int step = 0; step < 40; ++step) {
            const double frequency = 50 + (0.9 * nyquist - 50) * step / 39;
            const std::vector<float> out = resample(sine(frequency, inputRate, inputs), inputRate);
            const double gain =
                decibels(levelAt(out, out.size() / 8, out.size() * 7 / 8, frequency, kOutputRate) / 0.5);
            lowest = std::min(lowest, gain);
            highest = std::max(highest, gain);
        }
        ripple = highest - lowest;

        double worst = -1e9;
        for (int step = 0; step < 40; ++step) {
            double frequency;
            double unwanted;
            if (inputRate > kOutputRate) {
                frequency = 1.1 * nyquist + (0.98 * inputRate / 2 - 1.1 * nyquist) * step / 39;
                unwanted = fold(frequency, kOutputRate);
            } else {
                // The first image of the input, inputRate - f, lies above 1.1 of the Nyquist frequency.
                frequency = 50 + (inputRate - 1.1 * nyquist - 50) * step / 39;
                unwanted = fold(inputRate - frequency, kOutputRate);
            }
            const std::vector<float> out = resample(sine(frequency, inputRate, inputs), inputRate);
            worst = std::max(
                worst,
                decibels(levelAt(out, out.size() / 8, out.size() * 7 / 8, unwanted, kOutputRate) / 0.5));
        }
        stopband = -worst;

        const std::vector<float> out = resample(sine(1000, inputRate, inputs), inputRate);
        const std::size_t from = out.size() / 8;
        const std::size_t length = 480 * ((out.size() * 6 / 8) / 480); // whole periods of 1 kHz
        snr = sineToNoise(out, from, length, length);
        localSnr = sineToNoise(out, from, length, 480);
    }
    state.counters["ripple_dB"] = ripple;
    state.counters["stopband_dB"] = stopband;
    state.counters["snr_1k_dB"] = snr;
    state.counters["snr_1k_10ms_dB"] = localSnr;
}

void QualityOurs(benchmark::State& state) {
    measureQuality(state, resampleOurs);
}

void QualitySoxr(benchmark::State& state) {
    measureQuality(state, resampleSoxr);
}

} // namespace

BENCHMARK(SetUpOurs)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(SetUpSoxr)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertOurs)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertSoxr)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(DotProductPlain);
BENCHMARK(DotProductLanes);
BENCHMARK(QualityOurs)->Arg(44100)->Arg(96000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(QualitySoxr)->Arg(44100)->Arg(96000)->Iterations(1)->Unit(benchmark::kMillisecond);

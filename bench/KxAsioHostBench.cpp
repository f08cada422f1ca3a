// The ASIO driver on real time: the test host streams with the floor unit through the whole
// chain (interface library, back-end, USB driver, the unit's USB face) for 30 seconds. Reported:
// the 99th percentile of each switch period's deviation from frames / rate over that period
// (target at most 0.25), the delay from the moment a half's last input frame reaches the shared
// area to the host's switch for it, and the loopback round trip through the unit against
// getLatencies. A second benchmark measures how late the multimedia timer's ticks come.

#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/asio/KxAsioHost.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinMultimediaTimer.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinThread.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kMarkAt = 400;
constexpr std::uint32_t kMark = 0x400000;

double percentile(std::vector<double> values, int p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

// Watches the kernel's write offset in the input rings from a thread of its own and keeps the time
// of every change, with the bytes written since start.
class ArrivalWatch {
public:
    ArrivalWatch(const std::uint8_t* header, std::uint32_t ringSize)
        : m_header(header), m_ringSize(ringSize) {
        m_changes.reserve(200000);
        m_thread = std::thread([this] { run(); });
    }
    ~ArrivalWatch() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Median time between two writes of the kernel, in ms, and the median bytes a write adds.
    double medianStepMs() const {
        std::vector<double> steps;
        for (std::size_t i = 1; i < m_changes.size(); ++i) {
            steps.push_back(static_cast<double>(m_changes[i].time - m_changes[i - 1].time) / 1e6);
        }
        return percentile(steps, 50);
    }
    double stepPercentileMs(int p) const {
        std::vector<double> steps;
        for (std::size_t i = 1; i < m_changes.size(); ++i) {
            steps.push_back(static_cast<double>(m_changes[i].time - m_changes[i - 1].time) / 1e6);
        }
        return percentile(steps, p);
    }
    double medianStepBytes() const {
        std::vector<double> steps;
        for (std::size_t i = 1; i < m_changes.size(); ++i) {
            steps.push_back(static_cast<double>(m_changes[i].total - m_changes[i - 1].total));
        }
        return percentile(steps, 50);
    }
    // Time at which the written bytes first reached `bytes`; 0 when they never did.
    std::uint64_t reached(std::uint64_t bytes) {
        const auto it = std::lower_bound(m_changes.begin(), m_changes.end(), bytes,
                                         [](const Change& c, std::uint64_t b) { return c.total < b; });
        return it == m_changes.end() ? 0 : it->time;
    }

private:
    struct Change {
        std::uint64_t time;
        std::uint64_t total;
    };
    std::uint32_t load() const {
        return __atomic_load_n(
            reinterpret_cast<const std::uint32_t*>(m_header + AsioSharedBufferHeader::kInputWriteOffsetAt),
            __ATOMIC_ACQUIRE);
    }
    void run() {
        // At real-time priority, looking every 20 us, so that a busy machine delays the look little.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        std::uint32_t last = load();
        std::uint64_t total = 0;
        while (!m_stop.load(std::memory_order_relaxed)) {
            const std::uint32_t now = load();
            if (now != last) {
                total += (now + m_ringSize - last) % m_ringSize;
                last = now;
                m_changes.push_back({KxClock::now(), total});
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    const std::uint8_t* m_header;
    std::uint32_t m_ringSize;
    std::vector<Change> m_changes;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

bool install() {
    const std::string root = std::getenv("KX_MACHINE_ROOT");
    const std::string library = root + "/ProgramData/Tarsel/Vaderadado";
    std::filesystem::create_directories(library);
    std::filesystem::copy_file(KX_LIBRARY_MODULE, library + "/Rovuvivero64.so");
    const std::string system = root + "/Windows/System32";
    std::filesystem::copy_file(KX_ASIO_MODULE, system + "/KxRivoQs2Asio_ZeVadezideru_x64.so");
    HMODULE module = LoadLibraryW(WinPathFromHost(system + "/KxRivoQs2Asio_ZeVadezideru_x64.dll").c_str());
    if (module == nullptr) {
        return false;
    }
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    const bool registered = registerServer != nullptr && registerServer() == S_OK;
    FreeLibrary(module);
    return registered;
}

void BM_AsioHostStream(benchmark::State& state) {
    const auto frames = static_cast<std::int32_t>(state.range(0));
    const std::uint64_t switches = 30ull * 48000 / static_cast<std::uint64_t>(frames);
    double p99 = 0;
    double delayMedian = 0;
    double delayP99 = 0;
    double delayMax = 0;
    std::size_t matched = 0;
    std::size_t counted = 0;
    double shortIntervals = 0;
    double longIntervals = 0;
    double writeStepMs = 0;
    double designBound = 0;
    double writeStepP99 = 0;
    double writeStepMax = 0;
    double writeStepFrames = 0;
    double loopback = -1;
    std::int32_t inLatency = 0;
    std::int32_t outLatency = 0;
    for (auto _ : state) {
        KxDriverTransportMachine machine({}, true, true);
        if (machine.id() == 0 || !install()) {
            state.SkipWithError("the machine did not start");
            return;
        }
        machine.face()->setLoopback(true, 0);
        std::vector<std::uint64_t> times;
        times.reserve(switches + 16);
        KxAsioHost host;
        if (!host.open()) {
            state.SkipWithError(host.lastError().c_str());
            return;
        }
        KxAsioHost::Options options;
        options.inputs = 1;
        options.outputs = 1;
        options.bufferFrames = frames;
        options.writeOutput = [](std::uint64_t k, std::int32_t, void* half, std::int32_t count,
                                 ASIOSampleType) {
            std::memset(half, 0, static_cast<std::size_t>(count) * 3);
            if (k == kMarkAt) {
                KxAsioHost::storeSample(half, 0, ASIOSTInt24LSB, static_cast<std::int32_t>(kMark));
            }
        };
        options.onSwitch = [&times](std::uint64_t) { times.push_back(KxClock::now()); };
        if (host.createBuffers(options) != ASE_OK) {
            state.SkipWithError("the driver refused");
            return;
        }
        // Input 0's half 0 opens the halves region.
        const ASIOBufferInfo& input = host.buffers().front();
        const auto* header =
            static_cast<const std::uint8_t*>(input.buffers[0]) - AsioSharedBufferHeader::kHalvesOffset;
        ArrivalWatch watch(header, 48000 * 3);
        if (host.start() != ASE_OK) {
            state.SkipWithError("the driver refused");
            return;
        }
        host.waitForSwitches(switches, 120000);
        host.stop();
        watch.stop();
        host.driver()->getLatencies(&inLatency, &outLatency);
        host.disposeBuffers();

        const double period = 1e9 * frames / 48000.0;
        std::vector<double> deviations;
        for (std::size_t j = 2; j < times.size(); ++j) {
            deviations.push_back(std::abs(static_cast<double>(times[j] - times[j - 1]) - period));
        }
        p99 = percentile(deviations, 99) / period;
        // Switch j (after start's own) hands the host the input half that completes at j halves.
        std::vector<double> delays;
        for (std::size_t j = 2; j < times.size(); ++j) {
            const std::uint64_t arrived = watch.reached(static_cast<std::uint64_t>(j) * frames * 3);
            // Seen after the switch: the delay was below the watch's 20 us look.
            if (arrived != 0) {
                delays.push_back(arrived <= times[j] ? static_cast<double>(times[j] - arrived) / 1e6 : 0.0);
            }
        }
        delayMedian = percentile(delays, 50);
        delayP99 = percentile(delays, 99);
        delayMax = percentile(delays, 100);
        matched = delays.size();
        writeStepMs = watch.medianStepMs();
        writeStepP99 = watch.stepPercentileMs(99);
        writeStepMax = watch.stepPercentileMs(100);
        writeStepFrames = watch.medianStepBytes() / 3;
        // What the design allows: halves complete only at the kernel's transfers (T ms apart), so
        // switch intervals are whole multiples of T around the period, and the driver's 1 ms timer
        // (half the idle time, clamped to the timer's minimum) moves each switch by up to one tick.
        {
            const double periodMs = period / 1e6;
            const double transferMs = std::round(writeStepMs);
            const double tickMs = 1.0;
            const double shortest = std::floor(periodMs / transferMs) * transferMs - tickMs;
            const double longest = std::ceil(periodMs / transferMs) * transferMs + tickMs;
            designBound = std::max(periodMs - std::max(0.0, shortest), longest - periodMs) / periodMs;
        }
        counted = times.size() > 2 ? times.size() - 2 : 0;
        // The same periods in whole milliseconds: how many switch intervals fall in each.
        for (std::size_t j = 2; j < times.size(); ++j) {
            const double ms = static_cast<double>(times[j] - times[j - 1]) / 1e6;
            shortIntervals += ms < period / 1e6 - 0.5 ? 1 : 0;
            longIntervals += ms > period / 1e6 + 0.5 ? 1 : 0;
        }

        // The mark left in the half of switch kMarkAt; input frame i of the stream came at switch
        // i / frames (start's own half first).
        const std::vector<std::uint8_t> stream = host.inputStream(0);
        for (std::size_t i = 0; i + 2 < stream.size(); i += 3) {
            const std::uint32_t sample = stream[i] | stream[i + 1] << 8 | stream[i + 2] << 16;
            if (sample == kMark) {
                loopback = static_cast<double>(i / 3) - static_cast<double>(kMarkAt * frames);
                break;
            }
        }
        host.close();
    }
    state.counters["p99_deviation_over_period"] = p99;
    state.counters["design_bound_over_period"] = designBound;
    state.counters["arrival_to_switch_median_ms"] = delayMedian;
    state.counters["arrival_to_switch_p99_ms"] = delayP99;
    state.counters["arrival_to_switch_max_ms"] = delayMax;
    state.counters["switches_matched"] = static_cast<double>(matched);
    state.counters["switches"] = static_cast<double>(counted);
    state.counters["kernel_write_step_ms"] = writeStepMs;
    state.counters["kernel_write_step_frames"] = writeStepFrames;
    state.counters["kernel_write_step_p99_ms"] = writeStepP99;
    state.counters["kernel_write_step_max_ms"] = writeStepMax;
    state.counters["intervals_short_by_half_ms"] = shortIntervals;
    state.counters["intervals_long_by_half_ms"] = longIntervals;
    state.counters["loopback_frames"] = loopback;
    state.counters["input_latency_frames"] = inLatency;
    state.counters["output_latency_frames"] = outLatency;
}

// The multimedia timer alone at 1 ms for 5 s: how late each tick comes after its deadline.
void BM_MultimediaTimerLateness(benchmark::State& state) {
    struct Ticks {
        std::vector<std::uint64_t> times;
    } ticks;
    ticks.times.reserve(6000);
    double p50 = 0;
    double p99 = 0;
    double worst = 0;
    for (auto _ : state) {
        ticks.times.clear();
        const std::uint64_t armed = KxClock::now();
        const UINT id = timeSetEvent(
            1, 1,
            [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
                reinterpret_cast<Ticks*>(user)->times.push_back(KxClock::now());
            },
            reinterpret_cast<DWORD_PTR>(&ticks), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
        if (id == 0) {
            state.SkipWithError("no timer");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        timeKillEvent(id);
        std::vector<double> late;
        for (std::size_t i = 0; i < ticks.times.size(); ++i) {
            const std::uint64_t deadline = armed + (i + 1) * 1000000ull;
            late.push_back(ticks.times[i] > deadline ? static_cast<double>(ticks.times[i] - deadline) / 1e6
                                                     : 0.0);
        }
        p50 = percentile(late, 50);
        p99 = percentile(late, 99);
        worst = percentile(late, 100);
    }
    state.counters["late_median_ms"] = p50;
    state.counters["late_p99_ms"] = p99;
    state.counters["late_max_ms"] = worst;
}

BENCHMARK(BM_MultimediaTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsioHostStream)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

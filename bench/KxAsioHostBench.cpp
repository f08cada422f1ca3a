// The ASIO driver on real time: the test host streams with the floor unit through the whole
// chain (interface library, back-end, USB driver, the unit's USB face) for 30 seconds. Reported:
// the 99th percentile of each switch period's deviation from frames / rate over that period
// (target at most 0.25), and the loopback round trip through the unit against getLatencies.

#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/asio/KxAsioHost.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "sim/floorunit/SimFloorUnitUsb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr std::uint64_t kMarkAt = 400;
constexpr std::uint32_t kMark = 0x400000;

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
                auto* bytes = static_cast<std::uint8_t*>(half);
                bytes[0] = kMark & 0xFF;
                bytes[1] = kMark >> 8 & 0xFF;
                bytes[2] = kMark >> 16 & 0xFF;
            }
        };
        options.onSwitch = [&times](std::uint64_t) { times.push_back(KxClock::now()); };
        if (host.createBuffers(options) != ASE_OK || host.start() != ASE_OK) {
            state.SkipWithError("the driver refused");
            return;
        }
        host.waitForSwitches(switches, 120000);
        host.stop();
        host.driver()->getLatencies(&inLatency, &outLatency);
        host.disposeBuffers();

        const double period = 1e9 * frames / 48000.0;
        std::vector<double> deviations;
        for (std::size_t j = 2; j < times.size(); ++j) {
            deviations.push_back(std::abs(static_cast<double>(times[j] - times[j - 1]) - period));
        }
        std::sort(deviations.begin(), deviations.end());
        p99 = deviations.empty() ? 0 : deviations[deviations.size() * 99 / 100] / period;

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
    state.counters["loopback_frames"] = loopback;
    state.counters["input_latency_frames"] = inLatency;
    state.counters["output_latency_frames"] = outLatency;
}

BENCHMARK(BM_AsioHostStream)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

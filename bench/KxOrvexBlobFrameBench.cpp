// A full preset (blocks in every zone, assignments, commands, snapshots) through the whole device
// preset blob: export, import and device-state apply.
#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/tests/KxOrvexDeviceModels.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

struct Device {
    Device() : symbols(KxOrvexDeviceSymbols()), preset(0x210001, 0x03010000) {
        const KxBuffer buffer(kKxOrvexDeviceModels, std::uint32_t(sizeof(kKxOrvexDeviceModels) - 1));
        if (!definitions.loadFromBuffer(buffer)) {
            std::abort();
        }
        KxOrvexSetModelDefinitions(&definitions);
        context.device = 0x210001;
        context.deviceVersion = 0x03010000;
        context.symbols = &symbols;
        KxOrvexBuildFullPreset(preset);
        if (preset.exportDevicePreset(&context, blob) != 0) {
            std::abort();
        }
    }
    ~Device() { KxOrvexSetModelDefinitions(nullptr); }

    KxOrvexTestSymbolTable symbols;
    KxEdLibModelDefs definitions;
    KxOrvexPresetContext context;
    KxOrvexPreset preset;
    KxBuffer blob;
};

void BM_ExportFullPreset(benchmark::State& state) {
    Device device;
    KxBuffer out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(device.preset.exportDevicePreset(&device.context, out));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * device.blob.length());
}
BENCHMARK(BM_ExportFullPreset);

void BM_ImportFullPreset(benchmark::State& state) {
    Device device;
    KxOrvexPreset target(0x210001, 0x03010000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            target.importDevicePreset(&device.context, device.blob.data(), device.blob.length(), true));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * device.blob.length());
}
BENCHMARK(BM_ImportFullPreset);

void BM_ApplyDeviceState(benchmark::State& state) {
    Device device;
    KxOrvexPreset target(device.preset);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            target.applyDeviceState(&device.context, device.blob.data(), device.blob.length(), true));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * device.blob.length());
}
BENCHMARK(BM_ApplyDeviceState);

} // namespace

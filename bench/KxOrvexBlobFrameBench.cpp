// A full preset (blocks in every zone, assignments, commands, snapshots) through the whole device
// preset blob: export, import and device-state apply.
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"
#include "testsupport/presets/KxOrvexModelScope.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// A full preset and its exported blob. Each benchmark builds its own before the timed loop, so
// neither the build nor this first export is measured.
struct Device {
    Device()
        : symbols(KxOrvexDeviceSymbols()), models(kKxOrvexDeviceModels),
          preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion) {
        // A failed set-up ends the process here, so no benchmark runs without the models or a
        // valid blob.
        if (!models.installed()) {
            std::abort();
        }
        // The context names the same device and version as the preset was constructed with.
        context.device = kKxOrvexBlobDevice;
        context.deviceVersion = kKxOrvexBlobDeviceVersion;
        context.symbols = &symbols;
        KxOrvexBuildFullPreset(preset);
        // Zero means success. The blob is the input of the import and apply benchmarks, and its
        // length is the byte count for all three.
        if (preset.exportDevicePreset(&context, blob) != 0) {
            std::abort();
        }
    }
    KxOrvexTestSymbolTable symbols;
    KxOrvexModelScope models;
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
    // One target serves all iterations: the first import fills a new preset, later ones replace
    // content already imported.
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
    // Starts as a copy of the full preset, so even the first apply meets a filled target.
    KxOrvexPreset target(device.preset);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            target.applyDeviceState(&device.context, device.blob.data(), device.blob.length(), true));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * device.blob.length());
}
BENCHMARK(BM_ApplyDeviceState);

} // namespace

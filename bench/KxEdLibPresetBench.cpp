// Saving and loading a large preset file, and the compressed envelope of the same payload.
#include "edlib/KxEdLibDataFile.h"
#include "edlib/KxEdLibPresetV5.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Fills in what the base class leaves to a concrete preset. Every device and version is accepted,
// so these checks do not turn down the device id that fillLarge sets, and the operations tied to a
// device just return -3.
class BenchPreset : public KxEdLibPresetV5 {
public:
    BenchPreset() : KxEdLibPresetV5(6) {}
    // Returns a new heap copy, which the caller has to delete.
    KxEdLibPresetV5* clone() const override { return new BenchPreset(*this); }
    KxErr reservedOperation(std::int32_t, const KxVariant&, std::uint32_t) override { return -3; }
    bool isDeviceSupported(std::uint32_t) const override { return true; }
    bool isDeviceVersionSupported(std::uint32_t) const override { return true; }
    KxErr exportDevicePreset(const KxOrvexPresetContext*, KxBuffer&) override { return -3; }
    KxErr importDevicePreset(const KxOrvexPresetContext*, const void*, std::uint32_t, bool) override {
        return -3;
    }
};

// Two DSPs of 40 blocks with 24 parameters each, eight snapshots holding controller values under
// dotted keys, a global group and file metadata.
void fillLarge(KxEdLibPresetV5& preset) {
    preset.setDevice(0x10001, 3);
    preset.setMetaValue(KxVariant(2), KxVariant("name"), KxVariant("Large preset"));
    for (int p = 0; p < 20; ++p) {
        KxString key;
        key.format("@global%02d", p);
        // Index -1 is used for groups that belong to neither DSP, here the globals and below the
        // snapshots.
        preset.setParamValue(-1, KxVariant("global"), KxVariant(key), KxVariant(static_cast<float>(p) * 0.5f),
                             true);
    }
    for (int dsp = 0; dsp < 2; ++dsp) {
        for (int g = 0; g < 40; ++g) {
            KxString group;
            group.format("block%02d", g);
            preset.setParamValue(dsp, KxVariant(group), KxVariant("@model"), KxVariant("ModelName"), true);
            // Every third block is switched off, 14 of the 40 on each DSP, so both values occur in
            // the file.
            preset.setParamValue(dsp, KxVariant(group), KxVariant("@enabled"), KxVariant(g % 3 != 0), true);
            for (int p = 0; p < 22; ++p) {
                KxString key;
                key.format("param%02d", p);
                // Values differ between blocks and parameters: parameter 10 of block 5 gets 1.25 +
                // 5 = 6.25. Steps of an eighth are exact in a float.
                preset.setParamValue(dsp, KxVariant(group), KxVariant(key),
                                     KxVariant(static_cast<float>(p) * 0.125f + static_cast<float>(g)), true);
            }
        }
    }
    for (int s = 0; s < 8; ++s) {
        KxString snapshot;
        snapshot.format("snapshot%d", s);
        preset.setParamValue(-1, KxVariant(snapshot), KxVariant("@name"), KxVariant("SNAPSHOT"), true);
        for (int c = 0; c < 32; ++c) {
            KxString key;
            // The key names a block and parameter that the loops above have filled: c = 31 gives
            // controllers.dsp1.block31.param09.value. The block number follows c, so the 32 keys
            // of a snapshot are all different.
            key.format("controllers.dsp%d.block%02d.param%02d.value", c % 2, c, c % 22);
            preset.setParamValue(-1, KxVariant(snapshot), KxVariant(key), KxVariant(static_cast<float>(c)),
                                 true);
        }
    }
}

// Built once, on the first call, and then shared by both load benchmarks. A failed save aborts the
// program, because timings for loading an incomplete file would mean nothing.
const KxBuffer& largeFile() {
    static const KxBuffer file = [] {
        BenchPreset preset;
        fillLarge(preset);
        KxBuffer out;
        if (preset.saveToBuffer(out) != 0) {
            std::abort();
        }
        return out;
    }();
    return file;
}

void BM_PresetSave(benchmark::State& state) {
    BenchPreset preset;
    fillLarge(preset);
    KxBuffer out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(preset.saveToBuffer(out));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * out.length());
}
BENCHMARK(BM_PresetSave);

void BM_PresetLoadIntoFresh(benchmark::State& state) {
    // Fetched before the loop, so that building the file on the first call is not timed.
    const KxBuffer& file = largeFile();
    for (auto _ : state) {
        // A new preset for each pass, so its construction and destruction are part of the measured
        // time.
        BenchPreset preset;
        benchmark::DoNotOptimize(preset.loadFromBuffer(file.data(), file.length(), true, false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.length());
}
BENCHMARK(BM_PresetLoadIntoFresh);

// Over a full preset, whose content is kept aside until the load has succeeded.
void BM_PresetLoadOverFull(benchmark::State& state) {
    const KxBuffer& file = largeFile();
    // Filled once and kept: the first pass loads over the filled content, the later ones over what
    // the pass before has loaded.
    BenchPreset preset;
    fillLarge(preset);
    for (auto _ : state) {
        benchmark::DoNotOptimize(preset.loadFromBuffer(file.data(), file.length(), true, false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.length());
}
BENCHMARK(BM_PresetLoadOverFull);

void BM_DataFileCompressedWriteAndRead(benchmark::State& state) {
    BenchPreset preset;
    fillLarge(preset);
    KxVariant tone;
    // The conversion to a variant is done once up front, so the loop times only the envelope and
    // its compression.
    preset.toVariant(tone);
    KxBuffer file;
    for (auto _ : state) {
        // The results are new for each pass, while the file buffer is kept. The read takes the
        // bytes just written, so one iteration is a full write and read.
        KxString schema;
        std::uint32_t version = 0;
        KxVariant data, meta;
        benchmark::DoNotOptimize(
            KxEdLibWriteDataFile(tone, KxVariant(), "KxSetlist", 1, "zlib", nullptr, nullptr, 0, file));
        benchmark::DoNotOptimize(
            KxEdLibReadDataFile(file.data(), file.length(), schema, version, data, meta));
    }
    // A plain value and not a rate: the size of the finished file, to be read beside the time.
    state.counters["file_bytes"] = file.length();
}
BENCHMARK(BM_DataFileCompressedWriteAndRead);

} // namespace

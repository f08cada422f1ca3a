// Variant trees shaped like a preset: a few hundred parameter groups holding a few thousand
// values, built, copied, destroyed and looked up.

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kGroups = 300;
constexpr int kParamsPerGroup = 12;

std::vector<std::string> paramNames() {
    std::vector<std::string> names;
    for (int p = 0; p < kParamsPerGroup; ++p) {
        names.push_back("param" + std::to_string(p));
    }
    return names;
}

// Groups keyed by name, each with a model name, a few structural entries and its parameters,
// some of which are small nested dictionaries (assignments) and arrays.
KxVariant buildPreset() {
    // Kept between calls so that only the first build pays for making the names.
    static const std::vector<std::string> names = paramNames();
    KxVariant preset;
    preset.setToDictionary();
    KxString groupName;
    for (int g = 0; g < kGroups; ++g) {
        // Even groups go to dsp0 and odd ones to dsp1, so g = 7 gives "dsp1.block007";
        // BM_LookupByText formats its keys the same way and would miss if the two differed.
        groupName.format("dsp%d.block%03d", g % 2, g);
        // The non-const lookup adds the missing key and returns its value by reference, to be
        // filled in place; preset gets no other key while the reference is in use.
        KxVariant& group = preset.valueForKey(KxVariant(groupName));
        group.setToDictionary();
        group.valueForKey("@model") = KxVariant("AmpModel01");
        group.valueForKey("@enabled") = KxVariant(true);
        group.valueForKey("@position") = KxVariant(std::uint32_t(g));
        for (int p = 0; p < kParamsPerGroup; ++p) {
            KxVariant& value = group.valueForKey(names[p].c_str());
            // param0 becomes a dictionary, param1 an array of 0, 0.25, 0.5 and 0.75, and the
            // others plain floats of p / 12, so param6 is 0.5.
            if (p == 0) {
                value.setToDictionary();
                value.valueForKey("controller") = KxVariant(std::uint32_t(p));
                value.valueForKey("min") = KxVariant(0.0f);
                value.valueForKey("max") = KxVariant(1.0f);
            } else if (p == 1) {
                value.setToArray();
                for (int i = 0; i < 4; ++i) {
                    value.arrayValue()->append(KxVariant(float(i) * 0.25f));
                }
            } else {
                value = KxVariant(float(p) / float(kParamsPerGroup));
            }
        }
    }
    return preset;
}

void BM_BuildPreset(benchmark::State& state) {
    for (auto _ : state) {
        // The tree goes out of scope at the end of the pass, so its destruction is part of the
        // measured time.
        KxVariant preset = buildPreset();
        benchmark::DoNotOptimize(preset);
    }
}
BENCHMARK(BM_BuildPreset)->Unit(benchmark::kMicrosecond);

void BM_CopyPreset(benchmark::State& state) {
    const KxVariant preset = buildPreset();
    for (auto _ : state) {
        KxVariant copy(preset);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        // Assigning an empty variant drops the tree while the clock is stopped; left to the
        // destructor, the release would be timed with the copy.
        copy = KxVariant();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyPreset)->Unit(benchmark::kMicrosecond);

void BM_DestroyPreset(benchmark::State& state) {
    const KxVariant preset = buildPreset();
    for (auto _ : state) {
        state.PauseTiming();
        KxVariant copy(preset);
        state.ResumeTiming();
        // This assignment is the work being timed: the copy was made with the clock stopped, and
        // the destructor later meets an empty variant.
        copy = KxVariant();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DestroyPreset)->Unit(benchmark::kMicrosecond);

// One parameter read as the controllers do it: group by name, then parameter by text key.
void BM_LookupByText(benchmark::State& state) {
    const KxVariant preset = buildPreset();
    std::vector<std::string> groups;
    KxString name;
    for (int g = 0; g < kGroups; ++g) {
        name.format("dsp%d.block%03d", g % 2, g);
        groups.push_back(name.c_str());
    }
    const std::vector<std::string> names = paramNames();
    std::size_t i = 0;
    for (auto _ : state) {
        // One index drives both lookups: i = 301 reads group 1 and param1. Because 12 divides 300,
        // a group meets the same parameter on every round.
        const KxVariant& group = preset.valueForKey(groups[i % groups.size()].c_str());
        const KxVariant& value = group.valueForKey(names[i % names.size()].c_str());
        benchmark::DoNotOptimize(value.toFloat());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupByText);

// The device services' reply lookups: integer keys in a msgpack-decoded dictionary.
void BM_LookupByInteger(benchmark::State& state) {
    KxVariant reply;
    reply.setToDictionary();
    for (std::uint64_t key = 0; key < 64; ++key) {
        reply.valueForKey(KxVariant(key * 3)) = KxVariant(std::uint32_t(key));
    }
    std::uint32_t key = 0;
    for (auto _ : state) {
        // The cast picks the const lookup, as reply itself is not const. The stored keys run 0, 3
        // and so on to 189, and the modulo brings key 64 back to 0.
        const KxVariant& value = static_cast<const KxVariant&>(reply).valueForKey(key * 3 % 192);
        benchmark::DoNotOptimize(value.toUInt32());
        ++key;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupByInteger);

} // namespace

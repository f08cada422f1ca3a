// The signal-flow, global and cursor sections of a full preset: written from the preset and
// packed, unpacked and read into a new preset, against msgpack-c's own packer and unpacker on the
// same section bytes.
#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "testsupport/presets/KxOrvexModelScope.h"
#include "testsupport/presets/KxOrvexTestSymbolTable.h"

#include <benchmark/benchmark.h>
#include <msgpack.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Model definitions as JSON, which the models member receives when Setup is built. The symbolicID
// values here are the names that Setup passes to initGroupWithModel, so a model renamed here must
// be renamed there and in the symbol table too. The defaults follow valueType: whole numbers for
// 0, fractions for 1 and booleans for 2. QS2_Plexar sets both mono and stereo, and the symbol
// table carries a matching Mono and Stereo entry for it.
const char kModels[] = R"([
 {"symbolicID": "@global_params", "params": [
  {"symbolicID": "@tempo", "valueType": 1, "default": 120.0, "min": 30.0, "max": 240.0},
  {"symbolicID": "@guitarinputZ", "valueType": 0, "default": 3, "min": 0, "max": 7}]},
 {"symbolicID": "QS2_AppDSPFlow1Input", "params": [
  {"symbolicID": "@input", "valueType": 0, "default": 1, "min": 0, "max": 9},
  {"symbolicID": "Gate", "valueType": 2, "default": false},
  {"symbolicID": "Threshold", "valueType": 1, "default": -48.0, "min": -96.0, "max": 0.0}]},
 {"symbolicID": "QS2_AppDSPFlow2Input", "params": [
  {"symbolicID": "@input", "valueType": 0, "default": 0, "min": 0, "max": 9}]},
 {"symbolicID": "QS2_AppDSPFlowOutput", "params": [
  {"symbolicID": "@output", "valueType": 0, "default": 1, "min": 0, "max": 9},
  {"symbolicID": "Level", "valueType": 1, "default": 0.0, "min": -60.0, "max": 12.0}]},
 {"symbolicID": "QS2_AppDSPFlowSplitY", "params": []},
 {"symbolicID": "QS2_AppDSPFlowJoin", "params": []},
 {"symbolicID": "QS2_Plexar", "category": 1, "mono": true, "stereo": true, "params": [
  {"symbolicID": "@enabled", "valueType": 2, "default": true},
  {"symbolicID": "@stereo", "valueType": 2, "default": false},
  {"symbolicID": "Drive", "valueType": 1, "default": 4.0, "min": 0.0, "max": 10.0},
  {"symbolicID": "Bass", "valueType": 1, "default": 5.0, "min": 0.0, "max": 10.0},
  {"symbolicID": "Mid", "valueType": 1, "default": 5.0, "min": 0.0, "max": 10.0},
  {"symbolicID": "Treble", "valueType": 1, "default": 5.0, "min": 0.0, "max": 10.0},
  {"symbolicID": "Presence", "valueType": 1, "default": 5.0, "min": 0.0, "max": 10.0},
  {"symbolicID": "Master", "valueType": 1, "default": 6.0, "min": 0.0, "max": 10.0},
  {"symbolicID": "Sag", "valueType": 0, "default": 3, "min": 0, "max": 10}]},
 {"symbolicID": "QS2_CabBoxy12", "category": 2, "params": [
  {"symbolicID": "@mic", "valueType": 0, "default": 0, "min": 0, "max": 7},
  {"symbolicID": "Distance", "valueType": 1, "default": 1.0, "min": 1.0, "max": 12.0}]}
])";

// The input shared by the four benchmarks: a filled preset, and its four sections already packed.
// Members are constructed in declaration order, so models and symbols exist before the preset and
// outlive it. The context holds a pointer to the symbols member, so an instance has to stay where
// it was built.
struct Setup {
    // The symbol lists repeat the parameter names of kModels without those that start with "@".
    // The amp's seven parameters appear twice, once for each of its Mono and Stereo names.
    Setup()
        : models(kModels),
          symbols({{"QS2_AppDSPFlow1Input", {"Gate", "Threshold"}},
                   {"QS2_AppDSPFlow2Input", {}},
                   {"QS2_AppDSPFlowOutput", {"Level"}},
                   {"QS2_AppDSPFlowSplitY", {}},
                   {"QS2_AppDSPFlowJoin", {}},
                   {"QS2_PlexarMono", {"Drive", "Bass", "Mid", "Treble", "Presence", "Master", "Sag"}},
                   {"QS2_PlexarStereo", {"Drive", "Bass", "Mid", "Treble", "Presence", "Master", "Sag"}},
                   {"QS2_CabBoxy12", {"Distance"}}}),
          preset(0x100, 0x1000000) {
        // Has to be set before writeSections runs below, because the codec is given this context.
        context.symbols = &symbols;
        preset.resetWorkTables();
        // Both DSPs split and joined, eight amps with cabs on each: every block group in use.
        for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
            // The topology belongs to the global group, addressed with -1 in place of a DSP
            // number, so the DSP is chosen by the key: @topology0 for DSP 0 and @topology1 for DSP
            // 1.
            preset.setParamValue(-1, "global", dsp != 0 ? "@topology1" : "@topology0", "SABJ", true);
            preset.initGroupWithModel(dsp, "inputA", "QS2_AppDSPFlow1Input");
            preset.initGroupWithModel(dsp, "inputB", "QS2_AppDSPFlow2Input");
            preset.initGroupWithModel(dsp, "outputA", "QS2_AppDSPFlowOutput");
            preset.initGroupWithModel(dsp, "outputB", "QS2_AppDSPFlowOutput");
            preset.initGroupWithModel(dsp, "split", "QS2_AppDSPFlowSplitY");
            preset.initGroupWithModel(dsp, "join", "QS2_AppDSPFlowJoin");
            // The split at 2 and the join at 6 both lie within the block positions 0 to 7 used
            // below.
            preset.setParamValue(dsp, "split", "@position", 2u, true);
            preset.setParamValue(dsp, "join", "@position", 6u, true);
            // Even blocks go to path 0 with cab0 and odd blocks to path 1 with cab1, each at the
            // position of its own number. For example, block5 gets path 1, position 5 and cab1.
            for (int number = 0; number < 8; ++number) {
                char key[16];
                std::snprintf(key, sizeof key, "block%d", number);
                preset.initGroupWithModel(dsp, key, "QS2_Plexar");
                preset.setParamValue(dsp, key, "@type", 3u, true);
                preset.setParamValue(dsp, key, "@path", std::uint32_t(number % 2), true);
                preset.setParamValue(dsp, key, "@position", std::uint32_t(number), true);
                preset.setParamValue(dsp, key, "@cab", number % 2 != 0 ? "cab1" : "cab0", true);
            }
            preset.initGroupWithModel(dsp, "cab0", "QS2_CabBoxy12");
            preset.initGroupWithModel(dsp, "cab1", "QS2_CabBoxy12");
        }
        // Packs each section once while setting up. The decode benchmark and both msgpack-c
        // benchmarks read these bytes, and total, the sum of the four lengths, is the byte count
        // that all four benchmarks report per iteration.
        for (const KxVariant& section : writeSections(preset)) {
            KxBuffer out;
            KxVariantToMsgPack(section, &out, 0);
            bytes.emplace_back(out.data(), out.data() + out.length());
            total += out.length();
        }
    }

    // Builds the value trees without packing them. The index fixes the meaning: 0 and 1 are the
    // two DSPs, 2 is the global section and 3 the cursor. The decoder reads by the same indices,
    // so a change of order has to be made in both places.
    std::vector<KxVariant> writeSections(KxOrvexPreset& source) {
        std::vector<KxVariant> sections(4);
        KxOrvexBlobCodec codec(source, &context);
        codec.writeDspSection(0, sections[0]);
        codec.writeDspSection(1, sections[1]);
        codec.writeGlobalSection(sections[2]);
        codec.writeCursorSection(sections[3]);
        return sections;
    }

    KxOrvexModelScope models;
    KxOrvexTestSymbolTable symbols;
    KxOrvexPresetContext context;
    KxOrvexPreset preset;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::int64_t total = 0;
};

// Built on the first call and then shared. Each benchmark calls this before its timed loop, so the
// cost of filling the preset is not measured.
Setup& setup() {
    static Setup instance;
    return instance;
}

// Times both steps of encoding: writeSections runs once per iteration to build the four trees,
// then each tree is packed.
void BM_OrvexSectionsEncode(benchmark::State& state) {
    Setup& s = setup();
    KxBuffer out;
    for (auto _ : state) {
        for (const KxVariant& section : s.writeSections(s.preset)) {
            benchmark::DoNotOptimize(KxVariantToMsgPack(section, &out, 0));
        }
    }
    state.SetBytesProcessed(state.iterations() * s.total);
}
BENCHMARK(BM_OrvexSectionsEncode);

// Times unpacking, reading and the making of the target preset, since every iteration starts from
// a new one and nothing read earlier is left in it.
void BM_OrvexSectionsDecode(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        // The same two constructor arguments as the preset that was written, followed by the same
        // resetWorkTables call before any content goes in.
        KxOrvexPreset read(0x100, 0x1000000);
        read.resetWorkTables();
        KxVariant sections[4];
        // All four sections are unpacked into trees before the codec reads the first of them.
        for (int i = 0; i < 4; ++i) {
            KxVariantFromMsgPack(s.bytes[std::size_t(i)].data(), s.bytes[std::size_t(i)].size(), sections[i]);
        }
        KxOrvexBlobCodec codec(read, &s.context);
        codec.readDspSection(0, sections[0]);
        codec.readDspSection(1, sections[1]);
        codec.readGlobalSection(sections[2]);
        benchmark::DoNotOptimize(codec.readCursorSection(sections[3]));
    }
    state.SetBytesProcessed(state.iterations() * s.total);
}
BENCHMARK(BM_OrvexSectionsDecode);

// msgpack-c packing the same sections from its own object trees.
void BM_MsgpackPackSections(benchmark::State& state) {
    // The object trees are unpacked once, before the loop, so only packing is timed. They live in
    // the zone and their strings point into s.bytes, so the zone may be destroyed only after the
    // last pack.
    Setup& s = setup();
    msgpack_zone zone;
    msgpack_zone_init(&zone, 4096);
    std::vector<msgpack_object> objects(s.bytes.size());
    for (std::size_t i = 0; i < s.bytes.size(); ++i) {
        std::size_t offset = 0;
        msgpack_unpack(reinterpret_cast<const char*>(s.bytes[i].data()), s.bytes[i].size(), &offset, &zone,
                       &objects[i]);
    }
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &buffer, msgpack_sbuffer_write);
    for (auto _ : state) {
        for (const msgpack_object& object : objects) {
            // Sets the length back to zero but keeps the allocation. Without it the buffer would
            // grow with every section packed, and the loop would time reallocation as well.
            msgpack_sbuffer_clear(&buffer);
            benchmark::DoNotOptimize(msgpack_pack_object(&pk, object));
        }
    }
    state.SetBytesProcessed(state.iterations() * s.total);
    msgpack_sbuffer_destroy(&buffer);
    msgpack_zone_destroy(&zone);
}
BENCHMARK(BM_MsgpackPackSections);

// Unlike the decode benchmark, this stops at msgpack-c's object tree; no preset is filled from it.
void BM_MsgpackUnpackSections(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        for (const std::vector<std::uint8_t>& section : s.bytes) {
            // A zone for each section, so the time includes its first chunk's allocation and its
            // release. One zone kept for the whole loop would grow with every iteration.
            msgpack_zone zone;
            msgpack_zone_init(&zone, 4096);
            msgpack_object object;
            // msgpack_unpack moves the offset past the object it reads, so it starts at 0 again
            // for every section.
            std::size_t offset = 0;
            benchmark::DoNotOptimize(msgpack_unpack(reinterpret_cast<const char*>(section.data()),
                                                    section.size(), &offset, &zone, &object));
            msgpack_zone_destroy(&zone);
        }
    }
    state.SetBytesProcessed(state.iterations() * s.total);
}
BENCHMARK(BM_MsgpackUnpackSections);

} // namespace

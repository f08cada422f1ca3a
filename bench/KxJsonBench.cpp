// JSON read and write of a preset-sized document: ours against jsoncpp's own reader and writer
// on the same text.
#include "foundation/KxJson.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <string>

namespace {

// Each of the two dictionaries holds 150 blocks of 18 values, 5400 values in all. The parse
// benchmarks use this tree through its text, the write benchmarks directly.
KxVariant presetLikeTree() {
    KxVariant root;
    root.setToDictionary();
    for (int dsp = 0; dsp < 2; ++dsp) {
        KxString dspKey;
        dspKey.format("dsp%d", dsp);
        KxVariant& groups = root.valueForKey(dspKey.c_str());
        groups.setToDictionary();
        for (int g = 0; g < 150; ++g) {
            KxString name;
            name.format("block%03d", g);
            KxVariant& group = groups.valueForKey(name.c_str());
            group.setToDictionary();
            group.valueForKey("@model") = "ModelName";
            group.valueForKey("@enabled") = (g % 3) != 0;
            for (int p = 0; p < 16; ++p) {
                KxString key;
                key.format("param%02d", p);
                // A float holds these multiples of 1/8 exactly: param05 of block003 is 5 * 0.125 +
                // 3 = 3.625.
                group.valueForKey(key.c_str()) = static_cast<float>(p) * 0.125f + static_cast<float>(g);
            }
        }
    }
    return root;
}

const KxBuffer& presetText() {
    // Built on the first call and kept. The parse benchmarks fetch it before their loops, so
    // building and writing the tree is not timed.
    static const KxBuffer text = [] {
        KxBuffer out;
        KxJsonWrite(presetLikeTree(), out);
        return out;
    }();
    return text;
}

void BM_KxJsonParse(benchmark::State& state) {
    const KxBuffer& text = presetText();
    for (auto _ : state) {
        // A new tree for each pass puts its construction and destruction inside the measured time,
        // as with the Json::Value in the jsoncpp loop.
        KxVariant tree;
        benchmark::DoNotOptimize(KxJsonParse(text, tree));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.length());
}
BENCHMARK(BM_KxJsonParse);

void BM_JsoncppParse(benchmark::State& state) {
    const KxBuffer& text = presetText();
    const char* begin = reinterpret_cast<const char*>(text.data());
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    // One reader serves all passes, so creating it is not counted.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        Json::Value root;
        std::string errors;
        benchmark::DoNotOptimize(reader->parse(begin, begin + text.length(), &root, &errors));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.length());
}
BENCHMARK(BM_JsoncppParse);

void BM_KxJsonWrite(benchmark::State& state) {
    KxVariant tree = presetLikeTree();
    for (auto _ : state) {
        // Each pass writes into a new buffer, just as StyledWriter::write returns a new string
        // each time.
        KxBuffer out;
        benchmark::DoNotOptimize(KxJsonWrite(tree, out));
    }
}
BENCHMARK(BM_KxJsonWrite);

void BM_JsoncppStyledWrite(benchmark::State& state) {
    Json::Value root;
    // Converted before the loop, so only the writing from jsoncpp's own tree is timed.
    KxVariantToJson(presetLikeTree(), root);
    Json::StyledWriter writer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(writer.write(root));
    }
}
BENCHMARK(BM_JsoncppStyledWrite);

} // namespace

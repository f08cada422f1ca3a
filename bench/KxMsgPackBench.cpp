// msgpack write and read of a preset-sized variant tree: ours against msgpack-c's own packer and
// unpacker on the same document.
#include "devlib/codec/KxVariantMsgPack.h"

#include <benchmark/benchmark.h>
#include <msgpack.h>

namespace {

// Sections of blocks, each block a model, a name, a switch and its parameters, keyed as the
// device preset blob keys them.
KxVariant presetLikeTree() {
    KxVariant root;
    root.setToDictionary();
    for (int s = 0; s < 8; ++s) {
        KxVariant& section = root.valueForKey(KxVariantMakeKey(s, 100 + s));
        section.setToArray();
        for (int b = 0; b < 24; ++b) {
            KxVariant block;
            block.setToDictionary();
            block.valueForKey(KxVariantMakeKey(0, 1)) = std::uint32_t(0x01000000 + b);
            block.valueForKey(KxVariantMakeKey(1, 2)) = "Block Name";
            block.valueForKey(KxVariantMakeKey(2, 3)) = (b % 3) != 0;
            KxVariant& params = block.valueForKey(KxVariantMakeKey(3, 4));
            params.setToDictionary();
            for (int p = 0; p < 20; ++p) {
                KxVariant& param = params.valueForKey(KxVariantMakeKey(p, 200 + p));
                if (p % 4 == 0) {
                    param = std::int32_t(p * 1000 - b);
                } else {
                    param = static_cast<float>(p) * 0.125f + static_cast<float>(b);
                }
            }
            section.arrayValue()->append(block);
        }
    }
    return root;
}

const KxBuffer& presetBytes() {
    static const KxBuffer bytes = [] {
        KxBuffer out;
        KxVariantToMsgPack(presetLikeTree(), &out, 0);
        return out;
    }();
    return bytes;
}

void BM_KxVariantToMsgPack(benchmark::State& state) {
    const KxVariant tree = presetLikeTree();
    KxBuffer out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(KxVariantToMsgPack(tree, &out, 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * presetBytes().length());
}
BENCHMARK(BM_KxVariantToMsgPack);

void BM_KxVariantToMsgPackFixedWidth(benchmark::State& state) {
    const KxVariant tree = presetLikeTree();
    KxBuffer out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            KxVariantToMsgPack(tree, &out, KxMsgPackFixedWidthValues | KxMsgPackFixedWidthKeys));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * presetBytes().length());
}
BENCHMARK(BM_KxVariantToMsgPackFixedWidth);

// msgpack-c packing the same document from its own object tree into its own buffer.
void BM_MsgpackPackObject(benchmark::State& state) {
    const KxBuffer& bytes = presetBytes();
    msgpack_zone zone;
    msgpack_zone_init(&zone, 4096);
    msgpack_object object;
    std::size_t offset = 0;
    msgpack_unpack(reinterpret_cast<const char*>(bytes.data()), bytes.length(), &offset, &zone, &object);
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &buffer, msgpack_sbuffer_write);
    for (auto _ : state) {
        msgpack_sbuffer_clear(&buffer);
        benchmark::DoNotOptimize(msgpack_pack_object(&pk, object));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.length());
    msgpack_sbuffer_destroy(&buffer);
    msgpack_zone_destroy(&zone);
}
BENCHMARK(BM_MsgpackPackObject);

void BM_KxVariantFromMsgPack(benchmark::State& state) {
    const KxBuffer& bytes = presetBytes();
    for (auto _ : state) {
        KxVariant tree;
        benchmark::DoNotOptimize(KxVariantFromMsgPack(bytes.data(), bytes.length(), tree));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.length());
}
BENCHMARK(BM_KxVariantFromMsgPack);

// msgpack-c unpacking the same bytes into its own object tree, with the codec's zone size.
void BM_MsgpackUnpack(benchmark::State& state) {
    const KxBuffer& bytes = presetBytes();
    for (auto _ : state) {
        msgpack_zone zone;
        msgpack_zone_init(&zone, 4096);
        msgpack_object object;
        std::size_t offset = 0;
        benchmark::DoNotOptimize(msgpack_unpack(reinterpret_cast<const char*>(bytes.data()), bytes.length(),
                                                &offset, &zone, &object));
        msgpack_zone_destroy(&zone);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.length());
}
BENCHMARK(BM_MsgpackUnpack);

} // namespace

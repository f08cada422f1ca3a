// msgpack write and read of a preset-sized variant tree: ours against msgpack-c's own packer and
// unpacker on the same document; and a device transaction's round trip (request out, reply in).
#include "devlib/codec/KxVariantMsgPack.h"

#include <benchmark/benchmark.h>
#include <msgpack.h>

namespace {

// Sections of blocks, each block a model, a name, a switch and its parameters, keyed as the
// device preset blob keys them.
KxVariant presetLikeTree() {
    // The tree comes to 8 sections of 24 blocks with 20 parameters each: 192 blocks and 3840
    // parameters.
    KxVariant root;
    root.setToDictionary();
    for (int s = 0; s < 8; ++s) {
        // The second argument is the id that a reader looks up: what is stored under
        // KxVariantMakeKey(0, 50) in parameterReply is read back with valueForKey(50u). The first
        // counts up from 0 within each dictionary.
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
                // Every fourth parameter is an integer, so a block mixes 5 integers with 15
                // floats. In block 2, parameter 4 is 4 * 1000 - 2 = 3998 and parameter 5 is 5 *
                // 0.125 + 2 = 2.625. Parameter 0 is -b, which brings in negative values too.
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
    // Packed once, with flags 0, on the first call. The unpacking benchmarks read these bytes and
    // the packing ones take their byte count from them.
    static const KxBuffer bytes = [] {
        KxBuffer out;
        KxVariantToMsgPack(presetLikeTree(), &out, 0);
        return out;
    }();
    return bytes;
}

void BM_KxVariantToMsgPack(benchmark::State& state) {
    const KxVariant tree = presetLikeTree();
    // Declared outside the loop, so constructing and destroying the buffer is not part of a pass.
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
    // This counts the length of the flags 0 encoding, not of the fixed-width output, so the rate
    // compares with BM_KxVariantToMsgPack per document.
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
    // Unpacking happens once, before the timing. The object's maps and arrays live in the zone, so
    // the zone has to outlast the packing loop.
    msgpack_unpack(reinterpret_cast<const char*>(bytes.data()), bytes.length(), &offset, &zone, &object);
    msgpack_sbuffer buffer;
    msgpack_sbuffer_init(&buffer);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &buffer, msgpack_sbuffer_write);
    for (auto _ : state) {
        // Sets the size back to zero but keeps the allocation. Without it each pass would append
        // another copy of the document; with it, later passes reuse the memory.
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
        // The tree is built and freed within the pass, which matches the zone being set up and
        // destroyed inside the msgpack-c loop.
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
        // msgpack_unpack starts at this offset and moves it past what it read, so it has to be
        // zero again for each pass; otherwise the second pass would start at the end of the bytes.
        std::size_t offset = 0;
        benchmark::DoNotOptimize(msgpack_unpack(reinterpret_cast<const char*>(bytes.data()), bytes.length(),
                                                &offset, &zone, &object));
        msgpack_zone_destroy(&zone);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.length());
}
BENCHMARK(BM_MsgpackUnpack);

// A parameter read of the editor service: the request names the block, the model slot and the
// parameter; the reply carries the block's model and its parameter entries, each read back by id.
constexpr int kReplyEntries = 16;

// Packs to a map of four entries with ids 24, 26, 28 and 29. BM_MsgpackTransactionRoundTrip writes
// the same four by hand, so a change here needs the same change there.
KxVariant parameterRequest(std::uint32_t block, std::uint16_t parameter) {
    KxVariant request;
    request.setToDictionary();
    request.valueForKey(KxVariantMakeKey(0, 24)) = block;
    request.valueForKey(KxVariantMakeKey(1, 26)) = std::uint8_t(0);
    request.valueForKey(KxVariantMakeKey(2, 28)) = parameter;
    request.valueForKey(KxVariantMakeKey(3, 29)) = true;
    return request;
}

const KxBuffer& parameterReply() {
    // Built once and shared by both round trips. The answer is fixed: it does not depend on the
    // block or parameter that a request names.
    static const KxBuffer bytes = [] {
        KxVariant reply;
        reply.setToDictionary();
        KxVariant& model = reply.valueForKey(KxVariantMakeKey(0, 50));
        model.setToDictionary();
        model.valueForKey(KxVariantMakeKey(0, 5)) = std::uint32_t(0x01000007);
        model.valueForKey(KxVariantMakeKey(1, 26)) = std::uint16_t(12);
        model.valueForKey(KxVariantMakeKey(2, 27)) = std::int32_t(-1);
        KxVariant& entries = reply.valueForKey(KxVariantMakeKey(1, 55));
        entries.setToArray();
        for (int p = 0; p < kReplyEntries; ++p) {
            KxVariant entry;
            entry.setToDictionary();
            entry.valueForKey(KxVariantMakeKey(0, 28)) = std::uint8_t(0);
            entry.valueForKey(KxVariantMakeKey(1, 29)) = std::uint16_t(p);
            // The values run from 0.0625 to 1.0 in exact steps of 1/16, and the 16 of them add up
            // to 8.5.
            entry.valueForKey(KxVariantMakeKey(2, 2)) = 0.0625f * float(p + 1);
            entries.arrayValue()->append(entry);
        }
        KxBuffer out;
        KxVariantToMsgPack(reply, &out, 0);
        return out;
    }();
    return bytes;
}

// As the services do it: request built and packed, reply unpacked and read by plain ids.
void BM_KxDeviceTransactionRoundTrip(benchmark::State& state) {
    const KxBuffer& reply = parameterReply();
    std::uint32_t block = 0;
    for (auto _ : state) {
        KxBuffer request;
        // The counter varies the request from pass to pass: at 25 it names block 0x01000001 and
        // parameter 5. The pairs repeat after 120 passes.
        KxVariantToMsgPack(parameterRequest(0x01000000 + block % 24, std::uint16_t(block % 20)), &request, 0);
        benchmark::DoNotOptimize(request.data());
        KxVariant answer;
        KxVariantFromMsgPack(reply.data(), reply.length(), answer);
        // Reading through a const reference selects the const lookups, not the ones that the
        // building code assigns through.
        const KxVariant& read = answer;
        float sum = float(read.valueForKey(50u).valueForKey(5u).toUInt32());
        const KxVariant& entries = read.valueForKey(55u);
        for (int p = 0; p < entries.count(); ++p) {
            sum += entries.itemAt(p).valueForKey(2u).toFloat();
        }
        // The sum exists to make every read count as used; its value is not checked.
        benchmark::DoNotOptimize(sum);
        ++block;
    }
}
BENCHMARK(BM_KxDeviceTransactionRoundTrip);

// The value under an integer key of a msgpack-c map, by its linear search.
const msgpack_object* mapValue(const msgpack_object& map, std::uint64_t key) {
    // A value that is not a map gives null, the same result as a missing key, so callers need a
    // single test.
    if (map.type != MSGPACK_OBJECT_MAP) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack_object_kv& pair = map.via.map.ptr[i];
        // The type is tested first because via is a union: u64 holds the key only for a
        // non-negative integer. Other kinds of key are passed over, and the first match wins.
        if (pair.key.type == MSGPACK_OBJECT_POSITIVE_INTEGER && pair.key.via.u64 == key) {
            // Points into the map's own storage, so the result is valid only until the zone behind
            // it is destroyed.
            return &pair.val;
        }
    }
    return nullptr;
}

// msgpack-c doing the same: the request packed in key order, the reply unpacked into a zone and
// read by searching its maps.
void BM_MsgpackTransactionRoundTrip(benchmark::State& state) {
    const KxBuffer& reply = parameterReply();
    std::uint32_t block = 0;
    for (auto _ : state) {
        msgpack_sbuffer request;
        msgpack_sbuffer_init(&request);
        msgpack_packer pk;
        msgpack_packer_init(&pk, &request, msgpack_sbuffer_write);
        // Writes only the map header; exactly four key and value pairs must follow. The calls
        // below pick the shortest encoding, so the request is 13 bytes: five for the block id and
        // one for each of the other eight items, header included.
        msgpack_pack_map(&pk, 4);
        msgpack_pack_uint16(&pk, 24);
        msgpack_pack_uint32(&pk, 0x01000000 + block % 24);
        msgpack_pack_uint16(&pk, 26);
        msgpack_pack_uint8(&pk, 0);
        msgpack_pack_uint16(&pk, 28);
        msgpack_pack_uint16(&pk, std::uint16_t(block % 20));
        msgpack_pack_uint16(&pk, 29);
        msgpack_pack_true(&pk);
        benchmark::DoNotOptimize(request.data);
        // Freed in every pass, as the KxBuffer of the other round trip is when it goes out of
        // scope.
        msgpack_sbuffer_destroy(&request);

        msgpack_zone zone;
        msgpack_zone_init(&zone, 4096);
        msgpack_object answer;
        std::size_t offset = 0;
        msgpack_unpack(reinterpret_cast<const char*>(reply.data()), reply.length(), &offset, &zone, &answer);
        float sum = 0;
        if (const msgpack_object* model = mapValue(answer, 50)) {
            if (const msgpack_object* code = mapValue(*model, 5)) {
                sum = float(code->via.u64);
            }
        }
        if (const msgpack_object* entries = mapValue(answer, 55)) {
            // The type test comes first in the condition, so the array's size is never read from a
            // value of another type.
            for (std::uint32_t p = 0; entries->type == MSGPACK_OBJECT_ARRAY && p < entries->via.array.size;
                 ++p) {
                if (const msgpack_object* value = mapValue(entries->via.array.ptr[p], 2)) {
                    // msgpack-c keeps 32-bit and 64-bit floats alike as a double in f64, hence the
                    // cast back to float.
                    sum += float(value->via.f64);
                }
            }
        }
        benchmark::DoNotOptimize(sum);
        // Must come after the last read: model, entries and value all point into memory that the
        // zone owns.
        msgpack_zone_destroy(&zone);
        ++block;
    }
}
BENCHMARK(BM_MsgpackTransactionRoundTrip);

} // namespace

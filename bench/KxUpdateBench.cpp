// The flash-archive reader beside zlib's own uncompress of the same body, and an update of
// 16 MiB into the simulated core beside the same bytes written to a sink in 32 KiB writes.
#include "sim/updatecore/SimUpdateCore.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/engines/KxGenericUpdateEngine.h"
#include "updater/engines/KxUUEUpdateEngine.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

// The size has to stay a multiple of both 4 and kChunkBytes: the update counts it in 4-byte words,
// and the sink loop copies whole chunks, 512 of them here.
constexpr std::uint32_t kImageBytes = 16u << 20;
constexpr std::uint32_t kChunkBytes = 32768;

// Firmware-like bytes: runs of a pattern with noise, which deflate to about half.
const std::vector<std::uint8_t>& imageBytes() {
    // Built on the first call and shared after that, so calling this ahead of a benchmark's loop
    // keeps the generation out of the measured time.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out(kImageBytes);
        std::uint32_t state = 12345;
        for (std::uint32_t i = 0; i < kImageBytes; ++i) {
            state = state * 1103515245u + 12345u;
            // Every fourth byte is the top byte of the generator's state and the three after it
            // are the low eight bits of i / 1024, so i = 5000 is noise and i = 5001 gives 4. The
            // fixed seed yields the same bytes on each run.
            out[i] = (i & 3) == 0 ? std::uint8_t(state >> 24) : std::uint8_t(i >> 10);
        }
        return out;
    }();
    return bytes;
}

const std::vector<std::uint8_t>& flashArchive() {
    static const std::vector<std::uint8_t> archive =
        FwArchiveBuilder::flashArchive(1, 1, {FwSlice{1, 1, imageBytes()}});
    return archive;
}

void BM_ReadFlashArchive(benchmark::State& state) {
    const std::vector<std::uint8_t>& archive = flashArchive();
    KxGenericUpdateEngine engine(1);
    for (auto _ : state) {
        FlashArchiveHeader header{};
        KxArray<DataInfo> descriptors;
        std::uint8_t* image = nullptr;
        std::uint32_t size = 0;
        if (engine.readFlashArchive(archive.data(), std::uint32_t(archive.size()), &header, &descriptors,
                                    &image, &size) != 0) {
            state.SkipWithError("archive not read");
        }
        benchmark::DoNotOptimize(image);
        // The release falls inside the timed pass, whereas the zlib benchmark reuses one output
        // buffer throughout.
        KxGenericUpdateEngine::freeImage(image);
    }
    // Throughput counts the inflated bytes, not the archive's size, which makes the figure
    // comparable with the zlib run.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_ReadFlashArchive)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompressBody(benchmark::State& state) {
    const std::vector<std::uint8_t>& archive = flashArchive();
    // The body follows "FORM" size "KxFF", HEAD, one dinf and the data chunk's header.
    const std::size_t bodyStart = 12 + 60 + 24 + 8;
    // The offset comes to 104 and fits an archive with a single slice; a further dinf would push
    // the body back.
    const std::uint8_t* body = archive.data() + bodyStart;
    const uLong bodySize = uLong(archive.size() - bodyStart);
    std::vector<std::uint8_t> out(kImageBytes);
    for (auto _ : state) {
        // uncompress reads this as the room in out and overwrites it with the inflated size, so it
        // is set again on each pass; the comparison below then catches a body that ends short.
        uLongf length = kImageBytes;
        if (uncompress(out.data(), &length, body, bodySize) != Z_OK || length != kImageBytes) {
            state.SkipWithError("body not inflated");
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_ZlibUncompressBody)->Unit(benchmark::kMillisecond);

// Adapts the engine's function table to the simulated core: the void pointer in each call has to
// be the SimUpdateCore placed beside the table in the IoStream.
struct CoreLink {
    static std::int32_t read(void* core, void* buffer, std::uint32_t length) {
        return static_cast<SimUpdateCore*>(core)->read(buffer, length);
    }
    static std::int32_t write(void* core, const void* buffer, std::uint32_t length) {
        return static_cast<SimUpdateCore*>(core)->write(buffer, length);
    }
    static std::int32_t flush(void* core, std::int32_t) { return static_cast<SimUpdateCore*>(core)->flush(); }
};

const KxUUE::IoStreamFunctions kCoreFunctions = {&CoreLink::read, &CoreLink::write, nullptr,
                                                 &CoreLink::flush};

void BM_UpdateIntoCore(benchmark::State& state) {
    KxUUE::ImageArchive archive;
    auto node = std::make_unique<KxUUE::ImageArchive::Node>();
    auto image = std::make_unique<KxUUE::ImageArchive::Image>();
    image->id = 0;
    image->version = 2;
    image->wordSize = 4;
    image->wordCount = kImageBytes / 4;
    image->data = imageBytes();
    node->images.push_back(std::move(image));
    archive.nodes.push_back(std::move(node));

    SimUpdateCore::Config config;
    SimUpdateCore::Image device;
    device.state = 1;
    device.version = 1;
    device.wordSize = 4;
    config.images = {device};
    // The same limit as the 32768 bytes given to the engine below, here as 8192 words of 4 bytes.
    config.maxChunkSize = kChunkBytes / 4;
    KxUUE::UpdateOptions options{};
    options.allowDowngrade = 1;
    options.maxChunkBytes = kChunkBytes;
    for (auto _ : state) {
        // A new core for each pass starts again from version 1, and the check for exactly one
        // commit relies on that.
        SimUpdateCore core(config);
        const KxUUE::IoStream stream{&kCoreFunctions, &core};
        if (KxUUE::update(archive, &stream, options, nullptr).result != 0 || core.commits().size() != 1 ||
            core.protocolErrors() != 0) {
            state.SkipWithError("update failed");
        }
        benchmark::DoNotOptimize(core.commits().data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_UpdateIntoCore)->Unit(benchmark::kMillisecond);

void BM_SinkWrites(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = imageBytes();
    for (auto _ : state) {
        std::vector<std::uint8_t> sink;
        // Reserving the full size keeps the inserts from reallocating, so the pass measures one
        // allocation and the copies.
        sink.reserve(kImageBytes);
        for (std::uint32_t at = 0; at < kImageBytes; at += kChunkBytes) {
            sink.insert(sink.end(), bytes.data() + at, bytes.data() + at + kChunkBytes);
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_SinkWrites)->Unit(benchmark::kMillisecond);

} // namespace

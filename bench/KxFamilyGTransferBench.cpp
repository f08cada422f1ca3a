// Family G's work per transfer at PPQ 1 (one 1 ms quantum: 8 microframes, 48 frames at 48 kHz):
// ProcessTransfer with the ASIO
// client at 48 kHz (its converters in bypass), at 44.1 kHz (converting), and with the ASIO and
// AVStream clients both running. The real driver runs on the driver bench over the floor unit's
// USB face on virtual time; a family derived from G times each ProcessTransfer call on the
// steady clock, so the time is the transfer's own work, not the bus's or the clock's.
//
// The peer, in the same run: a plain loop doing the same copies on the same 48 frames (the demux
// of 8 channels, 4 pair copies in, the client's 8 ring copies each way, 4 pair copies out, the
// mux), with int scaling where G converts or mixes with gain.
//
// Time: the transfers' own time in each iteration of 100 virtual ms (100 transfers). Counters:
// ns_per_transfer (the mean), period_fraction (of the 1 ms a transfer lasts; target below 0.1),
// microframe_fraction (of one microframe's 125 us, the stricter figure) and
// median_ns_per_transfer (which a transfer held up by another process on the core moves little).

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxFamilyGDevice.h"
#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedLayoutWriter.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvsmSharedBufferReply.h"
#include "vaderadado/common/KxAvstreamBlock.h"
#include "vaderadado/common/KxAvstreamBufferRecord.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr double kTransferNs = 1000000.0;
constexpr double kMicroframeNs = 125000.0;
constexpr ULONG kChannels = 8;
constexpr ULONG kFrames = 48;

class TimedFamilyG : public KxFamilyGDevice {
public:
    static constexpr std::size_t kRecorded = 1 << 16;

    explicit TimedFamilyG(WDFDEVICE device) : KxFamilyGDevice(device), m_each(kRecorded) {}

    void ProcessTransfer(KxTransferSlot* slot, bool error) override {
        const auto begin = std::chrono::steady_clock::now();
        KxFamilyGDevice::ProcessTransfer(slot, error);
        const auto spent = std::chrono::steady_clock::now() - begin;
        const auto ns = static_cast<std::uint64_t>(std::chrono::nanoseconds(spent).count());
        m_ns.fetch_add(ns, std::memory_order_relaxed);
        const std::uint64_t call = m_calls.fetch_add(1, std::memory_order_relaxed);
        if (call < kRecorded) {
            m_each[call].store(static_cast<std::uint32_t>(ns), std::memory_order_relaxed);
        }
    }

    std::uint64_t Ns() const { return m_ns.load(std::memory_order_relaxed); }
    std::uint64_t Calls() const { return m_calls.load(std::memory_order_relaxed); }
    // The median time of the calls first to last (exclusive): a transfer that the machine
    // interrupts counts once, not by how long it was held.
    double MedianNs(std::uint64_t first, std::uint64_t last) const {
        std::vector<std::uint32_t> times;
        for (std::uint64_t call = first; call < last && call < kRecorded; ++call) {
            times.push_back(m_each[call].load(std::memory_order_relaxed));
        }
        if (times.empty()) {
            return 0.0;
        }
        std::nth_element(times.begin(), times.begin() + long(times.size() / 2), times.end());
        return times[times.size() / 2];
    }

private:
    std::atomic<std::uint64_t> m_ns{0};
    std::atomic<std::uint64_t> m_calls{0};
    std::vector<std::atomic<std::uint32_t>> m_each;
};

KxUsbAudioDevice* makeTimedFamilyG(WDFDEVICE device) {
    return new TimedFamilyG(device);
}

enum Clients { kAsio48000, kAsio44100, kAsioAndAvstream };

std::vector<std::uint8_t> message(HANDLE handle, std::uint32_t code,
                                  std::initializer_list<std::uint32_t> words, DWORD replySize, bool* ok) {
    const KxDriverTestBench::Reply reply =
        KxDriverTestBench::control(handle, KX_IOCTL_MESSAGE, kxMessage(code, words), replySize);
    *ok = *ok && reply.ok;
    return reply.data;
}

// ASIO with all 8 inputs and outputs, 64-frame buffers (PPQ 1) at `rate`.
bool startAsio(HANDLE handle, std::uint32_t rate) {
    bool ok = true;
    message(handle, IM_ASIO_SET_FORMAT, {24, rate}, 0, &ok);
    const std::vector<std::uint8_t> reply = message(handle, IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, 24, &ok);
    if (!ok || reply.size() != 24) {
        return false;
    }
    const std::uint64_t address = vaderadadoLoadU64(reply.data() + 16);
    auto* area = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
    std::vector<AsioSharedLayoutWriter::HostBuffer> buffers(2 * kChannels);
    for (std::uint32_t i = 0; i < 2 * kChannels; ++i) {
        buffers[i].isInput = i < kChannels;
        buffers[i].channelNum = i % kChannels;
    }
    AsioSharedLayoutWriter::Format format;
    format.bufferFrames = 64;
    format.sampleRate = rate;
    if (!AsioSharedLayoutWriter::write(area, AsioSharedBufferHeader::kAreaSize, address, buffers, format)) {
        return false;
    }
    message(handle, IM_ASIO_SHARED_BUFFER_READY, {}, 0, &ok);
    message(handle, IM_ASIO_START, {}, 0, &ok);
    return ok;
}

// A stereo AVStream render at 48 kHz, its ring full, from a kernel-side sender.
bool startAvstream(const KxDriverTestBench& bench) {
    auto avsm = [&bench](std::uint32_t code, std::initializer_list<std::uint32_t> words,
                         ULONG outputLength = 0) {
        return bench.internalControl(KX_IOCTL_MESSAGE, kxMessage(code, words), outputLength);
    };
    const auto reply = avsm(AVSM_GET_SHARED_BUFFER, {}, KxAvsmSharedBufferReply::kSize);
    KxAvsmSharedBufferReply block;
    if (reply.status != STATUS_SUCCESS ||
        !KxAvsmSharedBufferReply::read(reply.data.data(), reply.data.size(), block)) {
        return false;
    }
    std::uint8_t* header = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(block.address)) +
                           KxAvstreamBlock::kRenderOffset;
    KxAvstreamRingHeader ring;
    ring.version = KxAvstreamRingHeader::kVersion;
    ring.magic = KxAvstreamRingHeader::kMagic;
    ring.deviceCaptureChannels = kChannels;
    ring.channelCount = 2;
    ring.recordsOffset = KxAvstreamRingHeader::kRecordsOffset;
    ring.recordsEnd = ring.recordsOffset + KxAvstreamBufferRecord::kSize * 2;
    ring.recordAreaOffset = ring.recordsEnd + KxAvstreamRingHeader::kAreaSpan;
    ring.dataOffset = ring.recordAreaOffset + KxAvstreamRingHeader::kAreaSpan;
    ring.dataSize = KxAvstreamRingHeader::kDataSize;
    ring.renderState = KxAvstreamRingHeader::kRenderRun;
    ring.write(header, KxAvstreamRingHeader::kSize);
    for (ULONG i = 0; i < 2; ++i) {
        KxAvstreamBufferRecord record{48000 * 2, 48000 * 3 * 2, ring.dataOffset};
        record.write(header + ring.recordsOffset + i * KxAvstreamBufferRecord::kSize,
                     KxAvstreamBufferRecord::kSize);
    }
    // The whole ring is written: the render always has samples to play.
    vaderadadoStoreU32(header + KxAvstreamRingHeader::kWriteIndexAt, ring.dataSize - 6);
    return avsm(AVSM_SET_FORMAT, {24, 48000, AVSM_AUDIO_RENDER_PIN, 2}).status == STATUS_SUCCESS &&
           avsm(AVSM_SHARED_BUFFER_READY, {AVSM_AUDIO_RENDER_PIN}).status == STATUS_SUCCESS &&
           avsm(AVSM_START, {AVSM_AUDIO_RENDER_PIN}).status == STATUS_SUCCESS;
}

void BM_FamilyGProcessTransfer(benchmark::State& state) {
    const auto clients = static_cast<Clients>(state.range(0));
    auto face = std::make_shared<SimFloorUnitUsb>();
    KxDriverTestBench bench;
    KxDriverTestBench::parameters().assignDword(u"OutputGateCount", 0);
    KxDeviceFactory::setMaker(KxDeviceFamily::G, makeTimedFamilyG);
    if (bench.plug(SimUsbDevice::create(SimFloorUnitUsb::descriptors(0x4241), face)) != STATUS_SUCCESS) {
        state.SkipWithError("the unit did not start");
        return;
    }
    auto* family = static_cast<TimedFamilyG*>(bench.object());
    HANDLE handle = bench.open();
    bool started = startAsio(handle, clients == kAsio44100 ? 44100 : 48000);
    if (started && clients == kAsioAndAvstream) {
        started = startAvstream(bench);
    }
    if (!started || family->GetPacketsPerQuantum() != 1) {
        state.SkipWithError("the clients did not start at PPQ 1");
        CloseHandle(handle);
        return;
    }
    Sleep(20);
    std::uint64_t calls = 0;
    std::uint64_t ns = 0;
    const std::uint64_t firstTimed = family->Calls();
    for (auto _ : state) {
        const std::uint64_t firstCalls = family->Calls();
        const std::uint64_t firstNs = family->Ns();
        // 100 transfers of virtual time.
        Sleep(100);
        const std::uint64_t iterationNs = family->Ns() - firstNs;
        calls += family->Calls() - firstCalls;
        ns += iterationNs;
        // The iteration's time is its transfers' own; ns_per_transfer divides it out.
        state.SetIterationTime(static_cast<double>(iterationNs) / 1e9);
    }
    const double perTransfer = calls == 0 ? 0.0 : static_cast<double>(ns) / static_cast<double>(calls);
    state.counters["ns_per_transfer"] = perTransfer;
    state.counters["period_fraction"] = perTransfer / kTransferNs;
    state.counters["microframe_fraction"] = perTransfer / kMicroframeNs;
    state.counters["median_ns_per_transfer"] = family->MedianNs(firstTimed, family->Calls());
    bool stopped = true;
    message(handle, IM_ASIO_STOP, {}, 0, &stopped);
    if (clients == kAsioAndAvstream) {
        bench.internalControl(KX_IOCTL_MESSAGE, kxMessage(AVSM_STOP, {AVSM_AUDIO_RENDER_PIN}), 0);
    }
    CloseHandle(handle);
    if (face->protocolErrors() != 0 || face->malformedOutPackets() != 0 ||
        bench.usb()->protocolErrors() != 0) {
        state.SkipWithError("the unit counted protocol errors");
    }
    if (family->AsioClient()->SkippedTransfers() != 0) {
        state.SkipWithError("the ASIO client skipped transfers");
    }
}

// The peer's buffers: one transfer's 48 frames IN and OUT, 24-bit channel buffers, the client's
// rings.
struct PeerBuffers {
    std::uint8_t in[kFrames * kChannels * 4] = {};
    std::uint8_t out[kFrames * kChannels * 4] = {};
    std::uint8_t raw[kChannels][kFrames * 3] = {};
    std::uint8_t capture[kChannels][kFrames * 3] = {};
    std::uint8_t render[kChannels][kFrames * 3] = {};
    std::uint8_t mix[kChannels][kFrames * 3] = {};
    std::uint8_t rings[2][kChannels][128 * kFrames * 3] = {};
    ULONG ringAt = 0;
};

std::int32_t load24(const std::uint8_t* at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) << 8) >> 8;
}

void store24(std::uint8_t* at, std::int32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
}

// A pair copied, or scaled sample by sample where G converts.
void pair(const std::uint8_t* from0, const std::uint8_t* from1, std::uint8_t* to0, std::uint8_t* to1,
          bool scale) {
    if (!scale) {
        std::memcpy(to0, from0, kFrames * 3);
        std::memcpy(to1, from1, kFrames * 3);
        return;
    }
    for (ULONG f = 0; f < kFrames; ++f) {
        store24(to0 + 3 * f,
                static_cast<std::int32_t>((static_cast<std::int64_t>(load24(from0 + 3 * f)) * 7) >> 3));
        store24(to1 + 3 * f,
                static_cast<std::int32_t>((static_cast<std::int64_t>(load24(from1 + 3 * f)) * 7) >> 3));
    }
}

void peerClient(PeerBuffers& b, bool scale, std::uint8_t (*to)[kFrames * 3]) {
    for (ULONG p = 0; p < kChannels / 2; ++p) {
        pair(b.raw[2 * p], b.raw[2 * p + 1], b.capture[2 * p], b.capture[2 * p + 1], scale);
    }
    for (ULONG c = 0; c < kChannels; ++c) {
        std::memcpy(b.rings[0][c] + b.ringAt, b.capture[c], kFrames * 3);
        std::memcpy(b.render[c], b.rings[1][c] + b.ringAt, kFrames * 3);
    }
    b.ringAt = (b.ringAt + kFrames * 3) % sizeof(b.rings[0][0]);
    for (ULONG p = 0; p < kChannels / 2; ++p) {
        pair(b.render[2 * p], b.render[2 * p + 1], to[2 * p], to[2 * p + 1], scale);
    }
}

void BM_PlainTransferLoop(benchmark::State& state) {
    const auto clients = static_cast<Clients>(state.range(0));
    auto b = std::make_unique<PeerBuffers>();
    for (std::size_t i = 0; i < sizeof(b->in); ++i) {
        b->in[i] = static_cast<std::uint8_t>(i * 37);
    }
    std::uint8_t second[kChannels][kFrames * 3] = {};
    for (auto _ : state) {
        for (ULONG f = 0; f < kFrames; ++f) {
            for (ULONG c = 0; c < kChannels; ++c) {
                std::memcpy(b->raw[c] + 3 * f, b->in + f * 32 + c * 4 + 1, 3);
            }
        }
        peerClient(*b, clients == kAsio44100, b->mix);
        if (clients == kAsioAndAvstream) {
            peerClient(*b, false, second);
            for (ULONG c = 0; c < kChannels; ++c) {
                for (ULONG f = 0; f < kFrames; ++f) {
                    const std::int64_t sum =
                        load24(b->mix[c] + 3 * f) +
                        ((static_cast<std::int64_t>(load24(second[c] + 3 * f)) * 3) >> 2);
                    store24(b->mix[c] + 3 * f, static_cast<std::int32_t>(sum));
                }
            }
        }
        for (ULONG f = 0; f < kFrames; ++f) {
            for (ULONG c = 0; c < kChannels; ++c) {
                std::uint8_t* to = b->out + f * 32 + c * 4;
                to[0] = 0;
                std::memcpy(to + 1, b->mix[c] + 3 * f, 3);
            }
        }
        benchmark::DoNotOptimize(b->out);
        benchmark::ClobberMemory();
    }
}

// Argument: 0 ASIO at 48 kHz, 1 ASIO at 44.1 kHz, 2 ASIO and AVStream at 48 kHz.
BENCHMARK(BM_FamilyGProcessTransfer)
    ->Arg(kAsio48000)
    ->Arg(kAsio44100)
    ->Arg(kAsioAndAvstream)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainTransferLoop)
    ->Arg(kAsio48000)
    ->Arg(kAsio44100)
    ->Arg(kAsioAndAvstream)
    ->Unit(benchmark::kNanosecond);

} // namespace

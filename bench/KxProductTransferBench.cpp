// The two-channel families' work per transfer at their default packets per quantum (D: 1, one
// 1 ms quantum; E and F: 2, 2 ms): ProcessTransfer with one ASIO client converting
// 44.1 kHz, on the driver bench over each family's own USB face on virtual time. A family derived
// from the real one times each ProcessTransfer call on the steady clock, so the time is the
// transfer's own work, not the bus's or the clock's.
//
// The peer, in the same run: a plain loop doing the same copies on the same frames (the demux of
// 2 channels, the pair scaled in, the client's 2 ring copies each way, the pair scaled out, the
// mux), with int scaling where the family converts.
//
// Counters: ns_per_transfer, period_fraction (of the transfer's period, PPQ times 1 ms; target
// below 0.1), microframe_fraction (of one microframe's 125 us, the stricter figure) and
// transfers_per_virtual_s (which shows the period: 1000 / PPQ).

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxFamilyDDevice.h"
#include "drivers/usb/KxFamilyEDevice.h"
#include "drivers/usb/KxFamilyFDevice.h"
#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "platform/win32/WinSync.h"
#include "sim/products/SimProductDUsb.h"
#include "sim/products/SimProductEUsb.h"
#include "sim/products/SimProductFUsb.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedLayoutWriter.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

// Nanoseconds in one quantum (1 ms) and, below, in one microframe (125 us); the two fractions
// reported at the end divide by these.
constexpr double kQuantumNs = 1000000.0;
constexpr double kMicroframeNs = 125000.0;
constexpr ULONG kChannels = 2;
// Eight microframes of 6 frames make 48 frames per millisecond, which is 48 kHz on the bus side.
constexpr ULONG kFramesPerMicroframe = 6;

// The values double as the benchmark argument: state.range(0) is cast straight back to this type,
// so the order has to match the argument list at the end.
enum Family { kD, kE, kF };

// Running totals that are not cleared between families, so the benchmark works with differences
// between two readings.
struct Timing {
    std::atomic<std::uint64_t> ns{0};
    std::atomic<std::uint64_t> calls{0};
};
Timing& timing() {
    static Timing t;
    return t;
}

// Adds the clock readings around the family's own ProcessTransfer. All instantiations add to the
// one Timing instance, so only one family may be streaming while a measurement runs.
template <typename Base> class Timed : public Base {
public:
    explicit Timed(WDFDEVICE device) : Base(device) {}
    void ProcessTransfer(KxTransferSlot* slot, bool error) override {
        const auto begin = std::chrono::steady_clock::now();
        // The qualified call runs the family's version; an unqualified one would dispatch back to
        // this override without end.
        Base::ProcessTransfer(slot, error);
        const auto spent = std::chrono::steady_clock::now() - begin;
        timing().ns.fetch_add(static_cast<std::uint64_t>(std::chrono::nanoseconds(spent).count()),
                              std::memory_order_relaxed);
        timing().calls.fetch_add(1, std::memory_order_relaxed);
    }
};

// Gives setMaker a plain function for each family, with the type of the device fixed by the
// template argument.
template <typename Base> KxUsbAudioDevice* makeTimed(WDFDEVICE device) {
    return new Timed<Base>(device);
}

// Sends one driver message and returns the reply's data. The flag only ever goes from true to
// false, so a caller sets it to true once, sends several messages and checks it at the end. A
// failure does not stop later messages from being sent.
std::vector<std::uint8_t> message(HANDLE handle, std::uint32_t code,
                                  std::initializer_list<std::uint32_t> words, DWORD replySize, bool* ok) {
    const KxDriverTestBench::Reply reply =
        KxDriverTestBench::control(handle, KX_IOCTL_MESSAGE, kxMessage(code, words), replySize);
    *ok = *ok && reply.ok;
    return reply.data;
}

// ASIO with both inputs and outputs at 44.1 kHz, `frames`-frame buffers.
bool startAsio(HANDLE handle, std::uint32_t frames) {
    bool ok = true;
    message(handle, IM_ASIO_SET_FORMAT, {24, 44100}, 0, &ok);
    // The reply has to be exactly 24 bytes, because the shared area's address is read from its
    // last eight, at offset 16.
    const std::vector<std::uint8_t> reply = message(handle, IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, 24, &ok);
    if (!ok || reply.size() != 24) {
        return false;
    }
    const std::uint64_t address = vaderadadoLoadU64(reply.data() + 16);
    auto* area = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
    // Inputs come first, then outputs, with channel numbers starting again at 0: entries 0 and 1
    // are input channels 0 and 1, entries 2 and 3 are output channels 0 and 1.
    std::vector<AsioSharedLayoutWriter::HostBuffer> buffers(2 * kChannels);
    for (std::uint32_t i = 0; i < 2 * kChannels; ++i) {
        buffers[i].isInput = i < kChannels;
        buffers[i].channelNum = i % kChannels;
    }
    AsioSharedLayoutWriter::Format format;
    format.bufferFrames = frames;
    format.sampleRate = 44100;
    // The layout has to be in the shared area before the ready message announces it, and start
    // follows only after that. The sample rate is the one sent with IM_ASIO_SET_FORMAT.
    if (!AsioSharedLayoutWriter::write(area, AsioSharedBufferHeader::kAreaSize, address, buffers, format)) {
        return false;
    }
    message(handle, IM_ASIO_SHARED_BUFFER_READY, {}, 0, &ok);
    message(handle, IM_ASIO_START, {}, 0, &ok);
    return ok;
}

// Installs the timed maker, plugs the simulated unit in, starts ASIO and then samples the totals
// over fixed stretches of virtual time. The maker has to be in place before the plug, which is
// where the device object gets created.
void BM_ProductProcessTransfer(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    const ULONG ppq = family == kD ? 1 : 2;
    // Both are declared before the bench and so are destroyed after it. The model pointer keeps
    // the unit reachable for the error counts read at the end.
    std::shared_ptr<SimStereoUnitUsb> model;
    std::shared_ptr<SimUsbDevice> usb;
    KxDriverTestBench bench;
    KxDriverTestBench::parameters().assignDword(u"OutputGateCount", 0);
    switch (family) {
    case kD: {
        KxDeviceFactory::setMaker(KxDeviceFamily::D, makeTimed<KxFamilyDDevice>);
        auto unit = std::make_shared<SimProductDUsb>();
        usb = SimUsbDevice::create(SimProductDUsb::descriptors(0x414D), unit);
        model = unit;
        break;
    }
    case kE: {
        KxDeviceFactory::setMaker(KxDeviceFamily::E, makeTimed<KxFamilyEDevice>);
        auto unit = std::make_shared<SimProductEUsb>();
        usb = SimUsbDevice::create(SimProductEUsb::descriptors(), unit);
        model = unit;
        break;
    }
    case kF: {
        KxDeviceFactory::setMaker(KxDeviceFamily::F, makeTimed<KxFamilyFDevice>);
        auto unit = std::make_shared<SimProductFUsb>();
        usb = SimUsbDevice::create(SimProductFUsb::descriptors(0x5061), unit);
        model = unit;
        break;
    }
    }
    if (bench.plug(usb) != STATUS_SUCCESS) {
        state.SkipWithError("the unit did not start");
        return;
    }
    KxUsbAudioDevice* device = bench.object();
    HANDLE handle = bench.open();
    // The device has to report the expected packets per quantum as well, since period_fraction
    // divides by this ppq and would otherwise be scaled wrongly.
    if (!startAsio(handle, KxAsioClient::BufferFramesForPpq(ppq)) || device->GetPacketsPerQuantum() != ppq) {
        state.SkipWithError("the ASIO client did not start at the family's PPQ");
        CloseHandle(handle);
        return;
    }
    // Transfers made during these first 20 ms come before the first reading and stay out of the
    // result.
    Sleep(20);
    std::uint64_t calls = 0;
    std::uint64_t ns = 0;
    for (auto _ : state) {
        // Each iteration covers 100 ms of virtual time, about 100 transfers at PPQ 1 and 50 at PPQ
        // 2. The time reported is the sum spent inside ProcessTransfer, not the length of the
        // sleep.
        const std::uint64_t firstCalls = timing().calls.load();
        const std::uint64_t firstNs = timing().ns.load();
        Sleep(100);
        const std::uint64_t iterationNs = timing().ns.load() - firstNs;
        calls += timing().calls.load() - firstCalls;
        ns += iterationNs;
        state.SetIterationTime(static_cast<double>(iterationNs) / 1e9);
    }
    // Averages over all iterations; with no transfers it gives 0 instead of dividing by zero. At
    // PPQ 2, for example, 50000 ns per transfer is 0.025 of the 2000000 ns period and 0.4 of a
    // microframe.
    const double perTransfer = calls == 0 ? 0.0 : static_cast<double>(ns) / static_cast<double>(calls);
    state.counters["ns_per_transfer"] = perTransfer;
    state.counters["period_fraction"] = perTransfer / (kQuantumNs * ppq);
    state.counters["microframe_fraction"] = perTransfer / kMicroframeNs;
    // Each iteration stands for 0.1 s, so 20 iterations cover 2 s: 1000 transfers in that time
    // give 500 per second, the rate of a 2 ms period.
    state.counters["transfers_per_virtual_s"] =
        static_cast<double>(calls) / (0.1 * static_cast<double>(state.iterations()));
    bool stopped = true;
    message(handle, IM_ASIO_STOP, {}, 0, &stopped);
    CloseHandle(handle);
    // Read after the stream has stopped. Any counted error, on the unit or on the bus, turns the
    // run into a failed one.
    if (model->protocolErrors() != 0 || model->malformedOutPackets() != 0 ||
        bench.usb()->protocolErrors() != 0) {
        state.SkipWithError("the unit counted protocol errors");
    }
    if (device->AsioClient()->SkippedTransfers() != 0) {
        state.SkipWithError("the ASIO client skipped transfers");
    }
    // The factory keeps its makers beyond this run, so all three are put back, whichever family
    // was measured.
    KxDeviceFactory::setMaker(KxDeviceFamily::D, KxDeviceFactory::builtInMaker(KxDeviceFamily::D));
    KxDeviceFactory::setMaker(KxDeviceFamily::E, KxDeviceFactory::builtInMaker(KxDeviceFamily::E));
    KxDeviceFactory::setMaker(KxDeviceFamily::F, KxDeviceFactory::builtInMaker(KxDeviceFamily::F));
}

// Reads a little-endian 24-bit sample. Shifting it to the top of the word and back down copies the
// sign bit: bytes FF FF FF become FFFFFF00 and then -1.
std::int32_t load24(const std::uint8_t* at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) << 8) >> 8;
}

// Keeps the low 24 bits, so only values from -8388608 to 8388607 come back unchanged from load24.
// The 7/8 scaling below cannot leave that range.
void store24(std::uint8_t* at, std::int32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
}

// The same moves on a transfer of the family's frames, with int scaling in place of conversion.
void BM_PlainStereoTransferLoop(benchmark::State& state) {
    const auto family = static_cast<Family>(state.range(0));
    // 48 frames for family D and 96 for E and F. A sample takes 3 bytes on the bus for D and 4 for
    // the others.
    const ULONG frames = kFramesPerMicroframe * 8 * (family == kD ? 1 : 2);
    const ULONG slot = family == kD ? 3 : 4;
    std::vector<std::uint8_t> in(frames * kChannels * slot);
    std::vector<std::uint8_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::uint8_t>(i * 37);
    }
    std::vector<std::uint8_t> raw[kChannels], client[kChannels], ring[2][kChannels], render[kChannels];
    for (ULONG c = 0; c < kChannels; ++c) {
        raw[c].resize(frames * 3);
        client[c].resize(frames * 3);
        render[c].resize(frames * 3);
        // Each ring holds exactly 64 transfers, 9216 bytes per channel for family D. The position
        // therefore reaches the end on a transfer boundary, and no copy has to be split in two.
        ring[0][c].resize(64 * frames * 3);
        ring[1][c].resize(64 * frames * 3);
    }
    std::size_t ringAt = 0;
    for (auto _ : state) {
        for (ULONG f = 0; f < frames; ++f) {
            for (ULONG c = 0; c < kChannels; ++c) {
                // The sample is the last three bytes of its slot. With 4-byte slots, frame 1 of
                // channel 1 is read from (1 * 2 + 1) * 4 + 1 = 13, past the slot's lowest byte.
                std::memcpy(raw[c].data() + 3 * f, in.data() + (f * kChannels + c) * slot + slot - 3, 3);
            }
        }
        for (ULONG c = 0; c < kChannels; ++c) {
            for (ULONG f = 0; f < frames; ++f) {
                // Scales by 7/8 in integers, 800 to 700 for example, with the product held in 64
                // bits.
                store24(client[c].data() + 3 * f,
                        static_cast<std::int32_t>(
                            (static_cast<std::int64_t>(load24(raw[c].data() + 3 * f)) * 7) >> 3));
            }
            // The client buffer serves both directions: its input goes to ring 0 first, and only
            // then is it overwritten with output from ring 1. Swapping the two copies would lose
            // the input.
            std::memcpy(ring[0][c].data() + ringAt, client[c].data(), frames * 3);
            std::memcpy(client[c].data(), ring[1][c].data() + ringAt, frames * 3);
            for (ULONG f = 0; f < frames; ++f) {
                store24(render[c].data() + 3 * f,
                        static_cast<std::int32_t>(
                            (static_cast<std::int64_t>(load24(client[c].data() + 3 * f)) * 7) >> 3));
            }
        }
        ringAt = (ringAt + frames * 3) % ring[0][0].size();
        for (ULONG f = 0; f < frames; ++f) {
            for (ULONG c = 0; c < kChannels; ++c) {
                std::uint8_t* to = out.data() + (f * kChannels + c) * slot;
                // A 4-byte slot gets a zero lowest byte, which puts the sample in the upper three,
                // as the demux expects on input.
                if (slot == 4) {
                    *to++ = 0;
                }
                std::memcpy(to, render[c].data() + 3 * f, 3);
            }
        }
        // Makes the writes to the output buffer count as observed, so the compiler cannot drop the
        // loop's work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// Argument: 0 family D, 1 family E, 2 family F.
BENCHMARK(BM_ProductProcessTransfer)
    ->Arg(kD)
    ->Arg(kE)
    ->Arg(kF)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// One iteration here is one transfer, so its time compares with the ns_per_transfer counter above,
// not with that benchmark's iteration time.
BENCHMARK(BM_PlainStereoTransferLoop)->Arg(kD)->Arg(kE)->Arg(kF)->Unit(benchmark::kNanosecond);

} // namespace

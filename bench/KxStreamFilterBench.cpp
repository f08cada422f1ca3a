// The stream filter driver on real time: the audio graph renders and captures 48 kHz 24-bit
// stereo with the floor unit through the USB driver for 30 seconds, the unit's USB face as the
// peer in the same run. Reported: the render pin's processing time per 10 ms frame against the
// frame (target below 2%), the capture pin's likewise, and the gaps the unit heard on outputs 1-2
// and the graph heard in the capture once each stream was under way (target 0).

#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
#include "drivers/avstream/tests/KxStereoTestSignal.h"
#include "drivers/avstream/tests/KxStreamFilterMachine.h"
#include "platform/ks/Ks.h"
#include "platform/ks/KsFilter.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr ULONG kFrameBytes = 2880;
constexpr ULONG kSamplesPerFrame = kFrameBytes / 6;
constexpr ULONG kFrames = 3000; // 30 s
constexpr ULONG kWindow = 16;

std::uint32_t sample24(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16;
}

// Times a pin's Process routine: the pin is given copies of its descriptor and dispatch whose
// Process calls the driver's and adds the time spent.
struct ProcessTimer {
    KSPIN_DESCRIPTOR_EX descriptor{};
    KSPIN_DISPATCH dispatch{};
    NTSTATUS (*original)(PKSPIN pin) = nullptr;
    std::atomic<std::uint64_t> nanoseconds{0};
    std::atomic<std::uint64_t> calls{0};
};
ProcessTimer g_timers[2];

template <int which> NTSTATUS timedProcess(PKSPIN pin) {
    ProcessTimer& timer = g_timers[which];
    const Clock::time_point start = Clock::now();
    const NTSTATUS status = timer.original(pin);
    timer.nanoseconds += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    ++timer.calls;
    return status;
}

bool timePin(KxAudioGraph::Object& object, int which) {
    IRP irp{};
    irp.StackCount = 1;
    IO_STACK_LOCATION stack{};
    stack.FileObject = object.file();
    irp.Tail.Overlay.CurrentStackLocation = &stack;
    PKSPIN pin = KsGetPinFromIrp(&irp);
    if (pin == nullptr || pin->Descriptor == nullptr || pin->Descriptor->Dispatch == nullptr) {
        return false;
    }
    ProcessTimer& timer = g_timers[which];
    timer.nanoseconds = 0;
    timer.calls = 0;
    timer.descriptor = *pin->Descriptor;
    timer.dispatch = *pin->Descriptor->Dispatch;
    timer.original = timer.dispatch.Process;
    timer.dispatch.Process = which == 0 ? timedProcess<0> : timedProcess<1>;
    timer.descriptor.Dispatch = &timer.dispatch;
    pin->Descriptor = &timer.descriptor;
    return true;
}

void BM_StreamFilterRenderAndCapture30s(benchmark::State& state) {
    for (auto _ : state) {
        KxStreamFilterMachine machine(0x4241, true, false);
        auto face = machine.id() != 0 ? SimMachine::instance().floorUnit(machine.id())->usb() : nullptr;
        PKSDEVICE device = g_kxDeviceTable.slots[0];
        if (!face || device == nullptr) {
            state.SkipWithError("the machine did not start");
            return;
        }
        face->keepOutSamples(true);
        KxAudioGraph graph(device->FunctionalDeviceObject);
        auto renderFilter = graph.openFilter(u"AudioRender");
        auto captureFilter = graph.openFilter(u"GLOBAL");
        if (!renderFilter || !captureFilter) {
            state.SkipWithError("the filters did not open");
            return;
        }
        NTSTATUS status = STATUS_PENDING;
        auto render = graph.createPin(*renderFilter, 0, KxAudioGraph::waveFormat(2, 48000, 24), &status);
        auto capture = graph.createPin(*captureFilter, 0, KxAudioGraph::waveFormat(2, 48000, 24), &status);
        if (!render || !capture || !timePin(*render, 0) || !timePin(*capture, 1)) {
            state.SkipWithError("the pins did not come");
            return;
        }
        if (render->setState(KSSTATE_RUN) != STATUS_SUCCESS ||
            capture->setState(KSSTATE_RUN) != STATUS_SUCCESS) {
            state.SkipWithError("the pins did not run");
            return;
        }
        // Each side keeps the pin's 16 frames on their way, as the audio stack's allocator does;
        // the render side is fed from a thread of its own.
        std::thread feeder([&graph, &render] {
            std::deque<std::shared_ptr<KxAudioGraph::Frame>> played;
            for (ULONG i = 0; i < kFrames; ++i) {
                if (played.size() == kWindow) {
                    played.front()->wait();
                    played.pop_front();
                }
                played.push_back(graph.submitRender(*render, KxStereoSignalFrame(i)));
            }
            while (!played.empty()) {
                played.front()->wait();
                played.pop_front();
            }
        });
        std::deque<std::shared_ptr<KxAudioGraph::Frame>> recorded;
        Bytes captured;
        captured.reserve(static_cast<std::size_t>(kFrames) * kFrameBytes);
        for (ULONG i = 0; i < kWindow; ++i) {
            recorded.push_back(graph.submitCapture(*capture, kFrameBytes));
        }
        for (ULONG collected = 0; collected < kFrames; ++collected) {
            recorded.front()->wait();
            const Bytes& data = recorded.front()->data();
            captured.insert(captured.end(), data.begin(), data.begin() + recorded.front()->header().DataUsed);
            recorded.pop_front();
            recorded.push_back(graph.submitCapture(*capture, kFrameBytes));
        }
        feeder.join();
        render->setState(KSSTATE_STOP);
        capture->setState(KSSTATE_STOP);
        for (const auto& frame : recorded) {
            frame->wait();
        }

        // Gaps once under way: places where a sample on outputs 1-2 does not follow the one
        // before in the graph's signal, and a captured sample that does not follow in the unit's
        // sequence.
        std::uint64_t outGaps = 0;
        std::uint64_t outSamples = 0;
        const std::uint64_t expected = std::uint64_t{kFrames} * kSamplesPerFrame;
        for (std::uint32_t output = 0; output < 2; ++output) {
            const std::vector<std::uint32_t> heard = face->outSamples(output);
            std::size_t first = 0;
            while (first < heard.size() && heard[first] == 0) {
                ++first;
            }
            std::uint64_t here = 0;
            for (std::size_t at = first; at < heard.size() && here < expected; ++at) {
                if (at > first && heard[at - 1] != 0) {
                    const std::uint32_t next = ((heard[at - 1] >> 4) % 0x7FFF + 1) << 4 | (output + 1);
                    outGaps += heard[at] != next ? 1 : 0; // each break once, a silence included
                }
                here += heard[at] != 0 ? 1 : 0;
            }
            outSamples += here;
        }
        std::uint64_t inGaps = 0;
        const std::size_t frames = captured.size() / 6;
        std::size_t first = 0;
        while (first < frames && sample24(&captured[first * 6]) == 0) {
            ++first;
        }
        std::uint64_t position = first < frames ? sample24(&captured[first * 6]) & 0x1FFFFF : 0;
        for (std::size_t f = first + 1; f < frames; ++f) {
            ++position;
            if ((SimFloorUnitUsb::sequenceSample(0, position) & 0xFFFFFF) != sample24(&captured[f * 6])) {
                ++inGaps;
                position = sample24(&captured[f * 6]) & 0x1FFFFF;
            }
        }
        const double renderUs = static_cast<double>(g_timers[0].nanoseconds.load()) / 1e3 / kFrames;
        const double captureUs = static_cast<double>(g_timers[1].nanoseconds.load()) / 1e3 / kFrames;
        state.counters["render_process_us_per_frame"] = renderUs;
        state.counters["render_ratio_of_frame"] = renderUs / 10000.0;
        state.counters["render_process_calls"] = static_cast<double>(g_timers[0].calls.load());
        state.counters["capture_process_us_per_frame"] = captureUs;
        state.counters["capture_ratio_of_frame"] = captureUs / 10000.0;
        state.counters["out_breaks"] = static_cast<double>(outGaps);
        state.counters["out_samples_heard"] = static_cast<double>(outSamples);
        state.counters["capture_breaks"] = static_cast<double>(inGaps);
        state.counters["unit_protocol_errors"] = static_cast<double>(face->protocolErrors());
        render.reset();
        capture.reset();
        renderFilter.reset();
        captureFilter.reset();
        machine.detach();
    }
}
BENCHMARK(BM_StreamFilterRenderAndCapture30s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

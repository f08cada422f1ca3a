// A notice posted by the driver until the back-end's callback reader hands it to the application,
// against a plain KX_IOCTL_GET_APP_CONTEXT round trip on the same kernel path (served on the
// caller's thread): the real interface library and back-end over the driver on the simulated USB
// bus, on the real clock. Each notice is posted once the reader's request is pending again, and
// is timed from the post to the reader's callback; the way back to the poster is not part of it.
// The parked variant lets the reader go to sleep before each notice, against one bare
// condition-variable hand-off to a sleeping thread.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Each iteration's time, and its median and 90th percentile as counters: on a shared machine a
// few preempted iterations move the mean far more than the typical case.
class Latencies {
public:
    void add(benchmark::State& state, std::int64_t ns) {
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
        m_ns.push_back(ns);
    }
    void report(benchmark::State& state) {
        if (m_ns.empty()) {
            return;
        }
        std::sort(m_ns.begin(), m_ns.end());
        state.counters["p50_ns"] = static_cast<double>(m_ns[m_ns.size() / 2]);
        state.counters["p90_ns"] = static_cast<double>(m_ns[m_ns.size() * 9 / 10]);
    }

private:
    std::vector<std::int64_t> m_ns;
};

struct Arrivals {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::int64_t> seenAt{0};
};

void onNotice(void* user, const std::uint8_t*) {
    auto* arrivals = static_cast<Arrivals*>(user);
    arrivals->seenAt.store(nowNs(), std::memory_order_relaxed);
    arrivals->count.fetch_add(1, std::memory_order_release);
}

// One unit on the driver transport, its pipe open through the interface library.
struct Machine {
    Machine() {
        machine.start();
        machine.openPipe(onNotice, &arrivals);
        device = machine.device();
        const auto interfaces = WinDeviceTree::instance().interfaces(kVaderadadoDriverInterfaceClass);
        if (!interfaces.empty()) {
            path = interfaces[0].path;
        }
    }
    ULONG pendingRequests() {
        ULONG pending = 0;
        device->AppContexts().ForEach([&](KxAppContext* context) { pending += context->PendingRequests(); });
        return pending;
    }
    Arrivals arrivals;
    KxDriverTransportMachine machine;
    KxUsbAudioDevice* device = nullptr;
    std::u16string path;
};

void notices(benchmark::State& state, std::chrono::microseconds pause) {
    Machine machine;
    if (machine.device == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    Latencies latencies;
    for (auto _ : state) {
        // Polled gently: the poll takes the locks the reader's request takes on its way in.
        while (machine.pendingRequests() == 0) {
            for (int i = 0; i < 64; ++i) {
                cpuRelax();
            }
        }
        if (pause.count() != 0) {
            std::this_thread::sleep_for(pause);
        }
        const std::uint64_t seen = machine.arrivals.count.load(std::memory_order_acquire);
        const std::int64_t postedAt = nowNs();
        machine.device->NotifyClients(5);
        while (machine.arrivals.count.load(std::memory_order_acquire) == seen) {
        }
        latencies.add(state, machine.arrivals.seenAt.load(std::memory_order_relaxed) - postedAt);
    }
    latencies.report(state);
}

void BM_NoticeToTheBackEndsReader(benchmark::State& state) {
    notices(state, std::chrono::microseconds(0));
}
BENCHMARK(BM_NoticeToTheBackEndsReader)->UseManualTime();

void BM_NoticeToAParkedReader(benchmark::State& state) {
    notices(state, std::chrono::microseconds(500));
}
BENCHMARK(BM_NoticeToAParkedReader)->UseManualTime()->Iterations(2000);

void BM_PlainControlRoundTrip(benchmark::State& state) {
    Machine machine;
    HANDLE handle = CreateFileW(machine.path.c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
    std::uint8_t id[4];
    DWORD bytes = 0;
    Latencies latencies;
    for (auto _ : state) {
        const std::int64_t startedAt = nowNs();
        if (!DeviceIoControl(handle, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, sizeof id, &bytes, nullptr)) {
            state.SkipWithError("the round trip failed");
            break;
        }
        latencies.add(state, nowNs() - startedAt);
        benchmark::DoNotOptimize(id);
    }
    latencies.report(state);
    CloseHandle(handle);
}
BENCHMARK(BM_PlainControlRoundTrip)->UseManualTime();

// The floor of a notice to a sleeping reader: one condition-variable hand-off to a thread that
// sleeps, timed from the notify to the woken thread.
void BM_OneHandOffToASleepingThread(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t posted = 0;
    std::int64_t postedAt = 0;
    bool stop = false;
    std::atomic<std::uint64_t> seen{0};
    std::atomic<std::int64_t> seenAt{0};
    Latencies latencies;
    std::thread reader([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || posted != seen.load(std::memory_order_relaxed); });
            if (stop) {
                return;
            }
            seenAt.store(nowNs(), std::memory_order_relaxed);
            seen.store(posted, std::memory_order_release);
        }
    });
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::int64_t at = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++posted;
            postedAt = nowNs();
            at = postedAt;
        }
        changed.notify_one();
        while (seen.load(std::memory_order_acquire) != posted) {
        }
        latencies.add(state, seenAt.load(std::memory_order_relaxed) - at);
    }
    latencies.report(state);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    reader.join();
}
BENCHMARK(BM_OneHandOffToASleepingThread)->UseManualTime()->Iterations(2000);

} // namespace

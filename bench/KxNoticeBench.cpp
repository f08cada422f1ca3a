// A notice posted by the driver until the back-end's callback reader hands it to the application,
// against a plain KX_IOCTL_GET_APP_CONTEXT round trip on the same kernel path (served on the
// caller's thread) and against two bare thread hand-offs, the floor of any notice: the real
// interface library and back-end over the driver on the simulated USB bus, on the real clock.

#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
};

void onNotice(void* user, const std::uint8_t*) {
    auto* arrivals = static_cast<Arrivals*>(user);
    std::lock_guard<std::mutex> lock(arrivals->mutex);
    ++arrivals->count;
    arrivals->changed.notify_one();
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
    Arrivals arrivals;
    KxDriverTransportMachine machine;
    KxUsbAudioDevice* device = nullptr;
    std::u16string path;
};

void BM_NoticeToTheBackEndsReader(benchmark::State& state) {
    Machine machine;
    if (machine.device == nullptr) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(machine.arrivals.mutex);
        const std::uint64_t seen = machine.arrivals.count;
        lock.unlock();
        machine.device->NotifyClients(5);
        lock.lock();
        machine.arrivals.changed.wait(lock, [&] { return machine.arrivals.count != seen; });
    }
}
BENCHMARK(BM_NoticeToTheBackEndsReader)->UseRealTime();

void BM_PlainControlRoundTrip(benchmark::State& state) {
    Machine machine;
    HANDLE handle = CreateFileW(machine.path.c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
    std::uint8_t id[4];
    DWORD bytes = 0;
    for (auto _ : state) {
        if (!DeviceIoControl(handle, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, sizeof id, &bytes, nullptr)) {
            state.SkipWithError("the round trip failed");
            break;
        }
        benchmark::DoNotOptimize(id);
    }
    CloseHandle(handle);
}
BENCHMARK(BM_PlainControlRoundTrip)->UseRealTime();

// The floor of any notice to another thread and back: two hand-offs through condition variables,
// as the notice makes (driver to reader, reader's callback to the poster).
void BM_TwoThreadHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t posted = 0;
    std::uint64_t seen = 0;
    bool stop = false;
    std::thread reader([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || posted != seen; });
            if (stop) {
                return;
            }
            seen = posted;
            changed.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        ++posted;
        changed.notify_all();
        changed.wait(lock, [&] { return seen == posted; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    reader.join();
}
BENCHMARK(BM_TwoThreadHandOff)->UseRealTime();

} // namespace

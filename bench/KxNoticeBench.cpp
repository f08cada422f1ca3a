// A notice posted by the driver until the back-end's callback reader hands it to the application,
// against a plain KX_IOCTL_GET_APP_CONTEXT round trip on the same handle's kernel path: the real
// interface library and back-end over the driver on the simulated USB bus, on the real clock.

#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "sim/machine/SimMachine.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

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
        path = SimMachine::instance().devices().back().interfacePath;
    }
    Arrivals arrivals;
    KxDriverTransportMachine machine;
    KxUsbAudioDevice* device = nullptr;
    std::u16string path;
};

void BM_NoticeToTheBackEndsReader(benchmark::State& state) {
    Machine machine;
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
        DeviceIoControl(handle, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, sizeof id, &bytes, nullptr);
        benchmark::DoNotOptimize(id);
    }
    CloseHandle(handle);
}
BENCHMARK(BM_PlainControlRoundTrip)->UseRealTime();

} // namespace

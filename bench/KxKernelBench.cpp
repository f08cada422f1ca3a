// A 12-byte control request through the handle, the kernel's provider, the driver's parallel
// queue and back, against the same request to a plain provider; and a completion posted to a
// device's DPC thread against a condition-variable hand-off.

#include "platform/kernel/KxDpcThread.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/kernel/tests/driver/KxTestDriver.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinDeviceFile.h"
#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinDeviceRequest.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinModule.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// The driver is linked into this program. Declaring its entry point here lets
// BM_KernelDriverControl register the address as an export of a module.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

// Needed only to register the interface. addInterface hands back the path to open, so nothing here
// searches by this class.
constexpr GUID kPlainClass = {0x7E0A11C4, 0x2B9F, 0x4C51, {0x8D, 0x06, 0x3F, 0x91, 0xA7, 0x5C, 0x20, 0x1B}};

// Completes the request inside the control call itself, with the input bytes as the output, so the
// plain path involves no queue or second thread of its own.
class EchoFile : public WinDeviceFile {
public:
    void control(const std::shared_ptr<WinDeviceRequest>& request) override {
        request->complete(ERROR_SUCCESS, request->input().data(),
                          static_cast<DWORD>(request->input().size()));
    }
};

class EchoProvider : public WinDeviceProvider {
public:
    // Ignores its arguments and gives each open its own file object, so opens share no state.
    std::shared_ptr<WinDeviceFile> open(const std::u16string&, const std::u16string&, DWORD,
                                        DWORD&) override {
        return std::make_shared<EchoFile>();
    }
};

void roundTrips(benchmark::State& state, HANDLE handle, DWORD code) {
    // Eleven characters and the terminating zero fill the array, so sizeof gives 12.
    char input[12] = "twelve byte";
    char output[12];
    DWORD bytes = 0;
    for (auto _ : state) {
        // With a null last argument the call is synchronous: one pass is one complete request, and
        // a second never overlaps it.
        DeviceIoControl(handle, code, input, sizeof(input), output, sizeof(output), &bytes, nullptr);
        benchmark::DoNotOptimize(output);
    }
}

void BM_PlainProviderControl(benchmark::State& state) {
    DEVINST node =
        WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"ROOT\\KXBENCH\\PLAIN", {}, u"plain");
    std::u16string path =
        WinDeviceTree::instance().addInterface(node, kPlainClass, u"", std::make_shared<EchoProvider>());
    HANDLE handle = CreateFileW(path.c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
    // EchoFile never looks at the control code, so the 1 has no effect on the answer.
    roundTrips(state, handle, 1);
    CloseHandle(handle);
    WinDeviceTree::instance().removeNode(node);
}
BENCHMARK(BM_PlainProviderControl);

void BM_KernelDriverControl(benchmark::State& state) {
    // The module name must match the one listed in deviceSpec.drivers, which is how the device is
    // tied to this entry point.
    HMODULE module =
        WinRegisterModule(u"KxBenchDriver.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
    DEVINST node =
        WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"ROOT\\KXBENCH\\DRIVER", {}, u"driver");
    KxKernelHost::DeviceSpec deviceSpec;
    deviceSpec.devInst = node;
    deviceSpec.drivers = {u"KxBenchDriver.sys"};
    KxKernelHost::DeviceId id = KxKernelHost::addDevice(deviceSpec);
    // Unlike the plain case, the bench adds no interface itself, so it looks the path up by class
    // and node. This has to follow addDevice, and there is no wait between the two.
    auto interfaces = WinDeviceTree::instance().interfaces(kTestDriverInterface, node);
    HANDLE handle = CreateFileW(interfaces.at(0).path.c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
    roundTrips(state, handle, kTestEcho);
    // Teardown reverses the set-up: handle, device, node, and last the module that the device's
    // driver list names.
    CloseHandle(handle);
    KxKernelHost::removeDevice(id, false);
    WinDeviceTree::instance().removeNode(node);
    WinUnregisterModule(module);
}
BENCHMARK(BM_KernelDriverControl);

void BM_DpcThreadHandOff(benchmark::State& state) {
    KxDpcThread dpc;
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    for (auto _ : state) {
        dpc.post([&] {
            // Setting done under the mutex means the waiter either finds it already true or is
            // blocked when the notify arrives, so the wake-up cannot be lost.
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            ran.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        ran.wait(lock, [&] { return done; });
        // Reset while the lock is still held; otherwise the next pass would return from its wait
        // before its own callback had run.
        done = false;
    }
}
BENCHMARK(BM_DpcThreadHandOff);

void BM_ConditionVariableHandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable posted;
    std::condition_variable ran;
    bool work = false;
    bool done = false;
    bool stop = false;
    // The worker holds the mutex except while it waits, so the three flags are only touched under
    // the lock.
    std::thread worker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            posted.wait(lock, [&] { return work || stop; });
            if (stop) {
                return;
            }
            // Cleared so that the worker blocks again until the next pass sets it, and one request
            // yields one done.
            work = false;
            done = true;
            ran.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        work = true;
        // The worker cannot go on at this point, because the mutex is still held; the wait on the
        // next line releases it.
        posted.notify_one();
        ran.wait(lock, [&] { return done; });
        done = false;
    }
    {
        // The inner scope releases the mutex before join. Joining with it held would deadlock,
        // since the worker must retake it to see stop.
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    posted.notify_one();
    worker.join();
}
BENCHMARK(BM_ConditionVariableHandOff);

} // namespace

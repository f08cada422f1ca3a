// 512-byte router packets each way between an application and the floor unit, on the real
// clock: through the real chain (interface library, back-end, kernel stand-in, the driver's
// family G, the simulated USB bus and the unit's face) against the stand-in interface library,
// which hands the same unit's transfers over directly. The unit echoes every OUT transfer as an
// IN transfer; one iteration writes a packet (IM 1155) and reads it back, so its time is the
// round trip of one packet and the items per second are packets each way. As the device
// library's bulk channel does, each path reads when its library reports data (callback type 5),
// and again after 1 ms without a report. Both paths run in the same program.

#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxTestFolder.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <time.h>
#include <vector>

namespace {

constexpr std::uint32_t kPacket = 512;
constexpr std::uint32_t kHeader = 12;

using MessageFunction = VaderadadoResult (*)(void* pipe, const std::uint8_t* request, std::uint8_t* reply,
                                             std::uint32_t replySize, std::uint32_t* bytesReturned);
using RegisterFunction = VaderadadoResult (*)(void* pipe, void (*function)(void*, const std::uint8_t*),
                                              void* user, std::int32_t type, std::uint32_t key);

// The library's data reports.
struct DataReports {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;

    static void report(void* user, const std::uint8_t*) {
        auto* reports = static_cast<DataReports*>(user);
        {
            std::lock_guard<std::mutex> lock(reports->mutex);
            ++reports->count;
        }
        reports->changed.notify_one();
    }
    // Until a report after `seen`, at most 1 ms; the count now.
    std::uint64_t wait(std::uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return count != seen; });
        return count;
    }
};

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<std::uint8_t> header(std::uint32_t size, std::uint32_t flags) {
    std::vector<std::uint8_t> bytes(size);
    vaderadadoStoreU32(bytes.data(), size);
    vaderadadoStoreU32(bytes.data() + 4, IM_KX_BSP_RAW);
    vaderadadoStoreU32(bytes.data() + 8, flags);
    return bytes;
}

// One packet out and, read until it is there, back; false when the transport fails.
bool roundTrip(MessageFunction message, void* pipe, DataReports& reports, std::vector<std::uint8_t>& out,
               std::vector<std::uint8_t>& reply, std::uint32_t sequence) {
    static const std::vector<std::uint8_t> read = header(kHeader, 1);
    vaderadadoStoreU32(out.data() + kHeader, sequence);
    std::uint64_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        seen = reports.count;
    }
    if (message(pipe, out.data(), nullptr, 0, nullptr) != VADERADADO_OK) {
        return false;
    }
    for (;;) {
        seen = reports.wait(seen);
        std::uint32_t bytes = 0;
        if (message(pipe, read.data(), reply.data(), static_cast<std::uint32_t>(reply.size()), &bytes) !=
            VADERADADO_OK) {
            return false;
        }
        if (bytes == kHeader + kPacket) {
            return vaderadadoLoadU32(reply.data() + kHeader) == sequence;
        }
    }
}

void runPackets(benchmark::State& state, MessageFunction message, RegisterFunction registerCallback,
                void* pipe) {
    DataReports reports;
    if (registerCallback(pipe, &DataReports::report, &reports, IM_CALLBACK_KXTSL, 0) != VADERADADO_OK) {
        state.SkipWithError("no data reports");
        return;
    }
    std::vector<std::uint8_t> out = header(kHeader + kPacket, 0);
    for (std::uint32_t i = 4; i < kPacket; ++i) {
        out[kHeader + i] = static_cast<std::uint8_t>(i);
    }
    std::vector<std::uint8_t> reply(kHeader + kPacket);
    std::uint32_t sequence = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        if (!roundTrip(message, pipe, reports, out, reply, ++sequence)) {
            state.SkipWithError("the packet did not come back");
            break;
        }
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    registerCallback(pipe, nullptr, &reports, IM_CALLBACK_KXTSL, 0);
    // Every thread's processor time per round trip: what the path costs apart from the wait for
    // a processor on a loaded machine.
    state.counters["cpu_us_per_trip"] =
        state.iterations() == 0 ? 0.0 : cpu * 1e6 / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kPacket * 2);
}

void BM_BusPacketsThroughTheDriverChain(benchmark::State& state) {
    KxDriverTransportMachine machine({}, false, true);
    if (machine.id() == 0 || !machine.start() ||
        machine.openPipe([](void*, const std::uint8_t*) {}, nullptr) != VADERADADO_OK) {
        state.SkipWithError("the driver chain did not start");
        return;
    }
    SimMachine::instance().floorUnit(machine.id())->setTransferEcho(true);
    runPackets(state, reinterpret_cast<MessageFunction>(machine.api().message),
               reinterpret_cast<RegisterFunction>(machine.api().registerCallback), machine.pipe());
    const std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().floorUnit(machine.id());
    if (unit->usb()->protocolErrors() != 0) {
        state.SkipWithError("the unit counted protocol errors");
    }
    machine.stop();
}

void BM_BusPacketsThroughTheStandInLibrary(benchmark::State& state) {
    KxTestFolder folder;
    ::setenv("KX_MACHINE_ROOT", folder.host().c_str(), 1);
    const std::string module = folder.host("Vaderadado.so");
    std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, module);
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.serial = "SIM1";
    const int id = SimMachine::instance().attach(deviceSpec);
    HMODULE library = LoadLibraryW(WinUtf8ToUtf16(module).c_str());
    auto init = reinterpret_cast<VaderadadoResult (*)()>(GetProcAddress(library, "VaderadadoInit"));
    auto cleanup = reinterpret_cast<VaderadadoResult (*)()>(GetProcAddress(library, "VaderadadoCleanup"));
    auto count = reinterpret_cast<VaderadadoResult (*)(std::uint32_t*, std::uint32_t*)>(
        GetProcAddress(library, "VaderadadoGetDescriptorCount"));
    auto open = reinterpret_cast<VaderadadoResult (*)(std::uint32_t, void**)>(
        GetProcAddress(library, "VaderadadoOpenPipe"));
    auto close =
        reinterpret_cast<VaderadadoResult (*)(void*)>(GetProcAddress(library, "VaderadadoClosePipe"));
    auto message = reinterpret_cast<MessageFunction>(GetProcAddress(library, "VaderadadoMessage"));
    auto registerCallback =
        reinterpret_cast<RegisterFunction>(GetProcAddress(library, "VaderadadoRegisterCallback"));
    void* pipe = nullptr;
    std::uint32_t devices = 0;
    std::uint32_t size = 0;
    if (id == 0 || init == nullptr || message == nullptr || registerCallback == nullptr ||
        init() != VADERADADO_OK || count(&devices, &size) != VADERADADO_OK || devices != 1 ||
        open(0, &pipe) != VADERADADO_OK) {
        state.SkipWithError("the stand-in library did not start");
    } else {
        SimMachine::instance().floorUnit(id)->setTransferEcho(true);
        runPackets(state, message, registerCallback, pipe);
        close(pipe);
        cleanup();
    }
    if (library != nullptr) {
        FreeLibrary(library);
    }
    SimMachine::instance().detach(id);
    ::unsetenv("KX_MACHINE_ROOT");
}

} // namespace

BENCHMARK(BM_BusPacketsThroughTheStandInLibrary)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BusPacketsThroughTheDriverChain)->UseRealTime()->MinTime(1.0);

// A 256 KiB firmware image into an amp on the real clock, through the driver chain: the
// updater's center and amp class, the control-endpoint engine and the update library in 512-byte
// chunks, each piece a vendor request in an IM_USB_CONTROL_PACKET through the interface library,
// the back-end, family F of the driver and the simulated USB bus to the amp's control face.
// Against it, bare 64-byte host-to-device control packets of the same total over the same chain
// to the same amp, which drops them. Both run in the same program on one amp.
//
// The update is timed from startUpdate to its end notice; the amp's leaving afterwards is
// switched off so that every iteration finds it as before.

#include "devlib/devices/KxDeviceCenter_Win.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"
#include "foundation/KxBuffer.h"
#include "platform/kernel/IoWdm.h"
#include "platform/win32/WinModule.h"
#include "sim/machine/SimMachine.h"
#include "sim/products/SimProductFUsb.h"
#include "testsupport/KxTestFolder.h"
#include "tools/fwarchive/FwArchiveBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

using Lib = KxVaderadadoLibrary;

constexpr std::uint32_t kImageBytes = 256u << 10;
constexpr std::uint32_t kPiece = 64;
constexpr std::uint32_t kFirmware = 0x01050000;

// The amp, which in sink mode takes host-to-device update pieces and drops them.
class SinkingAmp : public SimProductFUsb {
public:
    bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) override {
        if (sink && setup.bRequest == 0x68 && setup.bmRequestType == 0x40) {
            sunk += data.size();
            return true;
        }
        return SimProductFUsb::control(setup, data);
    }
    std::atomic<bool> sink{false};
    std::atomic<std::uint64_t> sunk{0};
};

class Notices : public IKxDeviceLibNotificationDelegate {
public:
    void handleKxDeviceLibNotification(DEVHANDLE, const KxString& name, const KxVariant&, void*) override {
        // Built once: a status comes with every chunk, and the delegate's cost is not the update's.
        static const KxString connect("DeviceConnect");
        static const KxString starting("DeviceUpdateStarting");
        static const KxString status("DeviceUpdateStatus");
        static const KxString finished("DeviceUpdateFinished");
        static const KxString failed("DeviceUpdateFailed");
        static const KxString cancelled("DeviceUpdateCancelled");
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (name == status) {
            // Progress wakes nobody: the waiter only wants the end.
            m_phases.lastStatus = now;
            return;
        }
        if (name == connect) {
            ++m_connects;
        } else if (name == starting) {
            m_phases.started = now;
        } else if (name == finished) {
            m_phases.finished = now;
            ++m_finished;
        } else if (name == failed || name == cancelled) {
            ++m_failed;
        }
        m_changed.notify_all();
    }
    // False after a minute without it.
    bool waitConnect() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_connects > 0; });
    }
    // True when the next end is a finish.
    bool waitEnd(int seen) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_finished + m_failed > seen; });
        return m_finished > 0 && m_failed == 0;
    }
    int ends() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished + m_failed;
    }

    // When the engine started, reported its last progress (the image is in, the session closed
    // next) and the device had let its port go and posted the end.
    struct Phases {
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point lastStatus;
        std::chrono::steady_clock::time_point finished;
    };
    Phases phases() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_phases;
    }

private:
    Phases m_phases;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connects = 0;
    int m_finished = 0;
    int m_failed = 0;
};

bool acceptEveryDevice(const KxVariant&) {
    return true;
}

class Rig {
public:
    static Rig& instance() {
        static Rig rig;
        return rig;
    }
    bool ready() const { return m_ready; }
    KxDeviceCenter_Win* center() { return m_center; }
    Notices& notices() { return m_notices; }
    DEVHANDLE handle() const { return m_handle; }
    const std::vector<std::uint8_t>& archive() const { return m_archive; }
    SinkingAmp& amp() { return *m_amp; }

private:
    Rig() {
        ::setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
        const std::string library = m_folder.host("ProgramData/Tarsel/Vaderadado");
        const std::string system = m_folder.host("Windows/System32");
        std::filesystem::create_directories(library);
        std::filesystem::create_directories(system);
        std::filesystem::copy_file(KX_LIBRARY_MODULE, library + "/Vaderadado.so");
        std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
        std::ofstream(system + "/kxconfig.xml")
            << "<kxconfig><device ProductId=\"0x5062\" library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>";
        m_driver = WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
        SimMachine::DeviceSpec deviceSpec;
        deviceSpec.kind = SimMachine::Kind::Amp;
        deviceSpec.productId = 0x5062;
        deviceSpec.serial = "BENCH1";
        deviceSpec.firmware = kFirmware;
        deviceSpec.transport = SimMachine::Transport::Driver;
        deviceSpec.usbModel = m_amp;
        SimMachine::instance().attach(deviceSpec);
        // The amp stays: every iteration updates it as it was.
        m_amp->controlFace()->setLeaveHandler([](bool, std::uint32_t) {});
        m_center = KxDeviceCenter_Win::getInstance();
        m_center->setNotificationDelegate(&m_notices, nullptr);
        if (m_center->initialize(0, acceptEveryDevice) != 0 || !m_notices.waitConnect()) {
            return;
        }
        KxArray<unsigned> handles;
        m_center->getConnectedDevices(handles);
        if (handles.count() != 1) {
            return;
        }
        m_handle = handles.at(0);
        FwImage image;
        image.id = 0;
        image.version = 0x01060000;
        image.wordSize = 4;
        image.words.resize(kImageBytes / 4);
        for (std::uint32_t i = 0; i < image.words.size(); ++i) {
            image.words[i] = i * 2654435761u;
        }
        image.words[0] = 0x01060000;
        const std::vector<std::uint8_t> inner = FwArchiveBuilder::imageArchive({FwNode{0, 0, {image}}});
        m_archive = FwArchiveBuilder::flashArchive(0x200003, 1, {FwSlice{1, 1, inner}});
        m_ready = true;
    }
    ~Rig() { shutdown(); }

public:
    // Before the program's exit: the driver's teardown needs the kernel stand-in's per-thread
    // state, which the main thread gives up before static objects go.
    void shutdown() {
        if (m_center != nullptr) {
            m_center->setNotificationDelegate(nullptr, nullptr);
            m_center->shutdown();
            KxDeviceCenter_Win::releaseInstance(m_center);
            m_center = nullptr;
        }
        SimMachine::instance().detachAll();
        if (m_driver != nullptr) {
            WinUnregisterModule(m_driver);
            m_driver = nullptr;
        }
    }

private:
    KxTestFolder m_folder;
    HMODULE m_driver = nullptr;
    std::shared_ptr<SinkingAmp> m_amp = std::make_shared<SinkingAmp>();
    KxDeviceCenter_Win* m_center = nullptr;
    Notices m_notices;
    DEVHANDLE m_handle = 0;
    std::vector<std::uint8_t> m_archive;
    bool m_ready = false;
};

void BM_BareControlPacketsOut(benchmark::State& state) {
    Rig& rig = Rig::instance();
    if (!rig.ready()) {
        state.SkipWithError("the amp was not filed");
        return;
    }
    Lib::Pipe pipe = nullptr;
    if (Lib::failed(Lib::openPipe(0, &pipe))) {
        state.SkipWithError("no pipe");
        return;
    }
    std::uint8_t message[20 + kPiece] = {};
    Lib::writeU32(message, 0, sizeof message);
    Lib::writeU32(message, 4, 519);
    message[12] = 0x40;
    message[13] = 0x68;
    message[18] = kPiece;
    rig.amp().sink = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t sent = 0; sent < kImageBytes; sent += kPiece) {
            std::uint32_t returned = 0;
            if (Lib::failed(Lib::message(pipe, message, nullptr, 0, &returned))) {
                state.SkipWithError("a packet failed");
                break;
            }
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    rig.amp().sink = false;
    Lib::closePipe(pipe);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_BareControlPacketsOut)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FirmwareUpdateThroughTheDriverChain(benchmark::State& state) {
    Rig& rig = Rig::instance();
    if (!rig.ready()) {
        state.SkipWithError("the amp was not filed");
        return;
    }
    const KxBuffer image(rig.archive().data(), static_cast<std::uint32_t>(rig.archive().size()));
    double setup = 0;
    double transfer = 0;
    double ending = 0;
    const std::size_t before = rig.amp().controlFace()->requests().size();
    for (auto _ : state) {
        rig.amp().controlFace()->arrive(kFirmware, false);
        const int ends = rig.notices().ends();
        const auto start = std::chrono::steady_clock::now();
        if (rig.center()->startUpdate(rig.handle(), image, nullptr, nullptr, 0) != 1 ||
            !rig.notices().waitEnd(ends)) {
            state.SkipWithError("the update failed");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const Notices::Phases phases = rig.notices().phases();
        setup += std::chrono::duration<double, std::milli>(phases.started - start).count();
        transfer += std::chrono::duration<double, std::milli>(phases.lastStatus - phases.started).count();
        ending += std::chrono::duration<double, std::milli>(phases.finished - phases.lastStatus).count();
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // The pipe opens before the engine starts and its close before the end notice are fixed
    // costs of an update, not of moving its bytes: beside the whole time, the transfer alone.
    state.counters["setup_ms"] = setup / iterations;
    state.counters["transfer_ms"] = transfer / iterations;
    state.counters["end_ms"] = ending / iterations;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageBytes);
    state.counters["amp_errors"] = rig.amp().controlFace()->protocolErrors();
    const auto requests = rig.amp().controlFace()->requests();
    std::size_t in = 0;
    std::size_t out = 0;
    for (std::size_t i = requests.size() >= before ? before : 0; i < requests.size(); ++i) {
        (requests[i].requestType == 0xC0 ? in : out) += 1;
    }
    state.counters["in_per_update"] = static_cast<double>(in) / iterations;
    state.counters["out_per_update"] = static_cast<double>(out) / iterations;
}
BENCHMARK(BM_FirmwareUpdateThroughTheDriverChain)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Rig::instance().shutdown();
    benchmark::Shutdown();
    return 0;
}

// An 8 MiB firmware image into the floor unit on the real clock, through the whole path: the
// updater's device center and floor-unit class, the update engine and the update library in
// 32768-byte chunks, the bus connection, the bulk channel, the stand-in interface library and
// the simulated unit's update core. Against it, a plain connection write of the same bytes to
// the unit's sink endpoint over the same channel. Both run in the same program on one unit.
//
// Both sides are timed from an open connection: the plain write from its first byte on a port
// opened before the timing, the update from the device's state 3 (the unit reconnected in update
// mode, the exchange done) to its end notice, which takes in the engine's inflating, the update
// session's set-up and every chunk's reply. The reconnection before state 3 (the editor channel's
// stop, a fresh pipe and channel, the port's mode change, the settling delay) is a fixed cost of
// starting an update, not of moving its bytes: it is reported beside as setup_ms, with the time
// from startUpdate on as whole_ms. The unit's leaving and return after each update are not timed.

#include "devlib/bus/BspConnection.h"
#include "devlib/channel/KxBspMsgPort.h"
#include "devlib/devices/KxDeviceCenter_Win.h"
#include "devlib/devices/KxOrvexDevice.h"
#include "foundation/KxBuffer.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxTestFolder.h"
#include "tools/fwarchive/FwArchiveBuilder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kImageBytes = 8u << 20;
constexpr std::uint32_t kChunkBytes = 32768;
constexpr std::uint32_t kFirmware = 0x02810020;

class Notices : public IKxDeviceLibNotificationDelegate {
public:
    void handleKxDeviceLibNotification(DEVHANDLE, const KxString& name, const KxVariant& info,
                                       void*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (name == KxString("DeviceConnect")) {
            ++m_connects;
        } else if (name == KxString("DeviceState")) {
            if (!m_updateModeSeen && info.valueForKey("DeviceState").toInt32() == 3) {
                m_updateModeSeen = true;
                m_updateMode = std::chrono::steady_clock::now();
            }
        } else if (name == KxString("DeviceUpdateStatus")) {
            if (!m_statusSeen) {
                m_statusSeen = true;
                m_firstStatus = std::chrono::steady_clock::now();
            }

        } else if (name == KxString("DeviceUpdateFinished") || name == KxString("DeviceUpdateFailed") ||
                   name == KxString("DeviceUpdateCancelled")) {
            ++m_ends;
            m_lastResult = name == KxString("DeviceUpdateFinished") ? info.toInt32() : -1;
        }
        m_changed.notify_all();
    }
    // Waits until the count of ends (or connects) passes `seen`; false after a minute.
    bool waitEnds(int seen) {
        return waitFor([&] { return m_ends > seen; });
    }
    bool waitConnects(int seen) {
        return waitFor([&] { return m_connects > seen; });
    }
    int ends() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ends;
    }
    int connects() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connects;
    }
    int lastResult() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastResult;
    }
    // The first progress notice of the next update: the unit is in update mode, the transfer
    // begins.
    void resetStatus() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statusSeen = false;
        m_updateModeSeen = false;
    }
    std::chrono::steady_clock::time_point firstStatus() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firstStatus;
    }
    // The device's state 3 of the current update: the unit is in update mode.
    std::chrono::steady_clock::time_point updateMode() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_updateMode;
    }

private:
    template <typename Check> bool waitFor(Check check) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(1), check);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connects = 0;
    int m_ends = 0;
    int m_lastResult = 0;
    bool m_statusSeen = false;
    bool m_updateModeSeen = false;

    std::chrono::steady_clock::time_point m_firstStatus;
    std::chrono::steady_clock::time_point m_updateMode;
};

bool acceptEveryDevice(const KxVariant&) {
    return true;
}

// One machine root, one unit and the updater's center for the whole program.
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

    KxOrvexDevice* device() { return static_cast<KxOrvexDevice*>(m_center->deviceForHandle(m_handle)); }

    std::shared_ptr<SimFloorUnit> unit() {
        const std::vector<SimMachine::Device> devices = SimMachine::instance().devices();
        return devices.empty() ? nullptr : devices.back().unit;
    }

private:
    Rig() {
        ::setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
        const std::string library = m_folder.host("ProgramData/Tarsel/Vaderadado");
        std::filesystem::create_directories(library);
        std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, library + "/Vaderadado.so");
        SimMachine::DeviceSpec deviceSpec;
        deviceSpec.serial = "BENCH1";
        SimMachine::instance().attach(deviceSpec);
        m_center = KxDeviceCenter_Win::getInstance();
        m_center->setNotificationDelegate(&m_notices, nullptr);
        if (m_center->initialize(0, acceptEveryDevice) != 0 || !m_notices.waitConnects(0)) {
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
        image.version = kFirmware;
        image.wordSize = 4;
        image.words.resize(kImageBytes / 4);
        for (std::uint32_t i = 0; i < image.words.size(); ++i) {
            image.words[i] = i * 2654435761u;
        }
        image.words[0] = kFirmware;
        const std::vector<std::uint8_t> inner = FwArchiveBuilder::imageArchive({FwNode{0, 0, {image}}});
        m_archive = FwArchiveBuilder::flashArchive(0x210001, 1, {FwSlice{1, 1, inner}});
        m_ready = true;
    }
    ~Rig() {
        if (m_center != nullptr) {
            m_center->setNotificationDelegate(nullptr, nullptr);
            m_center->shutdown();
            KxDeviceCenter_Win::releaseInstance(m_center);
        }
        SimMachine::instance().detachAll();
    }

    KxTestFolder m_folder;
    KxDeviceCenter_Win* m_center = nullptr;
    Notices m_notices;
    DEVHANDLE m_handle = 0;
    std::vector<std::uint8_t> m_archive;
    bool m_ready = false;
};

// As the plain write, each 32 KB chunk waited for until the unit has read it: the stop-and-wait
// that a protocol with one reply per chunk cannot avoid, without any reply.
void BM_PlainWriteToTheUnitsSinkChunkByChunk(benchmark::State& state) {
    Rig& rig = Rig::instance();
    std::shared_ptr<SimFloorUnit> unit = rig.unit();
    if (!rig.ready() || unit == nullptr) {
        state.SkipWithError("the unit was not found");
        return;
    }
    KxBspMsgPort port(kNoMode, 0, SimFloorUnit::kSinkEndpoint, 4000, 1000);
    if (port.open() != 0 || port.stream() == nullptr) {
        state.SkipWithError("the sink would not open");
        return;
    }
    const std::vector<std::uint8_t> chunk(kChunkBytes, 0x5A);
    for (auto _ : state) {
        for (std::uint32_t sent = 0; sent < kImageBytes; sent += kChunkBytes) {
            const std::uint64_t before = unit->sinkBytes();
            if (port.write(chunk.data(), kChunkBytes) != static_cast<std::int32_t>(kChunkBytes)) {
                state.SkipWithError("the write failed");
                break;
            }
            BspConnection_Flush(port.stream(), false);
            while (unit->sinkBytes() - before < kChunkBytes) {
                std::this_thread::yield();
            }
        }
    }
    port.close();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kImageBytes);
}

void BM_PlainWriteToTheUnitsSink(benchmark::State& state) {
    Rig& rig = Rig::instance();
    std::shared_ptr<SimFloorUnit> unit = rig.unit();
    if (!rig.ready() || unit == nullptr) {
        state.SkipWithError("the unit was not found");
        return;
    }
    KxBspMsgPort port(kNoMode, 0, SimFloorUnit::kSinkEndpoint, 4000, 1000);
    if (port.open() != 0 || port.stream() == nullptr) {
        state.SkipWithError("the sink would not open");
        return;
    }
    const std::vector<std::uint8_t> chunk(kChunkBytes, 0x5A);
    for (auto _ : state) {
        const std::uint64_t before = unit->sinkBytes();
        for (std::uint32_t sent = 0; sent < kImageBytes; sent += kChunkBytes) {
            if (port.write(chunk.data(), kChunkBytes) != static_cast<std::int32_t>(kChunkBytes)) {
                state.SkipWithError("the write failed");
                break;
            }
        }
        // Done when the unit has read the last byte, as the update is done with its last reply.
        BspConnection_Flush(port.stream(), true);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (unit->sinkBytes() - before < kImageBytes && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        if (unit->sinkBytes() - before != kImageBytes) {
            state.SkipWithError("the unit did not take every byte");
        }
    }
    port.close();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kImageBytes);
    if (unit->protocolErrors() != 0) {
        state.SkipWithError("the unit counted protocol errors");
    }
}

void BM_UpdateThroughTheWholePath(benchmark::State& state) {
    Rig& rig = Rig::instance();
    if (!rig.ready()) {
        state.SkipWithError("the unit was not found");
        return;
    }
    const KxBuffer image(rig.archive().data(), static_cast<std::uint32_t>(rig.archive().size()));
    double whole = 0;
    double seconds = 0;
    double transfer = 0;
    for (auto _ : state) {
        rig.notices().resetStatus();
        const int ends = rig.notices().ends();
        const int connects = rig.notices().connects();
        const auto start = std::chrono::steady_clock::now();
        if (rig.center()->startUpdate(rig.handle(), image, nullptr, nullptr, 0) != 1 ||
            !rig.notices().waitEnds(ends)) {
            state.SkipWithError("the update did not end");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        if (rig.notices().updateMode() < start) {
            state.SkipWithError("the device did not enter update mode");
            break;
        }
        const double elapsed = std::chrono::duration<double>(end - rig.notices().updateMode()).count();
        whole += std::chrono::duration<double>(end - start).count();
        transfer += std::chrono::duration<double>(end - rig.notices().firstStatus()).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        if (rig.notices().lastResult() != 0) {
            state.SkipWithError("the update failed");
            break;
        }
        // The unit leaves and comes back with its new firmware; the center refreshes it.
        if (!rig.notices().waitConnects(connects)) {
            state.SkipWithError("the unit did not come back");
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kImageBytes);
    const double chunks = double(kImageBytes / kChunkBytes) * double(state.iterations());
    state.counters["chunk_round_trip_us"] = chunks > 0 ? transfer * 1e6 / chunks : 0;
    // Reconnecting in update mode (editor channel's stop, pipe, channel start, port, exchange).
    const double runs = state.iterations() > 0 ? double(state.iterations()) : 1;
    state.counters["setup_ms"] = (whole - seconds) * 1e3 / runs;
    state.counters["whole_ms"] = whole * 1e3 / runs;
    state.counters["transfer_bytes_per_second"] =
        transfer > 0 ? double(kImageBytes) * double(state.iterations()) / transfer : 0;
    std::shared_ptr<SimFloorUnit> unit = rig.unit();
    if (unit == nullptr || unit->protocolErrors() != 0) {
        state.SkipWithError("the unit counted protocol errors");
    }
}

BENCHMARK(BM_PlainWriteToTheUnitsSink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_PlainWriteToTheUnitsSinkChunkByChunk)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);
BENCHMARK(BM_UpdateThroughTheWholePath)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

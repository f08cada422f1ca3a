// The whole unit (8 setlists of 128 presets of the default blob) backed up to a bundle file and
// restored from it by the librarian's copyObject, against the simulated unit through the real
// device center and the stand-in interface library, on the real clock: the front-panel lock, the
// transfers and the file's safe save. Every request leaves at the first 10 ms connection tick
// after it is written and each task is a chain of synchronous requests, so the bound is the number
// of requests the unit received times 10 ms; "bound_ratio" is the measured time over that bound.

#include "devlib/channel/KxPortMode.h"
#include "devlib/devices/KxDeviceCenter_Win.h"
#include "devlib/devices/KxDeviceFactory.h"
#include "devlib/devices/KxOrvexDevice.h"
#include "librarian/OrvexEditorLibrarian.h"
#include "platform/win32/WinTime.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxTestFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

constexpr double kTickMs = 10.0;

bool acceptAll(const KxVariant&) {
    return true;
}

// A machine root with the stand-in interface library and one unit, the center and a librarian
// connected to the unit.
class Rig {
public:
    Rig() {
        setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
        const std::string library = m_folder.host() + "/ProgramData/Tarsel/Vaderadado";
        std::filesystem::create_directories(library);
        std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, library + "/Vaderadado.so");
        SimMachine::DeviceSpec described;
        described.serial = "QS0001";
        described.catalogue = KX_DATA_DIR;
        m_unitId = SimMachine::instance().attach(described);
        m_center = KxDeviceCenter_Win::getInstance();
        m_center->setDeviceMaker(KxDeviceFactory::makeFloorUnit);
        if (m_unitId == 0 || m_center->initialize(0, acceptAll) < 0) {
            return;
        }
        KxArray<unsigned> handles;
        for (int i = 0; i < 500 && handles.count() == 0; ++i) {
            KxSleep(10);
            m_center->getConnectedDevices(handles);
        }
        if (handles.count() == 0 || m_center->setActiveDevice(handles.at(0), false) < 0) {
            return;
        }
        const DEVHANDLE handle = handles.at(0);
        auto* device = static_cast<KxOrvexDevice*>(m_center->deviceForHandle(handle));
        IDevicePort* ports[3] = {m_center->getDevicePort(handle, kEditorMode),
                                 m_center->getDevicePort(handle, kLibrarianMode),
                                 m_center->getDevicePort(handle, kOrvexNotificationMode)};
        m_librarian = KxCreateEditorLibrarian(1);
        m_librarian->initialize(KX_DATA_DIR);
        m_librarian->setApplicationInfo("Orvex", 0x2000100);
        KxString udid;
        udid.format("%u", device->midiId());
        const std::int32_t options[3] = {0, 0, 0};
        m_ready =
            m_librarian->connect(udid, device->midiId(), device->firmwareVersion(), options, ports, 3) == 0 &&
            m_librarian->isConnected();
    }

    ~Rig() {
        KxDestroyEditorLibrarian(m_librarian);
        if (m_center != nullptr) {
            m_center->shutdown();
            KxDeviceCenter_Win::releaseInstance(m_center);
        }
        SimMachine::instance().detachAll();
        unsetenv("KX_MACHINE_ROOT");
    }

    bool ready() const { return m_ready; }
    OrvexEditorLibrarian& librarian() { return *m_librarian; }
    std::size_t requests() { return SimMachine::instance().floorUnit(m_unitId)->frames().requests().size(); }
    KxString file() const { return KxString(("file://" + m_folder.host() + "/backup.vxb").c_str()); }

private:
    KxTestFolder m_folder;
    int m_unitId = 0;
    KxDeviceCenter_Win* m_center = nullptr;
    OrvexEditorLibrarian* m_librarian = nullptr;
    bool m_ready = false;
};

const KxString kWholeUnit("kxdevice://0x00210001/preset");

void run(benchmark::State& state, bool restore) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("the unit did not connect");
        return;
    }
    if (restore && rig.librarian().copyObject(kWholeUnit, rig.file()) != 0) {
        state.SkipWithError("no backup to restore");
        return;
    }
    std::size_t requests = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::size_t before = rig.requests();
        const auto started = std::chrono::steady_clock::now();
        const std::int32_t result = restore ? rig.librarian().copyObject(rig.file(), kWholeUnit)
                                            : rig.librarian().copyObject(kWholeUnit, rig.file());
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (result != 0) {
            state.SkipWithError("the transfer failed");
            return;
        }
        state.SetIterationTime(elapsed);
        requests += rig.requests() - before;
        seconds += elapsed;
    }
    const double bound = double(requests) * kTickMs / 1000.0;
    state.counters["requests"] = double(requests) / double(state.iterations());
    state.counters["bound_ratio"] = bound > 0 ? seconds / bound : 0;
}

void BM_BundleBackup(benchmark::State& state) {
    run(state, false);
}

void BM_BundleRestore(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(BM_BundleBackup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleRestore)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

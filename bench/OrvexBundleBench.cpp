// A full backup and restore of the unit's presets (8 setlists of 128, every slot the new preset
// the unit starts with) through the librarian's Librarian service, the device center and the
// stand-in interface library, on the real clock; the unit keeps a state folder, written behind the
// requests. Each request leaves at the first 10 ms tick of
// its connection after it is written and the next one waits for its reply, so the bound of a
// transfer is the number of requests the unit received times 10 ms; "ratio" is the time taken
// over that bound.

#include "devlib/channel/KxPortMode.h"
#include "devlib/devices/KxDeviceCenter_Win.h"
#include "devlib/devices/KxDeviceFactory.h"
#include "devlib/devices/KxOrvexDevice.h"
#include "devlib/services/OrvexLibrarianService.h"
#include "edlib/presets/KxOrvexBundle.h"
#include "foundation/KxThreadPool.h"
#include "librarian/OrvexEditorLibrarian.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxTestFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr double kTickSeconds = 0.010;

bool acceptEveryDevice(const KxVariant&) {
    return true;
}

// One unit on a machine root of its own, the librarian connected to it.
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
        described.stateFolder = m_folder.host("unit");
        m_unitId = SimMachine::instance().attach(described);
        m_center = KxDeviceCenter_Win::getInstance();
        m_center->setDeviceMaker(KxDeviceFactory::makeFloorUnit);
        if (m_center->initialize(0, acceptEveryDevice) != 0) {
            return;
        }
        KxArray<unsigned> handles;
        for (int i = 0; i < 500 && handles.count() == 0; ++i) {
            KxSleep(10);
            m_center->getConnectedDevices(handles);
        }
        if (handles.count() == 0 || m_center->setActiveDevice(handles.at(0), false) != 0) {
            return;
        }
        const DEVHANDLE handle = handles.at(0);
        m_librarian = KxCreateEditorLibrarian(1);
        if (m_librarian->initialize(KX_DATA_DIR) != 0) {
            return;
        }
        m_librarian->setApplicationInfo("Orvex", 0x2000100);
        KxDevice* device = m_center->deviceForHandle(handle);
        IDevicePort* ports[3] = {m_center->getDevicePort(handle, kEditorMode),
                                 m_center->getDevicePort(handle, kLibrarianMode),
                                 m_center->getDevicePort(handle, kOrvexNotificationMode)};
        KxString udid;
        udid.format("%u", device->midiId());
        const std::int32_t options[3] = {0, 0, 0};
        if (m_librarian->connect(udid, device->midiId(),
                                 static_cast<KxOrvexDevice*>(device)->firmwareVersion(), options, ports,
                                 3) != 0) {
            return;
        }
        m_service = m_librarian->librarianService();
    }

    ~Rig() {
        m_service.reset();
        KxDestroyEditorLibrarian(m_librarian);
        if (m_center != nullptr) {
            m_center->shutdown();
            KxDeviceCenter_Win::releaseInstance(m_center);
        }
        SimMachine::instance().detachAll();
        unsetenv("KX_MACHINE_ROOT");
    }

    bool ready() const { return m_service != nullptr; }
    OrvexEditorLibrarian* librarian() { return m_librarian; }
    OrvexLibrarianService* service() { return m_service.get(); }
    std::size_t requests() { return SimMachine::instance().floorUnit(m_unitId)->frames().requests().size(); }
    int protocolErrors() { return SimMachine::instance().floorUnit(m_unitId)->protocolErrors(); }

private:
    KxTestFolder m_folder;
    int m_unitId = 0;
    KxDeviceCenter_Win* m_center = nullptr;
    OrvexEditorLibrarian* m_librarian = nullptr;
    std::shared_ptr<OrvexLibrarianService> m_service;
};

Rig& rig() {
    static Rig made;
    return made;
}

KxVariant payload(const char* task) {
    KxVariant progress;
    progress.setToDictionary();
    progress.valueForKey("task") = task;
    return progress;
}

// Times one transfer and reports its requests, its bound and the ratio of the two.
template <typename Transfer> void measure(benchmark::State& state, Transfer transfer) {
    Rig& machine = rig();
    if (!machine.ready()) {
        state.SkipWithError("the librarian did not connect");
        return;
    }
    double seconds = 0;
    std::size_t requests = 0;
    for (auto _ : state) {
        const std::size_t before = machine.requests();
        const auto start = std::chrono::steady_clock::now();
        if (transfer(machine) != 0) {
            state.SkipWithError("the transfer failed");
            return;
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        requests += machine.requests() - before;
    }
    if (machine.protocolErrors() != 0) {
        state.SkipWithError("the unit counted protocol errors");
        return;
    }
    const double bound = double(requests) * kTickSeconds;
    state.counters["requests"] = double(requests) / double(state.iterations());
    state.counters["bound_s"] = bound / double(state.iterations());
    state.counters["ratio"] = seconds / bound;
}

// The bundle the restore writes back: the unit's own, read once.
std::unique_ptr<KxOrvexBundle>& backup() {
    static std::unique_ptr<KxOrvexBundle> bundle;
    return bundle;
}

void BM_BundleBackup(benchmark::State& state) {
    measure(state, [](Rig& machine) {
        auto bundle = std::make_unique<KxOrvexBundle>(machine.librarian(), KxOrvexSetlist::kUnknownDevice, 0);
        KxVariant progress = payload("get_bundle");
        const KxErr result = bundle->loadFromDevice(machine.service(), progress);
        if (result == 0) {
            backup() = std::move(bundle);
        }
        return result;
    });
}
BENCHMARK(BM_BundleBackup)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

void BM_BundleRestore(benchmark::State& state) {
    measure(state, [](Rig& machine) {
        if (!backup()) {
            return KxErr(-1);
        }
        // A whole bundle goes to the unit as the librarian sends it: without a notice per preset.
        machine.service()->setQuiet(true);
        KxVariant progress = payload("put_bundle");
        const KxErr result = backup()->saveToDevice(machine.service(), progress);
        machine.service()->setQuiet(false);
        return result;
    });
}
BENCHMARK(BM_BundleRestore)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

} // namespace

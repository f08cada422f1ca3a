#include "drivers/usb/tests/KxDriverTransportMachine.h"

#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxFamilyGDevice.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinPath.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

// The family G object made last; the machine has one unit.
std::atomic<KxUsbAudioDevice*> lastFamilyG{nullptr};

KxUsbAudioDevice* makeFamilyG(WDFDEVICE device) {
    KxUsbAudioDevice* made = KxMakeFamilyGDevice(device);
    lastFamilyG = made;
    return made;
}

template <typename F> bool bind(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(GetProcAddress(module, name));
    return function != nullptr;
}

} // namespace

KxDriverTransportMachine::KxDriverTransportMachine(std::function<void(const std::string&)> log, bool clients,
                                                   bool floorUnit)
    : m_floorUnit(floorUnit) {
    WinSetDebugOutputHook([log](const std::string& line) {
        if (log) {
            log(line);
        }
    });
    ::setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
    const std::string system = m_folder.host("Windows/System32");
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
    std::ofstream(system + "/kxconfig.xml")
        << "<kxconfig><device ProductId=\"0x4241\" library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>";
    std::filesystem::copy_file(KX_LIBRARY_MODULE, m_folder.host("Rovuvivero64.dll"));
    m_driver = WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
    lastFamilyG = nullptr;
    KxDeviceFactory::setMaker(KxDeviceFamily::G, floorUnit ? makeFamilyG : KxMakeTestFamilyDevice);
    kxTestFamilyCounts().streaming = clients && !floorUnit;
    kxTestFamilyCounts().clients = clients && !floorUnit;
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.usbFace = floorUnit;
    deviceSpec.serial = "DRV1";
    deviceSpec.transport = SimMachine::Transport::Driver;
    m_id = SimMachine::instance().attach(deviceSpec);
    if (clients && !floorUnit && m_id != 0) {
        SimMachine::instance().usbDevice(m_id)->keepBytes(true);
    }
}

KxDriverTransportMachine::~KxDriverTransportMachine() {
    stop();
    KxDeviceFactory::setMaker(KxDeviceFamily::G, KxDeviceFactory::builtInMaker(KxDeviceFamily::G));
    kxTestFamilyCounts().streaming = false;
    kxTestFamilyCounts().clients = false;
    WinUnregisterModule(m_driver);
    WinSetDebugOutputHook(nullptr);
    ::unsetenv("KX_MACHINE_ROOT");
}

void KxDriverTransportMachine::stop() {
    if (m_started) {
        m_api.cleanup();
        m_started = false;
    }
    detach();
}

bool KxDriverTransportMachine::detach() {
    const int id = m_id;
    m_id = 0;
    const bool detached = id != 0 && SimMachine::instance().detach(id);
    lastFamilyG = nullptr;
    return detached;
}

bool KxDriverTransportMachine::surpriseRemove() {
    const int id = m_id;
    m_id = 0;
    const bool removed = id != 0 && SimMachine::instance().surpriseRemove(id);
    lastFamilyG = nullptr;
    return removed;
}

bool KxDriverTransportMachine::start() {
    m_library = LoadLibraryW(WinUtf8ToUtf16(m_folder.host("Rovuvivero64.dll")).c_str());
    if (m_library == nullptr) {
        return false;
    }
    const bool bound = bind(m_library, "VaderadadoInit", m_api.init) &&
                       bind(m_library, "VaderadadoCleanup", m_api.cleanup) &&
                       bind(m_library, "VaderadadoGetDescriptorCount", m_api.count) &&
                       bind(m_library, "VaderadadoGetDescriptors", m_api.get) &&
                       bind(m_library, "VaderadadoOpenPipe", m_api.openPipe) &&
                       bind(m_library, "VaderadadoGetApplicationId", m_api.applicationId) &&
                       bind(m_library, "VaderadadoRegisterCallback", m_api.registerCallback) &&
                       bind(m_library, "VaderadadoMessage", m_api.message) &&
                       bind(m_library, "VaderadadoClosePipe", m_api.closePipe);
    m_started = bound && m_api.init() == VADERADADO_OK;
    return m_started;
}

VaderadadoResult KxDriverTransportMachine::openPipe(VaderadadoCallbackFunc callback, void* user) {
    std::uint32_t devices = 0;
    std::uint32_t size = 0;
    VaderadadoResult result = m_api.count(&devices, &size);
    if (result == VADERADADO_OK) {
        result = m_api.openPipe(0, &m_pipe);
    }
    if (!vaderadadoFailed(result)) {
        result = m_api.registerCallback(m_pipe, callback, user, IM_ASIO_CALLBACK, 0);
    }
    return result;
}

KxUsbAudioDevice* KxDriverTransportMachine::device() const {
    return m_floorUnit ? lastFamilyG.load() : kxTestFamilyCounts().last.load();
}

std::shared_ptr<SimFloorUnitUsb> KxDriverTransportMachine::face() const {
    const std::shared_ptr<SimFloorUnit> unit = m_floorUnit ? SimMachine::instance().floorUnit(m_id) : nullptr;
    return unit ? unit->usb() : nullptr;
}

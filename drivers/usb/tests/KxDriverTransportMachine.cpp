/*
 * Prepares a machine root on disk, registers the driver in-process, attaches one simulated unit
 * and drives it through the real interface library. Both constructors prepare the root and install
 * a device maker before the attach, since the attach is what makes the driver create its device
 * object. After that start() loads and binds the library, and openPipe() connects a callback.
 * Teardown runs the other way: library, unit, maker, then module. Wrapped makers note the object
 * they create in a variable shared by the process, and device() reads it from there.
 */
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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

// The device object made last; the machine has one unit.
std::atomic<KxUsbAudioDevice*> lastMade{nullptr};

// A maker receives only the device handle, so the family is carried as a template argument. A null
// result is recorded too, so device() does not return an older object.
template <KxDeviceFamily family> KxUsbAudioDevice* recordingMaker(WDFDEVICE device) {
    const KxDeviceFactory::Maker maker = KxDeviceFactory::builtInMaker(family);
    KxUsbAudioDevice* made = maker != nullptr ? maker(device) : nullptr;
    lastMade = made;
    return made;
}

KxDeviceFactory::Maker recordingMakerFor(KxDeviceFamily family) {
    switch (family) {
    case KxDeviceFamily::A:
        return recordingMaker<KxDeviceFamily::A>;
    case KxDeviceFamily::B:
        return recordingMaker<KxDeviceFamily::B>;
    case KxDeviceFamily::C:
        return recordingMaker<KxDeviceFamily::C>;
    case KxDeviceFamily::D:
        return recordingMaker<KxDeviceFamily::D>;
    case KxDeviceFamily::E:
        return recordingMaker<KxDeviceFamily::E>;
    case KxDeviceFamily::F:
        return recordingMaker<KxDeviceFamily::F>;
    // G shares this branch with any value not listed above.
    default:
        return recordingMaker<KxDeviceFamily::G>;
    }
}

// False when the export is missing, with the pointer left null.
template <typename F> bool bind(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(GetProcAddress(module, name));
    return function != nullptr;
}

} // namespace

const std::uint16_t KxDriverTransportMachine::kProductIds[16] = {
    0x4141, 0x414D, 0x4156, 0x4157, 0x4241, 0x4242, 0x5057, 0x5058,
    0x5059, 0x5061, 0x5062, 0x5063, 0x5064, 0x5065, 0x5066, 0x5167};

void KxDriverTransportMachine::prepareRoot(std::function<void(const std::string&)> log) {
    // Without a log the lines go to the sink as KX_LOG says (quiet in tests), unformatted there.
    WinSetDebugOutputHook(log ? WinDebugOutputHook([log](const std::string& line) { log(line); })
                              : WinDebugOutputHook());
    ::setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
    const std::string system = m_folder.host("Windows/System32");
    std::filesystem::create_directories(system);
    // copy_file throws if the source is missing or the target exists, so a root can be prepared
    // only once per folder.
    std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
    std::ofstream config(system + "/kxconfig.xml");
    config << "<kxconfig>";
    for (std::uint16_t id : kProductIds) {
        // An entry is 63 characters plus the terminator, as a 16-bit id always prints as four
        // digits, so 96 is enough.
        char entry[96];
        std::snprintf(entry, sizeof entry,
                      "<device ProductId=\"0x%04X\" library=\"VaderadadoRivoQs2BackEnd\"/>",
                      static_cast<unsigned>(id));
        config << entry;
    }
    config << "</kxconfig>";
    // Closed here so the whole text is on disk before the library can read it.
    config.close();
    std::filesystem::copy_file(KX_LIBRARY_MODULE, m_folder.host("Rovuvivero64.dll"));
    m_driver = WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
    // Forgets the object of an earlier machine in this process.
    lastMade = nullptr;
}

KxDriverTransportMachine::KxDriverTransportMachine(std::function<void(const std::string&)> log, bool clients,
                                                   bool floorUnit)
    : m_floorUnit(floorUnit) {
    prepareRoot(std::move(log));
    KxDeviceFactory::setMaker(KxDeviceFamily::G,
                              floorUnit ? recordingMakerFor(KxDeviceFamily::G) : KxMakeTestFamilyDevice);
    // floorUnit wins over clients: with both set the real family runs and the test family's
    // settings stay off.
    kxTestFamilyCounts().streaming = clients && !floorUnit;
    kxTestFamilyCounts().clients = clients && !floorUnit;
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.usbFace = floorUnit;
    deviceSpec.serial = "DRV1";
    deviceSpec.transport = SimMachine::Transport::Driver;
    m_id = SimMachine::instance().attach(deviceSpec);
    if (clients && !floorUnit && m_id != 0) {
        // The bus device is looked up by the unit's id, so this can only follow a successful
        // attach.
        SimMachine::instance().usbDevice(m_id)->keepBytes(true);
    }
}

KxDriverTransportMachine::KxDriverTransportMachine(std::uint16_t productId,
                                                   const SimUsbDescriptors& descriptors,
                                                   std::shared_ptr<SimUsbModel> model)
    : m_product(true), m_family(KxDeviceFamilyFor(productId, false)) {
    // The empty function means no log.
    prepareRoot({});
    // Only the family that serves this product id is replaced, and the destructor restores that
    // same one.
    KxDeviceFactory::setMaker(m_family, recordingMakerFor(m_family));
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.productId = productId;
    deviceSpec.serial = "DRV1";
    deviceSpec.transport = SimMachine::Transport::Driver;
    deviceSpec.usbModel = std::move(model);
    deviceSpec.usbDescriptors = descriptors;
    m_id = SimMachine::instance().attach(deviceSpec);
}

KxDriverTransportMachine::~KxDriverTransportMachine() {
    stop();
    // m_family is G unless the product constructor chose another, so this undoes either
    // constructor's change.
    KxDeviceFactory::setMaker(m_family, KxDeviceFactory::builtInMaker(m_family));
    kxTestFamilyCounts().streaming = false;
    kxTestFamilyCounts().clients = false;
    WinUnregisterModule(m_driver);
    WinSetDebugOutputHook(nullptr);
    ::unsetenv("KX_MACHINE_ROOT");
}

// The library is cleaned up while the unit is still attached. A second call does nothing, since
// both the flag and the id have been cleared.
void KxDriverTransportMachine::stop() {
    if (m_started) {
        m_api.cleanup();
        m_started = false;
    }
    detach();
}

bool KxDriverTransportMachine::detach() {
    const int id = m_id;
    // Cleared before the detach, so a repeated call returns false instead of detaching the same id
    // twice.
    m_id = 0;
    const bool detached = id != 0 && SimMachine::instance().detach(id);
    lastMade = nullptr;
    return detached;
}

// Leaves the library running, so a client can watch the unit vanish. A later stop() still cleans
// the library up, and its detach finds no id.
bool KxDriverTransportMachine::surpriseRemove() {
    const int id = m_id;
    m_id = 0;
    const bool removed = id != 0 && SimMachine::instance().surpriseRemove(id);
    lastMade = nullptr;
    return removed;
}

bool KxDriverTransportMachine::start() {
    m_library = LoadLibraryW(WinUtf8ToUtf16(m_folder.host("Rovuvivero64.dll")).c_str());
    if (m_library == nullptr) {
        return false;
    }
    // Stops at the first missing export, leaving the later pointers null.
    const bool bound = bind(m_library, "VaderadadoInit", m_api.init) &&
                       bind(m_library, "VaderadadoCleanup", m_api.cleanup) &&
                       bind(m_library, "VaderadadoGetDescriptorCount", m_api.count) &&
                       bind(m_library, "VaderadadoGetDescriptors", m_api.get) &&
                       bind(m_library, "VaderadadoOpenPipe", m_api.openPipe) &&
                       bind(m_library, "VaderadadoGetApplicationId", m_api.applicationId) &&
                       bind(m_library, "VaderadadoRegisterCallback", m_api.registerCallback) &&
                       bind(m_library, "VaderadadoMessage", m_api.message) &&
                       bind(m_library, "VaderadadoClosePipe", m_api.closePipe);
    // init runs only when every export is bound, and cleanup is called later only if init
    // succeeded.
    m_started = bound && m_api.init() == VADERADADO_OK;
    return m_started;
}

VaderadadoResult KxDriverTransportMachine::openPipe(VaderadadoCallbackFunc callback, void* user) {
    std::uint32_t devices = 0;
    std::uint32_t size = 0;
    // Only the result matters here; the two figures are not used. The pipe is then opened on
    // descriptor 0, the single unit.
    VaderadadoResult result = m_api.count(&devices, &size);
    if (result == VADERADADO_OK) {
        result = m_api.openPipe(0, &m_pipe);
    }
    // Tests for failure rather than for VADERADADO_OK, so an open that returns a non-failing
    // status still gets its callback registered.
    if (!vaderadadoFailed(result)) {
        result = m_api.registerCallback(m_pipe, callback, user, IM_ASIO_CALLBACK, 0);
    }
    return result;
}

KxUsbAudioDevice* KxDriverTransportMachine::device() const {
    // The recording makers fill lastMade. The plain test-family maker does not, so in that mode
    // the object comes from the family's own record.
    return m_floorUnit || m_product ? lastMade.load() : kxTestFamilyCounts().last.load();
}

std::shared_ptr<SimFloorUnitUsb> KxDriverTransportMachine::face() const {
    // Looked up by id on each call, with null passed on when the machine has no such unit.
    const std::shared_ptr<SimFloorUnit> unit = m_floorUnit ? SimMachine::instance().floorUnit(m_id) : nullptr;
    return unit ? unit->usb() : nullptr;
}

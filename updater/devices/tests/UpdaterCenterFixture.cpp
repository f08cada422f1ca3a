/*
 * Runs the device center against a simulated machine so tests can drive it end to end. SetUp lays
 * out a temporary machine root and places library modules in it according to the transport. A test
 * then attaches simulated units, calls start, and reads back results through recorded
 * notifications, captured debug lines and device handles. The notes and the debug lines each sit
 * behind their own mutex, and TearDown undoes the setup in a fixed order.
 */
#include "updater/devices/tests/UpdaterCenterFixture.h"

#include "devlib/devices/tests/KxInterlockProbe.h"
#include "foundation/KxThreadPool.h"
#include "platform/kernel/IoWdm.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinModule.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

void NoteRecorder::handleKxDeviceLibNotification(DEVHANDLE handle, const KxString& name,
                                                 const KxVariant& info, void*) {
    // The payload type picks the field: a dictionary gives its DeviceState entry as value, a float
    // goes to progress, and other non-null payloads are converted to an integer value. A null
    // payload leaves both at 0.
    Note note{handle, name.c_str(), 0, 0};
    if (info.type() == KxVariant::TypeDictionary) {
        note.value = info.valueForKey("DeviceState").toInt32();
    } else if (info.type() == KxVariant::TypeFloat) {
        note.progress = info.toFloat();
    } else if (!info.isNull()) {
        note.value = info.toInt32();
    }
    // The note is built before locking, so the mutex covers only the append.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notes.push_back(note);
}

std::vector<Note> NoteRecorder::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Note> notes;
    // Swapping with an empty vector hands over the notes and clears the store under one lock, so a
    // note arriving meanwhile is kept for the next call. peek copies instead and leaves the store
    // intact.
    notes.swap(m_notes);
    return notes;
}

std::vector<Note> NoteRecorder::peek() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notes;
}

bool acceptEveryDevice(const KxVariant&) {
    return true;
}

bool acceptFloorUnitOnly(const KxVariant& info) {
    return info.valueForKey("DeviceMidiId").toUInt32() == 0x210001;
}

void UpdaterCenterFixture::SetUp() {
    m_folder = std::make_unique<KxTestFolder>();
    m_root = m_folder->host();
    setenv("KX_MACHINE_ROOT", m_root.c_str(), 1);
    m_time = std::make_unique<KxVirtualTimeScope>();
    // The hook captures this, so it has to be cleared before the fixture is destroyed; TearDown
    // does that.
    WinSetDebugOutputHook([this](const std::string& text) {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        m_lines.push_back(text);
    });
    const std::string folder = m_root + "/ProgramData/Tarsel/Vaderadado";
    std::filesystem::create_directories(folder);
    if (m_transport == SimMachine::Transport::Driver) {
        const std::string system = m_root + "/Windows/System32";
        std::filesystem::create_directories(system);
        std::filesystem::copy_file(KX_LIBRARY_MODULE, folder + "/Vaderadado.so");
        std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the driver module is registered.
        std::ofstream(system + "/kxconfig.xml")
            << "<kxconfig><device ProductId=\"0x4241\" library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>";
        m_driver = WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
    } else {
        std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, folder + "/Vaderadado.so");
    }
}

void UpdaterCenterFixture::TearDown() {
    // Error counts are read while the units are still attached, since detachAll follows below.
    for (const SimMachine::Device& device : SimMachine::instance().devices()) {
        if (device.unit) {
            EXPECT_EQ(device.unit->protocolErrors(), 0) << device.deviceSpec.serial;
        }
    }
    // Does nothing if the test already stopped the center. The debug hook is still installed here,
    // so lines written during shutdown are captured too.
    stop();
    SimMachine::instance().detachAll();
    WinSetDebugOutputHook(nullptr);
    if (m_driver != nullptr) {
        WinUnregisterModule(m_driver);
        m_driver = nullptr;
    }
    m_time.reset();
    unsetenv("KX_MACHINE_ROOT");
}

KxErr UpdaterCenterFixture::start(EnvironmentCallback callback) {
    m_center = KxDeviceCenter_Win::getInstance();
    EXPECT_NE(m_center, nullptr);
    // Set before initialize so that notifications raised during initialization are recorded as
    // well.
    m_center->setNotificationDelegate(&m_notes, this);
    return m_center->initialize(0, callback);
}

void UpdaterCenterFixture::stop() {
    if (m_center == nullptr) {
        return;
    }
    // Detaching the recorder first keeps notifications raised by shutdown out of the notes.
    m_center->setNotificationDelegate(nullptr, nullptr);
    m_center->shutdown();
    KxDeviceCenter_Win::releaseInstance(m_center);
    m_center = nullptr;
}

int UpdaterCenterFixture::attachUnit(const std::string& serial, std::uint16_t productId,
                                     std::uint32_t firmware) {
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.serial = serial;
    deviceSpec.productId = productId;
    deviceSpec.firmware = firmware;
    deviceSpec.transport = m_transport;
    deviceSpec.usbFace = m_transport == SimMachine::Transport::Driver;
    return SimMachine::instance().attach(deviceSpec);
}

// Polls in steps of 20 and checks once more after the last sleep. With limitMs 50 it checks at 0,
// 20, 40 and finally 60; with 0 it checks once without sleeping. Only the sleeps count toward the
// limit, not time spent in check.
bool UpdaterCenterFixture::waitUntil(const std::function<bool()>& check, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 20) {
        if (check()) {
            return true;
        }
        KxSleep(20);
    }
    return check();
}

// Returns copies in the order captured; an empty argument matches every line.
std::vector<std::string> UpdaterCenterFixture::lines(const std::string& containing) {
    std::lock_guard<std::mutex> lock(m_linesMutex);
    std::vector<std::string> found;
    for (const std::string& line : m_lines) {
        if (line.find(containing) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Valid only between start and stop, because it uses m_center directly.
std::vector<DEVHANDLE> UpdaterCenterFixture::connected() {
    KxArray<unsigned> handles;
    m_center->getConnectedDevices(handles);
    std::vector<DEVHANDLE> out;
    for (int i = 0; i < handles.count(); ++i) {
        out.push_back(handles.at(i));
    }
    return out;
}

KxOrvexDevice* UpdaterCenterFixture::orvex(DEVHANDLE handle) {
    // The cast is unchecked, so the handle must belong to a KxOrvexDevice.
    return static_cast<KxOrvexDevice*>(m_center->deviceForHandle(handle));
}

bool UpdaterCenterFixture::interlockFree() const {
    return KxInterlockFree(interlockPath());
}

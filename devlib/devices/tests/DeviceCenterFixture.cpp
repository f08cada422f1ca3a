/*
 * Supplies the scripted device, the note recorder and the fixture that runs the Windows device
 * center against a simulated machine. SetUp prepares the machine root, virtual time and the log
 * hook; start then plugs in the device factory and the recorder before it initializes the center.
 * Notes and log lines arrive through callbacks and are kept under mutexes until a test collects
 * them. TearDown stops the center before it empties the machine and removes the hook, so no center
 * is running while its surroundings go.
 */
#include "devlib/devices/tests/DeviceCenterFixture.h"

#include "foundation/KxThreadPool.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceNotify.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

DeviceScript gScript;
int gMade = 0;

namespace {

// The device copies gScript when it is made, so a later change to the script reaches only later
// devices. The device is returned even when its initialize fails, and it is counted either way.
KxDevice* makeScripted(KxDeviceCenterBase* center, const KxDeviceDescriptor* descriptor,
                       EnvironmentCallback callback, KxErr* result) {
    ++gMade;
    auto* device = new ScriptedDevice(center, gScript);
    *result = device->initialize(descriptor, callback);
    return device;
}

} // namespace

bool acceptEveryDevice(const KxVariant&) {
    return true;
}

KxErr ScriptedDevice::initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) {
    const KxErr result = KxDevice::initialize(descriptor, callback);
    if (result < 0) {
        return result;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(descriptor->payload);
    // The product id is stored low byte first: 0x41 at offset 12 and 0x42 at 13 give 0x4241.
    const std::uint16_t productId = static_cast<std::uint16_t>(bytes[12] | bytes[13] << 8);
    m_deviceName = subModelCode(productId);
    m_deviceModel = "RIVO_QS2";
    m_environmentValid = m_script.environmentValid ? 1 : 0;
    // State and environment are set before the scripted result is returned, so a scripted failure
    // still leaves them in place.
    setDeviceState(m_script.stateAfterInit);
    return m_script.initResult;
}

KxErr ScriptedDevice::disconnect() {
    ++disconnects;
    setDeviceState(kStateIdle);
    return 0;
}

// Counts each attempt, but marks the device open only when the script lets the open succeed.
KxErr ScriptedDevice::open() {
    ++opens;
    if (m_script.openResult == 0) {
        m_opened = 1;
    }
    return m_script.openResult;
}

KxErr ScriptedDevice::close() {
    ++closes;
    m_opened = 0;
    return 0;
}

void NoteRecorder::handleKxDeviceLibNotification(DEVHANDLE handle, const KxString& name,
                                                 const KxVariant& info, void* context) {
    Note note{handle, name.c_str(), info.valueForKey("DeviceState").toInt32()};
    // The hook is copied under the lock and called after it is released. The mutex is not
    // recursive, so a hook that calls take, or sets off another note on this thread, would
    // otherwise deadlock.
    std::function<void(const Note&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (context != expectedContext) {
            // Stays set once a wrong context is seen; TearDown checks it at the end of the test.
            wrongContext = true;
        }
        m_notes.push_back(note);
        hook = onNote;
    }
    if (hook) {
        hook(note);
    }
}

// Empties the recorder, so each call returns only the notes since the one before.
std::vector<Note> NoteRecorder::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Note> notes;
    notes.swap(m_notes);
    return notes;
}

void DeviceCenterFixture::SetUp() {
    gScript = DeviceScript();
    gMade = 0;
    m_folder = std::make_unique<KxTestFolder>();
    m_root = m_folder->host();
    setenv("KX_MACHINE_ROOT", m_root.c_str(), 1);
    m_time = std::make_unique<KxVirtualTimeScope>();
    WinSetDebugOutputHook([this](const std::string& text) {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        m_lines.push_back(text);
    });
    m_notes.expectedContext = this;
}

void DeviceCenterFixture::TearDown() {
    stop();
    SimMachine::instance().detachAll();
    WinSetDebugOutputHook(nullptr);
    m_time.reset();
    unsetenv("KX_MACHINE_ROOT");
    EXPECT_FALSE(m_notes.wrongContext);
}

// Follows the current m_root, so a test that moves the root must do so first. copy_file fails if
// the target exists, which allows one call per root.
void DeviceCenterFixture::installLibrary() {
    const std::string folder = m_root + "/ProgramData/Tarsel/Vaderadado";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, folder + "/Vaderadado.so");
}

KxErr DeviceCenterFixture::start() {
    m_center = KxDeviceCenter_Win::getInstance();
    EXPECT_NE(m_center, nullptr);
    // Maker and delegate go in before initialize, because its first scan already makes devices and
    // posts notes.
    m_center->setDeviceMaker(makeScripted);
    m_center->setNotificationDelegate(&m_notes, this);
    return m_center->initialize(0, acceptEveryDevice);
}

// Returns at once when no center is running, so TearDown can call it after a test that never
// started one. The delegate is cleared first, so the recorder is no longer registered during
// shutdown.
void DeviceCenterFixture::stop() {
    if (m_center == nullptr) {
        return;
    }
    m_center->setNotificationDelegate(nullptr, nullptr);
    m_center->shutdown();
    KxDeviceCenter_Win::releaseInstance(m_center);
    m_center = nullptr;
}

int DeviceCenterFixture::attach(const std::string& serial, std::uint16_t productId,
                                const std::string& driverVersion) {
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.serial = serial;
    deviceSpec.productId = productId;
    deviceSpec.driverVersion = driverVersion;
    return SimMachine::instance().attach(deviceSpec);
}

void DeviceCenterFixture::settle() {
    KxSleep(50);
}

std::vector<std::string> DeviceCenterFixture::lines(const std::string& containing) {
    // The log hook may append from the center's threads, so the matches are copied out under the
    // lock.
    std::lock_guard<std::mutex> lock(m_linesMutex);
    std::vector<std::string> found;
    for (const std::string& line : m_lines) {
        if (line.find(containing) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<DEVHANDLE> DeviceCenterFixture::connected() {
    KxArray<unsigned> handles;
    m_center->getConnectedDevices(handles);
    std::vector<DEVHANDLE> out;
    for (int i = 0; i < handles.count(); ++i) {
        out.push_back(handles.at(i));
    }
    return out;
}

ScriptedDevice* DeviceCenterFixture::device(DEVHANDLE handle) {
    // The cast holds because the center's maker, makeScripted, builds only ScriptedDevice objects.
    // A null passes through.
    return static_cast<ScriptedDevice*>(m_center->deviceForHandle(handle));
}

// The notice is only posted, so a test must call settle before it looks at the effect.
void DeviceCenterFixture::postNotice(WPARAM event, const GUID& interfaceClass) {
    DEV_BROADCAST_DEVICEINTERFACE_W notice{};
    notice.dbcc_size = sizeof notice;
    notice.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    notice.dbcc_classguid = interfaceClass;
    ASSERT_TRUE(WinPostMessageWithPayload(m_center->notificationWindow(), WM_DEVICECHANGE, event, &notice,
                                          sizeof notice));
}

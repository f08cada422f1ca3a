/*
 * Builds the whole stack that librarian tests run on, from a simulated unit through the device
 * center to a connected librarian, and takes it down again. SetUp installs the transport, prepares
 * the resource folder, attaches a unit and only then starts the center and the librarian, because
 * each step uses what the earlier ones made. Tests then call activate() and connectDevice()
 * themselves. What the librarian posts ends up in AppRecorder, and what the unit received can be
 * read back as short texts.
 */
#include "librarian/tests/LibrarianTestRig.h"

#include "devlib/devices/KxDeviceFactory.h"
#include "devlib/devices/KxOrvexDevice.h"
#include "drivers/usb/tests/KxFloorUnitDriverChain.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxBuffer.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <filesystem>
#include <fstream>

void AppRecorder::handleEdLibNotification(const KxString& name, const KxVariant* payload, void* context) {
    // Notifications can come from several threads while the test reads the list, so each access to
    // the notes takes the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (context != expectedContext) {
        // A wrong context is just flagged here; TearDown turns the flag into a test failure.
        wrongContext = true;
    }
    // A null payload is stored as a default KxVariant, so tests can look at the payload without a
    // null check.
    m_notes.push_back({name.c_str(), payload != nullptr ? *payload : KxVariant(), GetTickCount64(),
                       GetCurrentThreadId(), queueThread ? queueThread() : false});
}

std::vector<AppNote> AppRecorder::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<AppNote> notes;
    // The swap hands over and empties the list under one lock, so a note posted meanwhile is
    // neither lost nor returned twice.
    notes.swap(m_notes);
    return notes;
}

// Leaves the notes in place, unlike take(), so a test can poll it until a name appears.
std::vector<std::string> AppRecorder::names() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const AppNote& note : m_notes) {
        names.push_back(note.name);
    }
    return names;
}

// A payload that is not a plain 32-bit integer gives -1000000, which then fails a comparison with
// an expected code.
std::int32_t bareInt(const AppNote& note) {
    return note.payload.type() == KxVariant::TypeInt32 ? note.payload.toInt32() : -1000000;
}

// The table as "orvex.sym" writes it: element i model i with its parameters in order.
std::string symbolFile(const OrvexSymbolTable& table) {
    std::string text = "[";
    // Both loops end at the first index without a symbol, so indices have to be dense. Symbols go
    // out unescaped and must not hold quotes or backslashes.
    for (std::int32_t model = 0; table.modelSymbol(model) != nullptr; ++model) {
        text += model == 0 ? "" : ",";
        text += std::string("{\"symbol\": \"") + table.modelSymbol(model) + "\", \"parameters\": [";
        for (std::int32_t param = 0; table.paramSymbol(model, param) != nullptr; ++param) {
            text += std::string(param == 0 ? "" : ",") + "\"" + table.paramSymbol(model, param) + "\"";
        }
        text += "]}";
    }
    return text + "]";
}

void LibrarianFixture::SetUp() {
    DeviceCenterFixture::SetUp();
    if (m_transport == SimMachine::Transport::Driver) {
        m_driver = KxInstallFloorUnitDriverChain(m_root);
    } else {
        installLibrary();
    }
    // Has to come before attachUnit, which gives the unit the symbol table made here.
    if (m_testTable) {
        writeTestTable();
    } else {
        m_resources = KX_DATA_DIR;
    }
    m_unitId = attachUnit("QS0001");
    ASSERT_NE(m_unitId, 0);
    m_center = KxDeviceCenter_Win::getInstance();
    ASSERT_NE(m_center, nullptr);
    // The maker is in place before initialize, because the unit is already attached by then.
    // connectDevice also relies on it when it casts a device to KxOrvexDevice.
    m_center->setDeviceMaker(KxDeviceFactory::makeFloorUnit);
    m_center->setNotificationDelegate(&m_notes, this);
    ASSERT_EQ(m_center->initialize(0, acceptEveryDevice), 0);
    m_librarian = KxCreateEditorLibrarian(1);
    ASSERT_NE(m_librarian, nullptr);
    // Set before the delegate is installed, so the very first notification is checked against the
    // right context.
    m_app.expectedContext = this;
    ASSERT_EQ(m_librarian->initialize(KxString(m_resources.c_str())), 0);
    m_librarian->setApplicationInfo("Orvex", 0x2000100);
    m_librarian->setNotificationDelegate(&m_app, this);
}

void LibrarianFixture::writeTestTable() {
    m_models = std::make_unique<KxOrvexModelScope>(kKxOrvexDeviceModels);
    ASSERT_TRUE(m_models->installed());
    m_symbols.reset(new KxOrvexTestSymbolTable(KxOrvexDeviceSymbols()));
    m_resources = m_root + "/resources";
    std::filesystem::create_directories(m_resources);
    std::ofstream(m_resources + "/device.models") << kKxOrvexDeviceModels;
    std::ofstream(m_resources + "/orvex.sym") << symbolFile(*m_symbols);
    // Not a models file: its extension only begins with the word.
    std::ofstream(m_resources + "/broken.modelsx") << "not json";
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildDefaultPreset(preset);
    KxBuffer bytes;
    ASSERT_GE(preset.saveToBuffer(bytes), 0);
    std::ofstream(m_resources + "/default_preset.vxp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

void LibrarianFixture::TearDown() {
    // The librarian goes first, while the center and the units still exist. The pointer may be
    // null here: a test that shuts the librarian down itself clears it.
    KxDestroyEditorLibrarian(m_librarian);
    m_librarian = nullptr;
    for (const SimMachine::Device& device : SimMachine::instance().devices()) {
        EXPECT_EQ(device.unit->protocolErrors(), 0) << device.deviceSpec.serial;
    }
    DeviceCenterFixture::TearDown();
    if (m_driver != nullptr) {
        // The driver is unregistered after the base has finished, since the center may use it
        // until then.
        WinUnregisterModule(m_driver);
        m_driver = nullptr;
    }
    m_models.reset();
    // Checked last, so notes posted during the teardown count too.
    EXPECT_FALSE(m_app.wrongContext);
}

// Returns the machine's id for the unit; SetUp treats 0 as a failure.
int LibrarianFixture::attachUnit(const std::string& serial) {
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.serial = serial;
    deviceSpec.setlists = m_unitSetlists;
    deviceSpec.presets = m_unitPresets;
    if (m_testTable) {
        deviceSpec.presetDevice = kKxOrvexBlobDevice;
        deviceSpec.presetDeviceVersion = kKxOrvexBlobDeviceVersion;
        deviceSpec.symbols = m_symbols.get();
    } else {
        deviceSpec.catalogue = KX_DATA_DIR;
    }
    deviceSpec.transport = m_transport;
    deviceSpec.usbFace = m_transport == SimMachine::Transport::Driver;
    return SimMachine::instance().attach(deviceSpec);
}

DEVHANDLE LibrarianFixture::activate(int index) {
    const std::vector<DEVHANDLE> handles = connected();
    EXPECT_GT(handles.size(), std::size_t(index));
    // EXPECT_GT records the failure but does not return, so the index is checked again before it
    // is used.
    if (handles.size() <= std::size_t(index)) {
        return 0;
    }
    EXPECT_EQ(m_center->setActiveDevice(handles[std::size_t(index)], false), 0);
    return handles[std::size_t(index)];
}

std::int32_t LibrarianFixture::connectDevice(DEVHANDLE handle, int portCount) {
    KxDevice* device = m_center->deviceForHandle(handle);
    EXPECT_NE(device, nullptr);
    if (device == nullptr) {
        return -1;
    }
    // The order is fixed: editor, librarian, notification. A smaller portCount passes just the
    // first ones.
    IDevicePort* ports[3] = {m_center->getDevicePort(handle, kEditorMode),
                             m_center->getDevicePort(handle, kLibrarianMode),
                             m_center->getDevicePort(handle, kOrvexNotificationMode)};
    KxString udid;
    udid.format("%u", device->midiId());
    const std::int32_t options[3] = {0, 0, 0};
    const std::uint32_t firmware = static_cast<KxOrvexDevice*>(device)->firmwareVersion();
    return m_librarian->connect(udid, device->midiId(), firmware, options, ports, portCount);
}

// Id 0 stands for the fixture's own unit. The reference is valid as long as the unit keeps another
// owner, since the pointer fetched here is dropped on return.
SimFloorUnit& LibrarianFixture::unit(int id) {
    return *SimMachine::instance().floorUnit(id == 0 ? m_unitId : id);
}

std::size_t LibrarianFixture::requestCount(int id) {
    return unit(id).frames().requests().size();
}

// Pass an earlier requestCount() as the start. A request reads like "op 20 {107: 0, 108: 1}", or
// "op 20 nil" when it has no body.
std::vector<std::string> LibrarianFixture::requestsSince(std::size_t from, int id) {
    const std::vector<SimFrameLayer::Request> requests = unit(id).frames().requests();
    std::vector<std::string> out;
    for (std::size_t i = from; i < requests.size(); ++i) {
        out.push_back("op " + std::to_string(requests[i].opcode) + " " +
                      (requests[i].nilRequest ? std::string("nil") : requests[i].body.text()));
    }
    return out;
}

// A fixed pause of 50 ms, not a handshake: it gives other threads time to post but does not prove
// that they are done.
void LibrarianFixture::settleThreads() {
    KxSleep(50);
}

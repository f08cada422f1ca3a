/*
 * Builds a complete simulated machine for editor tests and takes it down again. The constructor
 * redirects the environment into a temporary folder, starts virtual time, installs the chosen
 * transport and, if asked, attaches a unit and makes it the active device. The accessors then
 * reach that unit from two sides: through the device centre as the application sees it, and
 * through the simulator for its recorded requests and errors. The event loop functions tie a Qt
 * thread to the virtual clock, so that it takes part in the clock while it works and leaves while
 * it waits for events.
 */
#include "testsupport/app/EditorTestMachine.h"

#include "devlib/channel/IDevicePort.h"
#include "devlib/channel/KxPortMode.h"
#include "devlib/devices/KxDeviceFactory.h"
#include "devlib/devices/KxOrvexDevice.h"
#include "drivers/usb/tests/KxFloorUnitDriverChain.h"
#include "foundation/KxThreadPool.h"
#include "librarian/IKxEditorLibrarian.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinModule.h"
#include "sim/machine/SimMachine.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

bool acceptEveryDevice(const KxVariant&) {
    return true;
}

} // namespace

EditorTestMachine::EditorTestMachine() : EditorTestMachine(Options()) {}

// A step that fails after the attach returns early without an error, leaving m_handle unassigned;
// the destructor copes with each of these half-built states.
EditorTestMachine::EditorTestMachine(const Options& options) : m_options(options) {
    m_folder = std::make_unique<KxTestFolder>();
    const std::string& root = m_folder->host();
    for (const char* folder : {"home", "config", "data", "cache", "runtime", "tmp"}) {
        std::filesystem::create_directories(root + "/" + folder);
    }
    // The environment is changed before the clock, the driver or the simulator is touched, so that
    // they find this root. TMPDIR comes after the folder was made, which therefore does not lie
    // inside itself.
    setEnvironment("KX_MACHINE_ROOT", root);
    setEnvironment("HOME", root + "/home");
    setEnvironment("XDG_CONFIG_HOME", root + "/config");
    setEnvironment("XDG_DATA_HOME", root + "/data");
    setEnvironment("XDG_CACHE_HOME", root + "/cache");
    setEnvironment("XDG_RUNTIME_DIR", root + "/runtime");
    setEnvironment("TMPDIR", root + "/tmp");
    m_time = std::make_unique<KxVirtualTimeScope>();

    if (options.transport == SimMachine::Transport::Driver) {
        m_driver = KxInstallFloorUnitDriverChain(root);
    } else {
        const std::string library = root + "/ProgramData/Tarsel/Vaderadado";
        std::filesystem::create_directories(library);
        std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, library + "/Vaderadado.so");
    }

    if (!options.unit) {
        return;
    }
    SimMachine::DeviceSpec described;
    described.serial = "QS0001";
    described.catalogue = KX_DATA_DIR;
    described.setlists = options.setlists;
    described.presets = options.presets;
    described.irs = options.irs;
    described.transport = options.transport;
    described.usbFace = options.transport == SimMachine::Transport::Driver;
    m_unitId = SimMachine::instance().attach(described);
    m_center = KxDeviceCenter_Win::getInstance();
    // The maker is set before initialize, so that devices found from then on are made by this
    // factory.
    m_center->setDeviceMaker(KxDeviceFactory::makeFloorUnit);
    if (m_unitId == 0 || m_center->initialize(0, acceptEveryDevice) < 0) {
        return;
    }
    KxArray<unsigned> handles;
    // Waits up to 500 times 10 ms, 5 seconds on the platform clock, for the unit to be discovered.
    for (int i = 0; i < 500 && handles.count() == 0; ++i) {
        KxSleep(10);
        m_center->getConnectedDevices(handles);
    }
    if (handles.count() == 0 || m_center->setActiveDevice(handles.at(0), false) < 0) {
        return;
    }
    m_handle = handles.at(0);
}

// Takes things down in reverse: the device centre first, then the units, the driver they may run
// through, and virtual time. The thread joins the clock beforehand, as it may have left it. The
// environment and the folder go last, when nothing here uses them any more.
EditorTestMachine::~EditorTestMachine() {
    joinClock();
    if (m_center != nullptr) {
        m_center->shutdown();
        KxDeviceCenter_Win::releaseInstance(m_center);
        m_center = nullptr;
    }
    SimMachine::instance().detachAll();
    if (m_driver != nullptr) {
        WinUnregisterModule(m_driver);
        m_driver = nullptr;
    }
    m_time.reset();
    // Restored backwards, so a variable that was set twice ends with its oldest value.
    for (auto it = m_savedEnvironment.rbegin(); it != m_savedEnvironment.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
    m_folder.reset();
}

// Attaches a further unit with the same content and transport as the constructor's. It becomes
// neither unit() nor the active device; the caller keeps the returned id for unplugUnit and
// unitOf.
int EditorTestMachine::plugUnit(const std::string& serial, std::uint16_t productId, std::uint32_t firmware,
                                const std::string& stateFolder) {
    SimMachine::DeviceSpec described;
    described.serial = serial;
    described.stateFolder = stateFolder;
    described.productId = productId;
    described.firmware = firmware;
    described.catalogue = KX_DATA_DIR;
    described.setlists = m_options.setlists;
    described.presets = m_options.presets;
    described.irs = m_options.irs;
    described.transport = m_options.transport;
    described.usbFace = m_options.transport == SimMachine::Transport::Driver;
    return SimMachine::instance().attach(described);
}

bool EditorTestMachine::unplugUnit(int id) {
    return SimMachine::instance().detach(id);
}

// The plain pointer does not keep the unit alive, so it should not be held past unplugUnit.
SimFloorUnit* EditorTestMachine::unitOf(int id) {
    return SimMachine::instance().floorUnit(id).get();
}

void EditorTestMachine::setEnvironment(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv, which may invalidate the pointer from getenv. A null
    // entry records that the variable was not set, as opposed to set but empty.
    m_savedEnvironment.emplace_back(name, old != nullptr ? std::make_unique<std::string>(old) : nullptr);
    setenv(name, value.c_str(), 1);
}

std::string EditorTestMachine::resources() const {
    return KX_DATA_DIR;
}

// Needs the unit the constructor attached; with Options::unit off there is nothing to refer to.
SimFloorUnit& EditorTestMachine::unit() {
    return *SimMachine::instance().floorUnit(m_unitId);
}

std::string EditorTestMachine::udid() const {
    return std::to_string(deviceId());
}

std::uint32_t EditorTestMachine::deviceId() const {
    KxDevice* device = m_center->deviceForHandle(m_handle);
    return device != nullptr ? device->midiId() : 0;
}

std::uint32_t EditorTestMachine::firmwareVersion() const {
    auto* device = static_cast<KxOrvexDevice*>(m_center->deviceForHandle(m_handle));
    return device != nullptr ? device->firmwareVersion() : 0;
}

// The ports and their options are matched by position: editor, librarian, notification. The
// constructor must have reached an active device, because the identity and the ports are all
// looked up through m_handle.
std::int32_t EditorTestMachine::connect(IKxEditorLibrarian* librarian) {
    IDevicePort* ports[3] = {m_center->getDevicePort(m_handle, kEditorMode),
                             m_center->getDevicePort(m_handle, kLibrarianMode),
                             m_center->getDevicePort(m_handle, kOrvexNotificationMode)};
    const std::int32_t options[3] = {0, 0, 0};
    return librarian->connect(KxString(udid().c_str()), deviceId(), firmwareVersion(), options, ports, 3);
}

namespace {

// Whether the thread left the clock because its event loop blocked (not through leaveClock).
thread_local bool tLeftForTheLoop = false;

// The Unix dispatcher runs the timers that came due in its wait right after the wait, before the
// next awake: without this, a timer's slot (a repeating timer catching up) would run while time
// moves on, and never catch up. Every event the GUI thread delivers joins the clock again.
class JoinOnDelivery : public QObject {
public:
    using QObject::QObject;
    // Only watches: returning false lets the event go on to its receiver, by which time the thread
    // is back on the clock.
    bool eventFilter(QObject*, QEvent*) override {
        if (tLeftForTheLoop) {
            tLeftForTheLoop = false;
            KxClock::attachThread();
        }
        return false;
    }
};

// The thread's own flag makes a second call harmless; without it each signal would be connected
// twice.
void followThisEventLoop() {
    thread_local bool following = false;
    if (following) {
        return;
    }
    following = true;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Runs directly on the dispatcher's thread just before it waits. Staying on the clock while
    // blocked would hold virtual time still for the other threads. The flag is set so that the
    // event filter knows it may rejoin.
    QObject::connect(
        dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
        [] {
            KxClock::detachThread();
            tLeftForTheLoop = true;
        },
        Qt::DirectConnection);
    QObject::connect(
        dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
        [] {
            tLeftForTheLoop = false;
            KxClock::attachThread();
        },
        Qt::DirectConnection);
    // The application's filters see the events of its own thread only.
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr && QThread::currentThread() == application->thread()) {
        // The dispatcher owns the filter, so the two are deleted together.
        application->installEventFilter(new JoinOnDelivery(dispatcher));
    }
}

} // namespace

// The signals must be connected on the thread that is to be followed. For another thread, a
// context object is moved there and a zero timer runs the set-up once that thread's loop turns, so
// following has not yet begun when this returns.
void EditorTestMachine::followEventLoop(QThread* thread) {
    if (thread == QThread::currentThread()) {
        followThisEventLoop();
        return;
    }
    auto* context = new QObject();
    context->moveToThread(thread);
    // A thread that ends before its loop took up the timer goes with the context and its timer
    // event; on the thread itself, as the context lives there. Connected before the timer is
    // posted: once it is, the thread may delete the context at any moment.
    QObject::connect(
        thread, &QThread::finished, context, [context] { delete context; }, Qt::DirectConnection);
    QTimer::singleShot(0, context, [context] {
        followThisEventLoop();
        context->deleteLater();
    });
}

// False before the thread has a dispatcher, and for GLib's dispatcher or a class derived from it.
bool EditorTestMachine::canFollowEventLoop() {
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher != nullptr && !dispatcher->inherits("QEventDispatcherGlib");
}

// Clearing the flag keeps the event filter from rejoining at the next delivery. On a followed
// thread the dispatcher's next awake still joins the clock again.
void EditorTestMachine::leaveClock() {
    tLeftForTheLoop = false;
    KxClock::detachThread();
}

void EditorTestMachine::joinClock() {
    KxClock::attachThread();
}

// Taken before an action, this is the starting point to hand to opsSince afterwards.
std::size_t EditorTestMachine::requestCount() {
    return unit().frames().requests().size();
}

// Gives channel and opcode of the requests from that index on: with 5 recorded and from at 3, the
// last two. A start at or past the end gives none.
std::vector<std::pair<int, int>> EditorTestMachine::opsSince(std::size_t from) {
    const std::vector<SimFrameLayer::Request> requests = unit().frames().requests();
    std::vector<std::pair<int, int>> ops;
    for (std::size_t i = from; i < requests.size(); ++i) {
        ops.emplace_back(requests[i].channel, requests[i].opcode);
    }
    return ops;
}

// Without a unit from the constructor, the errors of all attached devices are added up, with 0 for
// a device that has no floor unit. Otherwise only the constructor's unit counts, and those added
// by plugUnit must be asked through unitOf.
int EditorTestMachine::protocolErrors() {
    if (m_unitId == 0) {
        int errors = 0;
        for (const SimMachine::Device& device : SimMachine::instance().devices()) {
            errors += device.unit ? device.unit->protocolErrors() : 0;
        }
        return errors;
    }
    return unit().protocolErrors();
}

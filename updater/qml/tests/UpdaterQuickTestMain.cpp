// Qt Quick tests of the updater's window over its real property tree: the controllers, the local
// web service over TLS and a simulated floor unit on the stand-in interface library. Each test
// file gets a tree of its own; the service, the machine and the unit last for the run.

// Before any Qt header: the simulated world names a function emit.
#include "sim/machine/SimMachine.h"

#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QObjectListModel.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "platform/win32/WinDebug.h"
#include "sim/webservice/SimWebService.h"
#include "testsupport/KxTestFolder.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/app/Device.h"
#include "updater/app/UpdateUtility.h"
#include "updater/app/UpdateUtilityControlLayer.h"
#include "updater/app/UpdaterMetaTypes.h"
#include "updater/app/UpdaterSettings.h"
#include "updater/app/UpdatesController.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QtQuickTest>
#include <QtWebEngine/qtwebengineglobal.h>

#include <json/value.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

// Goes both into the flash archive and into the release entry that offers it.
constexpr std::uint32_t kFloorUnitMidiId = 0x210001;
constexpr std::uint32_t kNewFirmware = 0x02810020;

// Guards g_warnings, because Qt calls a message handler on whichever thread logs.
std::mutex g_mutex;
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

// Keeps warnings and critical messages for the tests and passes every message on to the handler
// that was there before. The lock is released before that call, so the earlier handler never runs
// under it.
void catchMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_warnings.append(message);
    }
    if (g_previous != nullptr) {
        g_previous(type, context, message);
    }
}

// Builds the firmware that the service hands out: one node with a 4-byte-word image and a
// 2-byte-word image, packed into an image archive and then wrapped as the single slice of a flash
// archive.
std::vector<std::uint8_t> floorUnitArchive() {
    FwImage main;
    main.id = 0;
    main.version = kNewFirmware;
    main.wordSize = 4;
    main.words.push_back(kNewFirmware);
    // The version is word 0, so the loop starts at 1 and the image ends up with 9 * 8192 + 100 =
    // 73828 words. The product wraps at 32 bits: i = 2 gives 5308871522 - 4294967296 = 1013904226.
    for (std::uint32_t i = 1; i < 9 * 8192 + 100; ++i) {
        main.words.push_back(i * 2654435761u);
    }
    FwImage second;
    second.id = 1;
    second.version = 7;
    second.wordSize = 2;
    // The mask keeps each value within the 2-byte word size: i = 2 gives 81006, stored as 81006 -
    // 65536 = 15470.
    for (std::uint32_t i = 0; i < 20000; ++i) {
        second.words.push_back((i * 40503u) & 0xFFFF);
    }
    const FwNode node{0, 0, {main, second}};
    const auto image = FwArchiveBuilder::imageArchive({node}, 2, FwArchiveFault::None);
    return FwArchiveBuilder::flashArchive(kFloorUnitMidiId, 1, {FwSlice{1, 1, image}});
}

} // namespace

// What the pages' tests reach beyond the tree: the service's switches and pages, the Qt warnings,
// rows of devices the unit cannot show, and the order of property writes.
class UpdaterTestSupport : public QObject {
    Q_OBJECT

public:
    // All four pointers are borrowed. The layer must outlive this object, which is why dropLayer
    // deletes this one first.
    UpdaterTestSupport(SimWebService* service, SimWebService* stranger, UpdateUtilityControlLayer* layer,
                       QQmlEngine* engine)
        : m_service(service), m_stranger(stranger), m_layer(layer) {
        // Qt.quit() in a page emits this signal, and the count lets a test see that it was asked
        // for.
        connect(engine, &QQmlEngine::quit, this, [this] { ++m_quits; });
    }

    Q_INVOKABLE QStringList warnings() const {
        // The list is copied under the lock, so the caller's copy does not change when more
        // warnings arrive.
        std::lock_guard<std::mutex> lock(g_mutex);
        return g_warnings;
    }
    Q_INVOKABLE void clearWarnings() {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_warnings.clear();
    }
    Q_INVOKABLE int quits() const { return m_quits; }
    Q_INVOKABLE QString password() const { return m_password; }
    void setPassword(const QString& password) { m_password = password; }

    // "hold", "http500" or "envelope" for every reply of one call.
    Q_INVOKABLE void setFault(const QString& key, const QString& fault) {
        // A word that matches none of the three leaves the switch as it was constructed, and it is
        // still set for the key.
        SimWebFaultSwitch choice;
        if (fault == "hold") {
            choice.hold = true;
        } else if (fault == "http500") {
            choice.fault = SimWebFault::Http500;
        } else if (fault == "envelope") {
            choice.fault = SimWebFault::Envelope;
            choice.code = "99";
            choice.text = "Service closed for maintenance";
        }
        m_service->setFault(key.toStdString(), choice);
    }
    Q_INVOKABLE void clearFaults() {
        // The switches go first, so that a call arriving after the release does not meet the old
        // hold again.
        m_service->clearFaults();
        m_service->releaseHeld();
    }
    // The service's worker holds the reply, not this thread: waiting here blocks no request.
    Q_INVOKABLE bool waitForHeld(int count) { return m_service->waitForHeld(std::size_t(count)); }
    Q_INVOKABLE void releaseHeld() { m_service->releaseHeld(); }
    // The service's requests to a path; release listings of the firmware only (the driver check
    // lists too, on a timer of its own).
    Q_INVOKABLE int requests(const QString& path) const {
        int count = 0;
        for (const SimWebServiceRequest& request : m_service->requests()) {
            // Paths other than the release listing count every request. For the listing, three
            // requests of which two carry products_id 5 count as 2.
            const bool listing = request.path == "/api/rest/v1/release/list";
            count += request.path == path.toStdString() && (!listing || request.param("products_id") == "5")
                         ? 1
                         : 0;
        }
        return count;
    }
    Q_INVOKABLE QString page(const QString& path) const {
        return QString("https://127.0.0.1:%1%2").arg(m_service->port()).arg(path);
    }
    Q_INVOKABLE QString strangerPage(const QString& path) const {
        // This server presents the other-ca certificate, whereas onARootOfOurOwn installs ca.pem,
        // so the page tests a server from outside that trust.
        return QString("https://127.0.0.1:%1%2").arg(m_stranger->port()).arg(path);
    }
    Q_INVOKABLE QString screenshotFolder() const {
        // mkpath creates missing parents too and succeeds when the folder is already there.
        QDir().mkpath(KX_SCREENSHOT_DIR);
        return KX_SCREENSHOT_DIR;
    }

    // A row the unit cannot give: verifying its environment, or found in a bad one.
    Q_INVOKABLE QObject* addDevice(const QString& name, bool verifying, bool verified) {
        auto* updates = m_layer->updates();
        // The model takes the device over on append and deletes it on removal, so a test must not
        // use the returned object after removeDevice.
        auto* device = new Device(nullptr, updates);
        device->setOfficialName(name);
        device->setImage("device-render-orvex-floor.png");
        device->setIsVerifyingEnvironment(verifying);
        device->setIsEnvironmentVerified(verified);
        // Appended last, so the row already has its values when the model announces it.
        updates->deviceListModel()->append(device);
        return device;
    }
    Q_INVOKABLE void removeDevice(QObject* device) {
        QObjectListModel* model = m_layer->updates()->deviceListModel();
        // indexOf gives -1 for an object that is not in the model, and the call then changes
        // nothing.
        const int row = model->list().indexOf(device);
        if (row < 0) {
            return;
        }
        // The model deletes what it lets go.
        model->removeAt(row);
    }

    // Every later change of these properties, as "path=value", in order.
    Q_INVOKABLE void recordWrites(const QStringList& paths) {
        // A new recording starts empty, and the old connections are cut first; otherwise a
        // property named in both recordings would be written down twice per change.
        m_writes.clear();
        for (const QMetaObject::Connection& connection : m_recorders) {
            disconnect(connection);
        }
        m_recorders.clear();
        for (const QString& path : paths) {
            QObjProperty* property = m_layer->getProperty(path);
            if (property == nullptr) {
                // An unknown path leaves an entry in the list, so a misspelt name shows up in
                // writes() instead of looking like a property that never changed.
                m_writes.append("missing " + path);
                continue;
            }
            // The value is read when the change is signalled, so an integer property "a/b" going
            // to 3 and then 4 records "a/b=3" and "a/b=4". The path is captured by value because
            // the argument list is gone by then.
            m_recorders.append(connect(property, &QObjProperty::changed, this, [this, path, property] {
                m_writes.append(path + "=" + valueOf(property));
            }));
        }
    }
    Q_INVOKABLE QStringList writes() const { return m_writes; }

private:
    // Tries the property kinds in turn. A kind not handled here gives an empty text, so its change
    // is still recorded as "path=".
    static QString valueOf(QObjProperty* property) {
        if (auto* flag = qobject_cast<TwoStateProperty*>(property)) {
            return flag->state() ? "true" : "false";
        }
        if (auto* number = qobject_cast<QIntProperty*>(property)) {
            return QString::number(number->value());
        }
        if (auto* text = qobject_cast<QStringProperty*>(property)) {
            return text->string();
        }
        if (auto* real = qobject_cast<QRealProperty*>(property)) {
            // Reals are recorded by their normalized value with QString's default six significant
            // digits, so one third reads "0.333333".
            return QString::number(real->normalizedValue());
        }
        return QString();
    }

    SimWebService* m_service;
    SimWebService* m_stranger;
    UpdateUtilityControlLayer* m_layer;
    QStringList m_writes;
    QList<QMetaObject::Connection> m_recorders;
    QString m_password;
    int m_quits = 0;
};

// The root object's two services to the pages, at the scale of a 96-dpi screen.
class TestScriptRoot : public QObject {
    Q_OBJECT

public slots:
    // One to one: a font size of 12 stays 12.
    double getDpiIndependentFontSize(int fontSize) { return fontSize; }
    QString webPage(const QString& path) const { return UpdaterSettings().webPage(path); }
};

// Qt Quick Test calls these slots by name: applicationAvailable once when the application exists,
// qmlEngineAvailable for the engine of each test file, and cleanupTestCase once at the end. The
// services and the simulated machine therefore live through the whole run, while the control layer
// and its test support are replaced per file.
class UpdaterQuickSetup : public QObject {
    Q_OBJECT

public:
    // Made before the application, as the web engine asks.
    UpdaterQuickSetup() { QtWebEngine::initialize(); }

public slots:
    void applicationAvailable() {
        // Installed before the rest of the setup, so warnings raised there are caught as well.
        g_previous = qInstallMessageHandler(catchMessage);
        // An empty hook swallows the debugger output for the run.
        WinSetDebugOutputHook([](const std::string&) {});
        // The names and the format decide which file a default-made QSettings opens, so they are
        // set before the first one is used.
        QCoreApplication::setOrganizationName("Tarsel");
        QCoreApplication::setApplicationName("Tarsel Updater");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // Points at a socket that does not exist, so no session bus of the host is reached.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-no-bus", 1);
        registerUpdaterMetaTypes();
        UpdateUtility::initResources();
        UpdateUtility::registerTypes();
        std::string error;
        // Port 0 lets the system choose a free port; the pages ask port() for it afterwards.
        if (!m_stranger.start(std::string(KX_TEST_PKI) + "/other-ca.pem",
                              std::string(KX_TEST_PKI) + "/other-ca.key", 0, &error)) {
            fail("the second web service does not start: " + error);
        }
        // With this variable set, the run uses a root prepared beforehand; without it, everything
        // is built in a temporary test folder.
        const char* runRoot = std::getenv("KX_UPDATER_RUN_ROOT");
        if (runRoot != nullptr) {
            onTheRunsRoot(runRoot);
        } else {
            onARootOfOurOwn();
        }
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        // The layer of the previous test file goes before this file's settings are reset and a new
        // layer reads them.
        dropLayer();
        // A fresh user for each file: no remembered sign-in, no offline mode.
        QSettings().remove("Account");
        m_layer = new UpdateUtilityControlLayer(&m_factory);
        m_support = new UpdaterTestSupport(&m_service, &m_stranger, m_layer, engine);
        m_support->setPassword(m_password);
        QQmlContext* context = engine->rootContext();
        // These are the global names the QML files use. The context does not own the objects, so
        // they stay this class's to delete.
        context->setContextProperty("ScriptRoot", &m_scriptRoot);
        context->setContextProperty("ControlLayer", m_layer);
        context->setContextProperty("UpdatesController", m_layer->updates());
        context->setContextProperty("TestSupport", m_support);
    }

    void cleanupTestCase() {
        // The layer goes first, so nothing of the updater is still using the unit or the services
        // while they are checked and stopped.
        dropLayer();
        // The units are checked before detachAll, while the machine still lists them. The abort
        // makes the run fail even when every QML test passed.
        for (const SimMachine::Device& device : SimMachine::instance().devices()) {
            if (device.unit->protocolErrors() != 0) {
                std::fprintf(stderr, "the floor unit counted %d protocol errors\n",
                             device.unit->protocolErrors());
                std::abort();
            }
        }
        SimMachine::instance().detachAll();
        m_service.stop();
        m_stranger.stop();
        // Read after the stop, so errors counted while the service was finishing are included.
        if (m_service.protocolErrors() != 0) {
            for (const std::string& text : m_service.protocolErrorTexts()) {
                std::fprintf(stderr, "web service: %s\n", text.c_str());
            }
            std::abort();
        }
        WinSetDebugOutputHook(nullptr);
        qInstallMessageHandler(g_previous);
    }

private:
    [[noreturn]] static void fail(const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::abort();
    }

    // What the run command prepares (tools/updater-root.sh): its machine file, its catalogue and
    // certificates, the user's folders and settings; the service on the port the root was made for.
    void onTheRunsRoot(const std::string& root) {
        setenv("KX_MACHINE_ROOT", root.c_str(), 1);
        setenv("HOME", (root + "/home").c_str(), 1);
        // setPath does not affect QSettings objects that already exist, so it comes before the
        // first use.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(root + "/home/.config"));
        const char* port = std::getenv("KX_UPDATER_RUN_PORT");
        const char* password = std::getenv("KX_UPDATER_RUN_PASSWORD");
        std::string error;
        // The order matters: both variables are checked before atoi reads the port, and the
        // catalogue is loaded before the service starts to answer. If a variable is absent, the
        // error text stays empty.
        if (port == nullptr || password == nullptr ||
            !m_service.loadCatalogue(root + "/webservice/catalogue.json", &error) ||
            !m_service.start(root + "/webservice/pki/server.pem", root + "/webservice/pki/server.key",
                             std::atoi(port), &error)) {
            fail("the run's web service does not start: " + error);
        }
        m_password = QString::fromUtf8(password);
    }

    void onARootOfOurOwn() {
        // The machine root is set before its folders are filled; the certificate and the library
        // module below go where the simulated machine keeps them.
        setenv("KX_MACHINE_ROOT", m_root.host().c_str(), 1);
        std::filesystem::create_directories(m_root.host("certs"));
        std::filesystem::copy_file(std::string(KX_TEST_PKI) + "/ca.pem", m_root.host("certs/ca.pem"));
        const std::string library = m_root.host("ProgramData/Tarsel/Vaderadado");
        std::filesystem::create_directories(library);
        std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, library + "/Vaderadado.so");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(m_root.host("config")));
        // The web views trust what the NSS database of the user's home trusts: the test CA.
        const std::string home = m_root.host("home");
        std::filesystem::create_directories(home + "/.pki/nssdb");
        const std::string database = "sql:" + home + "/.pki/nssdb";
        // The first certutil call creates a database without a password, and the second adds the
        // test CA. The trust "C,," makes it an accepted issuer of server certificates and nothing
        // more.
        const std::string trust = "certutil -N -d " + database + " --empty-password && certutil -A -d " +
                                  database + " -n KxTestCA -t C,, -i " + std::string(KX_TEST_PKI) + "/ca.pem";
        // A failure is reported but does not end the run, unlike a service that cannot start.
        if (std::system(trust.c_str()) != 0) {
            std::fprintf(stderr, "certutil could not make the web views' certificate database\n");
        }
        setenv("HOME", home.c_str(), 1);

        // The service has to expect the key the updater sends by default.
        m_service.setApiKey(UpdaterSettings::kDefaultApiKey);
        m_password = "demo pass";
        m_service.addAccount("demo", m_password.toStdString());
        std::string error;
        if (!m_service.start(std::string(KX_TEST_PKI) + "/server.pem",
                             std::string(KX_TEST_PKI) + "/server.key", 0, &error)) {
            fail("the local web service does not start: " + error);
        }
        // The port is known only after the start, so the settings and the release's page addresses
        // are written after it.
        const QString host = QString("127.0.0.1:%1").arg(m_service.port());
        QSettings().setValue("WebService/Host", host);
        QSettings().setValue("WebService/WebHost", host);
        Json::Value release;
        // The same id, as a number, ties the archive to this release in setArchive below.
        release["id"] = "7";
        release["version"] = "2.81";
        release["release_date"] = "2026-11-30";
        release["description"] = "Firmware 2.81 for Orvex.\nSteadier footswitches.\nA brighter display.\n"
                                 "Faster preset changes.\nQuieter noise gate.\nTwo new amplifier models.";
        release["pre_update_url"] = "https://" + host.toStdString() + "/index.html";
        release["post_update_url"] = "https://" + host.toStdString() + "/index.html";
        m_service.addRelease(UpdatesController::kFirmwareProductsId, kFloorUnitMidiId, release);
        m_service.setArchive(7, floorUnitArchive());

        SimMachine::DeviceSpec unit;
        unit.serial = "QML0001";
        unit.stateFolder = m_root.host("floorunit");
        // The unit's state folder has to exist before the unit is attached.
        std::filesystem::create_directories(unit.stateFolder);
        SimMachine::instance().attach(unit);
    }

    // The support object holds the layer and connections to its properties, so it is deleted
    // first. Clearing both pointers allows a second call, as at the first test file, where both
    // are still null.
    void dropLayer() {
        delete m_support;
        m_support = nullptr;
        delete m_layer;
        m_layer = nullptr;
    }

    // Members are destroyed in reverse order, so the folder outlasts the services that were
    // started from it, and the factory outlasts any use by the layer.
    KxTestFolder m_root;
    SimWebService m_service;
    SimWebService m_stranger;
    NormalizationAlgorithmFactory m_factory;
    TestScriptRoot m_scriptRoot;
    UpdateUtilityControlLayer* m_layer = nullptr;
    UpdaterTestSupport* m_support = nullptr;
    QString m_password;
};

QUICK_TEST_MAIN_WITH_SETUP(updater_qml, UpdaterQuickSetup)

#include "UpdaterQuickTestMain.moc"

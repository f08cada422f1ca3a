/*
 * Builds and tears down the simulated machine, the editor bridge and the control layer around each
 * test, and gives the tests short access to the layer's properties by path. SetUp makes the
 * machine first, then the debug collector and the editor; a test calls makeLayer when it wants the
 * layer. Both event loops run on the machine's virtual time, so steps that block on a thread must
 * leave that clock and join it again. Debug lines go from Qt's message handler into one list
 * shared by the whole process.
 */
#include "app/controllers/tests/ControllersOnMachine.h"

#include "app/controllayer/NormalizationAlgorithmFactory.h"

#include <QMutex>
#include <QSettings>
#include <QThread>

namespace {

// Qt calls the message handler on the thread that writes the message, which may be the editor's
// worker, so each access to gLines takes this lock.
QMutex gLinesMutex;
QStringList gLines;
// One slot for the whole process: collectors must not overlap, or the second would save collect as
// the handler to restore.
QtMessageHandler gPrevious = nullptr;

// Keeps debug messages only; other types are dropped here and do not reach the earlier handler.
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg) {
        QMutexLocker lock(&gLinesMutex);
        gLines.append(message);
    }
}

// Static, so the factory outlives each layer that was given its address.
NormalizationAlgorithmFactory* normalization() {
    static NormalizationAlgorithmFactory factory;
    return &factory;
}

} // namespace

DebugLines::DebugLines() {
    QMutexLocker lock(&gLinesMutex);
    gLines.clear();
    gPrevious = qInstallMessageHandler(collect);
}

DebugLines::~DebugLines() {
    qInstallMessageHandler(gPrevious);
}

QStringList DebugLines::lines() const {
    QMutexLocker lock(&gLinesMutex);
    return gLines;
}

int DebugLines::count(const QString& line) const {
    QMutexLocker lock(&gLinesMutex);
    return gLines.count(line);
}

void ControllersOnMachine::SetUp() {
    EditorTestMachine::Options options = machineOptions();
    options.unit = unitAtStart();
    m_machine = std::make_unique<EditorTestMachine>(options);
    ASSERT_TRUE(EditorTestMachine::canFollowEventLoop());
    // QSettings keeps the first folder it found for the process; each machine has its own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(m_machine->root() + "/config"));
    m_debug = std::make_unique<DebugLines>();
    m_editor = std::make_unique<Editor>(QString::fromStdString(m_machine->resources()));
    // Needs the editor, whose worker thread is followed along with the test's own.
    EditorTestMachine::followEventLoop(m_editor->workerThread());
    EditorTestMachine::followEventLoop(QThread::currentThread());
}

// The layer goes before the editor it points to, and the machine goes last. The collector outlives
// both, so lines written while they shut down are still caught.
void ControllersOnMachine::TearDown() {
    destroyLayer();
    EditorTestMachine::leaveClock();
    m_editor.reset();
    EditorTestMachine::joinClock();
    if (m_machine) {
        EXPECT_EQ(m_machine->protocolErrors(), 0);
    }
    m_debug.reset();
    m_machine.reset();
}

void ControllersOnMachine::makeLayer() {
    m_layer = std::make_unique<OrvexControlLayer>(normalization(), m_editor.get(), nullptr);
}

void ControllersOnMachine::destroyLayer() {
    // The device center joins its threads, which may need time to move.
    EditorTestMachine::leaveClock();
    m_layer.reset();
    EditorTestMachine::joinClock();
}

QObjProperty* ControllersOnMachine::property(const QString& path) const {
    QObjProperty* found = m_layer ? m_layer->getProperty(path) : nullptr;
    EXPECT_NE(found, nullptr) << path.toStdString();
    return found;
}

bool ControllersOnMachine::state(const QString& path) const {
    auto* found = qobject_cast<TwoStateProperty*>(property(path));
    return found != nullptr && found->state();
}

int ControllersOnMachine::value(const QString& path) const {
    auto* found = qobject_cast<QIntProperty*>(property(path));
    return found != nullptr ? found->value() : -1;
}

QString ControllersOnMachine::string(const QString& path) const {
    auto* found = qobject_cast<QStringProperty*>(property(path));
    return found != nullptr ? found->string() : QStringLiteral("<none>");
}

QStringList ControllersOnMachine::stringList(const QString& path) const {
    auto* found = qobject_cast<QStringListProperty*>(property(path));
    return found != nullptr ? found->stringList() : QStringList{QStringLiteral("<none>")};
}

void ControllersOnMachine::setState(const QString& path, bool state) {
    if (auto* found = qobject_cast<TwoStateProperty*>(property(path))) {
        found->setState(state);
    }
}

void ControllersOnMachine::setValue(const QString& path, int value) {
    if (auto* found = qobject_cast<QIntProperty*>(property(path))) {
        found->setValue(value);
    }
}

void ControllersOnMachine::setString(const QString& path, const QString& string) {
    if (auto* found = qobject_cast<QStringProperty*>(property(path))) {
        found->setString(string);
    }
}

bool ControllersOnMachine::waitConnected(bool connected) {
    return processEventsUntil([this, connected] { return state("/Device/IsDeviceConnected") == connected; });
}

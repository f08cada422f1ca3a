/*
 * Builds a test machine with a root object on it for each test and takes both down again. SetUp()
 * starts without a unit; a test that needs one calls connectUnit(), which plugs it in and runs the
 * event loop until the control layer reports it connected. The other methods look up the window
 * and the properties through the root.
 */
#include "app/root/tests/RootOnMachine.h"

#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/shell/Editor.h"
#include "testsupport/app/EditorEventLoop.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QThread>

void RootOnMachine::SetUp() {
    EditorTestMachine::Options options;
    options.unit = false;
    m_machine = std::make_unique<EditorTestMachine>(options);
    ASSERT_TRUE(EditorTestMachine::canFollowEventLoop());
    // QSettings keeps the first folder it found for the process; each machine has its own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(m_machine->root() + "/config"));
    EditorTestMachine::followEventLoop(QThread::currentThread());
    // The root gets a plain pointer to the watcher, so the watcher is made first and released
    // after it.
    m_watcher = std::make_unique<FileOpenRequestWatcher>();
    m_root = std::make_unique<Orvex>(m_watcher.get());
    // The worker thread can be named only once the root has made its editor.
    EditorTestMachine::followEventLoop(m_root->editor()->workerThread());
    ASSERT_NE(window(), nullptr);
}

void RootOnMachine::TearDown() {
    // The device center joins its threads, which may need time to move.
    EditorTestMachine::leaveClock();
    m_root.reset();
    EditorTestMachine::joinClock();
    m_watcher.reset();
    m_machine.reset();
}

bool RootOnMachine::connectUnit() {
    // 0 means that no unit was plugged in, so there is nothing to wait for.
    if (m_machine->plugUnit("QS0001") == 0) {
        return false;
    }
    return processEventsUntil([this] {
        auto* connected = qobject_cast<TwoStateProperty*>(property("/Device/IsDeviceConnected"));
        return connected != nullptr && connected->state();
    });
}

QQuickWindow* RootOnMachine::window() const {
    const QList<QObject*> roots = m_root->engine()->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

QObjProperty* RootOnMachine::property(const QString& path) const {
    return m_root->controlLayer()->getProperty(path);
}

// A missing property, or one of another type, also reads as an empty string.
QString RootOnMachine::string(const QString& path) const {
    auto* found = qobject_cast<QStringProperty*>(property(path));
    return found != nullptr ? found->string() : QString();
}

/*
 * Checks whether a newer release of the updater exists. Raising the Fetch property starts a
 * FetchUpdatesWorker on a thread of its own; its signals return to the slots here, which collect
 * the highest version reported and publish it once the check has succeeded. The destructor waits
 * for running checks.
 */
#include "updater/app/ApplicationController.h"

#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "updater/app/FetchUpdatesWorker.h"
#include "updater/app/VersionString.h"

#include <QThread>
#include <QtDebug>

namespace {

constexpr int kMaximumLength = QStringProperty::DefaultMaximumLength;

// Turns a version text into one number, so that versions can be compared with > instead of as
// text.
std::uint32_t packed(const QString& version) {
    return parseVersionString(version.toUtf8().constData());
}

} // namespace

// The latest available version starts equal to the program's own, so no update shows until a check
// has found one.
ApplicationController::ApplicationController(const QString& name, ControlLayer* controlLayer,
                                             NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                             QObject* parent)
    : Controller(name, controlLayer, factory, undoStack, parent),
      m_name(createStringProperty("Name", "Tarsel Updater", true, kMaximumLength)),
      m_version(createStringProperty("Version", "1.09", true, kMaximumLength)),
      m_latestAvailableVersion(createStringProperty("LatestAvailableVersion", "1.09", true, kMaximumLength)),
      m_deviceFamily(createStringProperty("DeviceFamily", "Talvane", true, kMaximumLength)),
      m_fetch(createTwoStateProperty("Fetch", false)),
      m_isFetching(createTwoStateProperty("IsFetching", false)) {}

ApplicationController::~ApplicationController() {
    // A check still running ends before the web-service client can go away.
    for (const QPointer<QThread>& thread : m_threads) {
        // Null for a thread that has finished and deleted itself; for a running one, wait() blocks
        // until its request returns.
        if (thread) {
            thread->quit();
            thread->wait();
        }
    }
}

void ApplicationController::onPropertyChanged() {
    // Fetch works as a trigger. It is put back to false first so it can be raised again, and that
    // change does not pass this condition, so it starts no second check.
    if (sender() == m_fetch && m_fetch->state()) {
        m_fetch->setState(false);
        fetchUpdates();
    }
}

// When the worker finishes, its thread stops, and the stopping thread deletes the worker and
// itself. The thread list exists only so the destructor can wait for those still running.
void ApplicationController::fetchUpdates() {
    auto* thread = new QThread();
    auto* worker = new FetchUpdatesWorker();
    worker->moveToThread(thread);
    connect(worker, &FetchUpdatesWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(worker, &FetchUpdatesWorker::started, this, &ApplicationController::onFetchUpdatesStarted);
    connect(worker, &FetchUpdatesWorker::updateInfo, this, &ApplicationController::onUpdateInfo);
    connect(worker, &FetchUpdatesWorker::error, this, &ApplicationController::onFetchUpdatesError);
    connect(worker, &FetchUpdatesWorker::finished, this, &ApplicationController::onFetchUpdatesFinished);
    connect(this, &ApplicationController::fetch, worker, &FetchUpdatesWorker::fetchUpdates);
    m_threads.removeAll(QPointer<QThread>());
    m_threads.append(thread);
    thread->start(QThread::InheritPriority);
    // Queued to the worker's thread, so the call returns at once and still arrives after the
    // disconnect below.
    emit fetch(kProductsId, kMidiId);
    // Each check has its own worker: a later check must not start this one again.
    disconnect(this, &ApplicationController::fetch, worker, &FetchUpdatesWorker::fetchUpdates);
}

void ApplicationController::onFetchUpdatesStarted() {
    qDebug() << Q_FUNC_INFO;
    m_isFetching->setState(true);
}

void ApplicationController::onUpdateInfo(QMap<QString, QString> info) {
    qDebug() << Q_FUNC_INFO;
    const QString version = info.value("version");
    qDebug().noquote() << "version: " + version;
    // Reports may come in any order, as only a higher version replaces the one held. It is not
    // published yet, because the check may still fail.
    if (packed(version) > packed(m_latestSeen)) {
        m_latestSeen = version;
    }
}

// The error is only logged; the user sees no message when this check fails.
void ApplicationController::onFetchUpdatesError(QString errorString) {
    qDebug() << Q_FUNC_INFO;
    qDebug().noquote() << errorString;
}

void ApplicationController::onFetchUpdatesFinished(bool success) {
    qDebug() << Q_FUNC_INFO;
    m_isFetching->setState(false);
    // Compared with the running version, not with the one last published: if the highest seen is
    // also 1.09, the property stays as it is. After a failed check nothing is published, though
    // the version seen is kept for the next one.
    if (success && !m_latestSeen.isEmpty() && packed(m_latestSeen) > packed(m_version->string())) {
        m_latestAvailableVersion->setString(m_latestSeen);
    }
}

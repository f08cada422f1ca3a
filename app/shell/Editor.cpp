/*
 * Carries requests and notifications between the GUI thread and the others. A request method gives
 * queue() a worker slot's signature and its arguments; the head of m_queue is posted to the worker
 * thread, and onRequestCompleted removes it and posts the next. The other way,
 * handleEdLibNotification converts a payload on the calling thread and either emits it at once or
 * leaves it in m_pending for event(). m_queue and m_busy have no lock and belong to the thread the
 * Editor lives on, while m_pending is shared under m_pendingLock.
 */
#include "app/shell/Editor.h"

#include "app/shell/EditorConversions.h"
#include "app/shell/EditorWorker.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"
#include "librarian/OrvexEditorLibrarian.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QLoggingCategory>
#include <QMetaType>
#include <QThread>

#include <utility>

// Every notification is logged at debug level; with the category off that costs one check.
Q_LOGGING_CATEGORY(lcEditorNotifications, "orvex.editor.notifications")

namespace {

// This bounds only the first wait in the destructor, after which a warning is logged; the second
// wait has no limit.
constexpr unsigned long kQuitWaitMs = 3000;

// The mark of a library notification waiting for the GUI thread: one event per notification,
// whose values the bridge keeps, so they are emitted once for every receiver instead of a queued
// copy of each value per receiver.
class NotificationEvent : public QEvent {
public:
    NotificationEvent() : QEvent(eventType()) {}

    // The number is registered on the first call and kept. The static's initialization is
    // thread-safe, so a library thread posting an event and the GUI thread testing one get the
    // same type.
    static QEvent::Type eventType() {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
};

// The types the bridge carries across threads, known by name before the first request or
// notification, whoever made the bridge.
void registerCarriedTypes() {
    // queue() looks types up by these names to copy arguments, and queued signals look them up to
    // carry their values. A name the meta-type system doesn't know could be neither copied nor
    // delivered.
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<int32_t>("int32_t");
    qRegisterMetaType<QList<bool>>("QList<bool>");
    qRegisterMetaType<QStringList>("QStringList");
    qRegisterMetaType<QMap<QVariant, QVariant>>();
    qRegisterMetaType<QMap<QVariant, QVariant>>("QMap<QVariant, QVariant>");
}

} // namespace

// m_threadId is taken from the constructing thread, so the Editor has to be built on the GUI
// thread; handleEdLibNotification compares against it to choose between emitting and posting.
Editor::Editor(const QString& resourcesFolder, QObject* parent)
    : QObject(parent), m_threadId(QThread::currentThreadId()), m_resourcesFolder(resourcesFolder) {
    registerCarriedTypes();
    m_librarian = KxCreateEditorLibrarian(1);
    if (m_librarian->initialize(KxString(resourcesFolder.toUtf8().constData())) < 0) {
        qCritical() << "Can not initialize EdLib with resources folder: " << resourcesFolder;
    }
    m_librarian->setApplicationInfo("Orvex", 0x02000100);
    m_librarian->setNotificationDelegate(this, nullptr);

    m_workerThread = new QThread();
    m_worker = new EditorWorker(m_librarian);
    // Slots connected to the worker run on its thread from here on, and its signals come back
    // queued to this one.
    m_worker->moveToThread(m_workerThread);

    // In this order: an error advances the queue before its receivers see it.
    connect(this, &Editor::deviceInfoChanged, m_worker, &EditorWorker::setDeviceInfo);
    // Both error and requestCompleted take the head off the queue, so a request has to end with
    // exactly one of them: with neither the queue stands still, with both the next request is
    // dropped from the head while it may still run.
    connect(m_worker, &EditorWorker::error, this, &Editor::onRequestCompleted);
    connect(m_worker, &EditorWorker::error, this, &Editor::error);
    connect(m_worker, &EditorWorker::importIRFailed, this, &Editor::importIRFailed);
    connect(m_worker, &EditorWorker::requestCompleted, this, &Editor::onRequestCompleted);
    // The worker is deleted on its own thread as that thread finishes, which is why the destructor
    // only clears its pointer.
    connect(m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_workerThread, &QThread::finished, m_workerThread, &QObject::deleteLater);
    connect(m_worker, &EditorWorker::irName, this, &Editor::irName);
    connect(m_worker, &EditorWorker::presetName, this, &Editor::presetName);
    connect(m_worker, &EditorWorker::setlistName, this, &Editor::setlistName);
    connect(m_worker, &EditorWorker::irNamesLoaded, this, &Editor::irNamesLoaded);
    connect(m_worker, &EditorWorker::setlistsNamesLoaded, this, &Editor::setlistsNamesLoaded);
    connect(m_worker, &EditorWorker::presetOperationProgressChanged, this,
            &Editor::presetOperationProgressChanged);
    connect(m_worker, &EditorWorker::presetOperationStarted, this, &Editor::presetOperationStarted);
    connect(m_worker, &EditorWorker::presetOperationFinished, this, &Editor::presetOperationFinished);
    connect(m_worker, &EditorWorker::iROperationProgressChanged, this, &Editor::iROperationProgressChanged);
    connect(m_worker, &EditorWorker::iROperationStarted, this, &Editor::iROperationStarted);
    connect(m_worker, &EditorWorker::iROperationFinished, this, &Editor::iROperationFinished);

    m_workerThread->start(QThread::InheritPriority);
}

Editor::~Editor() {
    // Requests not yet started never run; the running one ends before the librarian goes, bounded
    // by the librarian's own time-outs.
    while (m_queue.size() > 1) {
        // Only the head has been posted to the worker, so the entries behind it can be freed at
        // once. Taking them from the back leaves the head in place.
        destroyArguments(m_queue.last());
        m_queue.removeLast();
    }
    // quit() ends the thread's event loop only after the slot now running has returned.
    m_workerThread->quit();
    if (!m_workerThread->wait(kQuitWaitMs)) {
        qWarning() << "[Editor]: waiting for the running request to end";
        m_workerThread->wait();
    }
    // Deleting the thread object directly also drops the deleteLater that its finished signal may
    // have queued here.
    delete m_workerThread;
    m_workerThread = nullptr;
    m_worker = nullptr;
    // The waits above block this thread, so a completion signal queued to it has not been
    // delivered and the head is still here with its arguments.
    if (!m_queue.isEmpty()) {
        destroyArguments(m_queue.first());
        m_queue.clear();
    }
    // The worker holds the librarian's pointer, so the librarian goes only after the worker thread
    // has ended.
    m_librarian->shutdown();
    KxDestroyEditorLibrarian(static_cast<OrvexEditorLibrarian*>(m_librarian));
    m_librarian = nullptr;
}

void Editor::setDeviceInfo(QString udid, uint32_t deviceID, uint32_t firmwareVersion) {
    // The worker receives this through its own event loop and not through m_queue, so new device
    // information overtakes requests that are still waiting there. Receivers called directly still
    // read the old udid(), since m_udid is stored afterwards.
    Q_EMIT deviceInfoChanged(udid, deviceID, firmwareVersion);
    m_udid = udid;
}

void Editor::setUILockout(bool locked) {
    // This goes straight to the librarian on the calling thread and does not wait behind queued
    // requests.
    m_librarian->setDeviceSetting(KxVariant("UILockout"), KxVariant(locked));
}

void Editor::handleEdLibNotification(const KxString& name, const KxVariant* payload, void*) {
    qCDebug(lcEditorNotifications) << "[handleEdLibNotification]: " << name.c_str();
    const KxVariant none;
    // A null payload is treated as a null variant, so the notification still goes out, with an
    // invalid QVariant and the map flag false.
    const KxVariant& info = payload != nullptr ? *payload : none;
    QVariant notifyInfo;
    QMap<QVariant, QVariant> notifyInfoMap;
    // The payload is converted before any hand-over, so nothing refers to it after this call
    // returns. If an entry doesn't convert, the flag is false although the map may hold the
    // entries read before it; receivers have to go by the flag.
    const bool notifyInfoIsMap = kxDictionaryToQMap(info, notifyInfoMap);
    if (!notifyInfoIsMap) {
        kxVariantToQVariant(info, notifyInfo);
    }
    // On the GUI thread the signal is emitted inside the library's call, ahead of notifications
    // from other threads still waiting in m_pending.
    if (QThread::currentThreadId() == m_threadId) {
        Q_EMIT edLibNotification(qStringFromKxString(name), notifyInfoIsMap, notifyInfo, notifyInfoMap);
        return;
    }
    // Posted to the bridge, which lives on the GUI thread with the receivers: one event per
    // notification, in posting order among everything else posted to that thread.
    // Queued and posted under one lock, so the events and the queue keep one order.
    const std::lock_guard<std::mutex> lock(m_pendingLock);
    m_pending.push_back(
        {qStringFromKxString(name), notifyInfoIsMap, std::move(notifyInfo), std::move(notifyInfoMap)});
    // The event carries no data, only the promise that one entry waits in m_pending; Qt's event
    // queue takes ownership of it.
    QCoreApplication::postEvent(this, new NotificationEvent);
}

// Takes one entry from the front for each event, which matches the order of posting.
bool Editor::event(QEvent* event) {
    if (event->type() == NotificationEvent::eventType()) {
        PendingNotification note;
        {
            const std::lock_guard<std::mutex> lock(m_pendingLock);
            if (m_pending.empty()) {
                return true;
            }
            note = std::move(m_pending.front());
            m_pending.pop_front();
        }
        // The lock is already released here, so library threads can go on queueing notifications
        // while the receivers run.
        Q_EMIT edLibNotification(note.name, note.notifyInfoIsMap, note.notifyInfo, note.notifyInfoMap);
        return true;
    }
    return QObject::event(event);
}

// The signature has to name a slot of EditorWorker, with the arguments in the slot's order. The
// values are copied before the return, so callers may pass addresses of parameters and locals, but
// the type names are kept as pointers and have to be string literals. With three requests made
// while idle, the first is posted at once and two wait; each completion then posts the next until
// the queue is empty and m_busy falls.
void Editor::queue(const char* signature,
                   std::initializer_list<std::pair<const void*, const char*>> arguments) {
    Q_ASSERT(arguments.size() <= std::size_t(EditorRequest::kMaxArguments));
    EditorRequest request;
    for (const auto& [value, typeName] : arguments) {
        request.arguments.append({QMetaType::create(QMetaType::type(typeName), value), typeName});
    }
    const QMetaObject* meta = m_worker->metaObject();
    // Normalizing drops spaces and const references to match the meta-object's spelling:
    // "exportSetlist(uint32_t, const QString &)" becomes "exportSetlist(uint32_t,QString)".
    request.method = meta->method(meta->indexOfSlot(QMetaObject::normalizedSignature(signature).constData()));
    m_queue.append(request);
    if (!m_busy) {
        m_busy = true;
        invokeHead();
    }
}

// Needs a non-empty queue. The head stays in the queue while it runs, so queuedRequests() counts
// it too.
void Editor::invokeHead() {
    const EditorRequest& head = m_queue.first();
    // Places not filled below keep a null name, which invoke() takes as the end of the arguments;
    // a request without arguments leaves them all so.
    QGenericArgument places[EditorRequest::kMaxArguments];
    for (int i = 0; i < head.arguments.size(); ++i) {
        places[i] = QGenericArgument(head.arguments.at(i).typeName, head.arguments.at(i).data);
    }
    head.method.invoke(m_worker, Qt::QueuedConnection, places[0], places[1], places[2], places[3], places[4],
                       places[5], places[6], places[7], places[8], places[9]);
}

// The requests hold raw pointers that their removal from the list would not free. Clearing the
// list afterwards makes a second call harmless.
void Editor::destroyArguments(EditorRequest& request) {
    for (const EditorRequest::Argument& argument : request.arguments) {
        QMetaType::destroy(QMetaType::type(argument.typeName), argument.data);
    }
    request.arguments.clear();
}

void Editor::onRequestCompleted() {
    // A signal that arrives with nothing queued has no request to finish and is ignored.
    if (m_queue.isEmpty()) {
        return;
    }
    destroyArguments(m_queue.first());
    m_queue.removeFirst();
    if (m_queue.isEmpty()) {
        m_busy = false;
    } else {
        invokeHead();
    }
}

void Editor::requestIRName(uint32_t index) {
    // One name is asked for as a range that ends one past it: index 7 gives 7 and 8.
    requestIRNames(index, index + 1);
}

void Editor::clearIRs(QList<bool> list) {
    queue("clearIRs(QList<bool>)", {{&list, "QList<bool>"}});
}

void Editor::clearPresets(uint32_t setlistIndex, QList<bool> presetsList) {
    // The file name is appended without a separator, so the resources folder has to end with one.
    const QUrl defaultPreset = QUrl::fromLocalFile(m_resourcesFolder + "default_preset.vxp");
    queue("clearPresets(uint32_t, QList<bool>, const QUrl &)",
          {{&setlistIndex, "uint32_t"}, {&presetsList, "QList<bool>"}, {&defaultPreset, "QUrl"}});
}

void Editor::copyIR(uint32_t sourceIndex, uint32_t destinationIndex) {
    queue("copyIR(uint32_t, uint32_t)", {{&sourceIndex, "uint32_t"}, {&destinationIndex, "uint32_t"}});
}

void Editor::copyPresets(uint32_t sourceSetlistIndex, QList<bool> sourcePresetsList,
                         uint32_t destinationSetlistIndex, uint32_t destinationPresetIndex) {
    queue("copyPresets(uint32_t, QList<bool>, uint32_t, uint32_t)", {{&sourceSetlistIndex, "uint32_t"},
                                                                     {&sourcePresetsList, "QList<bool>"},
                                                                     {&destinationSetlistIndex, "uint32_t"},
                                                                     {&destinationPresetIndex, "uint32_t"}});
}

void Editor::exportBundle(QString destinationUrl) {
    queue("exportBundle(const QString &)", {{&destinationUrl, "QString"}});
}

void Editor::exportIRs(QList<bool> iRsList, QStringList destinationUrls) {
    queue("exportIRs(QList<bool>, const QStringList &)",
          {{&iRsList, "QList<bool>"}, {&destinationUrls, "QStringList"}});
}

void Editor::exportPresets(uint32_t setlistIndex, QList<bool> presetsList, QStringList destinationUrls) {
    queue("exportPresets(uint32_t, QList<bool>, const QStringList &)",
          {{&setlistIndex, "uint32_t"}, {&presetsList, "QList<bool>"}, {&destinationUrls, "QStringList"}});
}

void Editor::exportSetlist(uint32_t setlistIndex, QString destinationUrl) {
    queue("exportSetlist(uint32_t, const QString &)",
          {{&setlistIndex, "uint32_t"}, {&destinationUrl, "QString"}});
}

void Editor::importBundle(QString sourceUrl) {
    queue("importBundle(const QString &)", {{&sourceUrl, "QString"}});
}

void Editor::importIRs(uint32_t firstIRIndex, QStringList sourceUrls) {
    // The whole list is one request, and later requests wait until all of it is done.
    // importIRFailed is only passed on to receivers and does not advance the queue.
    queue("importIRs(uint32_t, const QStringList &)",
          {{&firstIRIndex, "uint32_t"}, {&sourceUrls, "QStringList"}});
}

void Editor::importPresets(uint32_t setlistIndex, uint32_t firstPresetIndex, QStringList sourceUrls) {
    queue("importPresets(uint32_t, uint32_t, const QStringList &)",
          {{&setlistIndex, "uint32_t"}, {&firstPresetIndex, "uint32_t"}, {&sourceUrls, "QStringList"}});
}

void Editor::importSetlist(uint32_t setlistIndex, QString sourceUrl) {
    queue("importSetlist(uint32_t, const QString &)", {{&setlistIndex, "uint32_t"}, {&sourceUrl, "QString"}});
}

void Editor::loadEditBufferFrom(uint32_t setlistIndex, uint32_t presetIndex) {
    queue("loadEditBufferFrom(uint32_t, uint32_t)",
          {{&setlistIndex, "uint32_t"}, {&presetIndex, "uint32_t"}});
}

void Editor::loadIRNames() {
    queue("loadIRNames()", {});
}

void Editor::loadSetlistsNames() {
    queue("loadSetlistsNames()", {});
}

void Editor::moveIR(uint32_t sourceIndex, uint32_t destinationIndex) {
    queue("moveIR(uint32_t, uint32_t)", {{&sourceIndex, "uint32_t"}, {&destinationIndex, "uint32_t"}});
}

void Editor::movePreset(uint32_t setlistIndex, uint32_t sourcePresetIndex, uint32_t destinationPresetIndex) {
    queue("movePreset(uint32_t, uint32_t, uint32_t)", {{&setlistIndex, "uint32_t"},
                                                       {&sourcePresetIndex, "uint32_t"},
                                                       {&destinationPresetIndex, "uint32_t"}});
}

void Editor::renameIR(uint32_t index, QString name) {
    queue("renameIR(uint32_t, const QString &)", {{&index, "uint32_t"}, {&name, "QString"}});
}

void Editor::renamePreset(uint32_t setlistIndex, uint32_t presetIndex, QString name) {
    queue("renamePreset(uint32_t, uint32_t, const QString &)",
          {{&setlistIndex, "uint32_t"}, {&presetIndex, "uint32_t"}, {&name, "QString"}});
}

void Editor::renameSetlist(uint32_t index, QString name) {
    queue("renameSetlist(uint32_t, const QString &)", {{&index, "uint32_t"}, {&name, "QString"}});
}

void Editor::requestIRNames(uint32_t startIndex, uint32_t endIndex) {
    // Single names from requestIRName come through here too, so both kinds keep the order in which
    // they were asked for.
    queue("requestIRNames(uint32_t, uint32_t)", {{&startIndex, "uint32_t"}, {&endIndex, "uint32_t"}});
}

void Editor::requestPresetNames(uint32_t setlistIndex, uint32_t firstPresetIndex, uint32_t lastPresetIndex) {
    queue("requestPresetNames(uint32_t, uint32_t, uint32_t)",
          {{&setlistIndex, "uint32_t"}, {&firstPresetIndex, "uint32_t"}, {&lastPresetIndex, "uint32_t"}});
}

void Editor::requestSetlistNames(uint32_t firstSetlistIndex, uint32_t lastSetlistIndex) {
    queue("requestSetlistNames(uint32_t, uint32_t)",
          {{&firstSetlistIndex, "uint32_t"}, {&lastSetlistIndex, "uint32_t"}});
}

void Editor::saveEditBuffer() {
    queue("saveEditBuffer()", {});
}

void Editor::saveEditBufferTo(QString filePath) {
    // The slot takes a const reference, but the copy is stored under the plain type name, which is
    // what the meta-type system creates and destroys.
    queue("saveEditBufferTo(const QString &)", {{&filePath, "QString"}});
}

#pragma once
// The one object through which the interface layer reaches the editor library. It hands the
// librarian out for synchronous calls, runs the longer librarian requests one at a time through
// EditorWorker on a thread of its own, and turns every library notification into the
// edLibNotification signal, which the controllers receive queued on the GUI thread.

#include "edlib/IEdLibNotificationDelegate.h"

#include <QList>
#include <QMap>
#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <mutex>

class EditorWorker;
class IKxEditorLibrarian;
class QThread;

// One queued request: the worker slot and heap copies of its arguments, made and destroyed
// through the meta-type system by the type's name.
struct EditorRequest {
    static constexpr int kMaxArguments = 10;
    struct Argument {
        void* data;
        const char* typeName;
    };
    QMetaMethod method;
    QList<Argument> arguments;
};

class Editor : public QObject, public IEdLibNotificationDelegate {
    Q_OBJECT
public:
    explicit Editor(const QString& resourcesFolder, QObject* parent = nullptr);
    ~Editor() override;

    IKxEditorLibrarian* librarian() const { return m_librarian; }
    void setDeviceInfo(QString udid, uint32_t deviceID, uint32_t firmwareVersion);
    QString udid() const { return m_udid; }
    void setUILockout(bool locked);
    // The thread the requests run on.
    QThread* workerThread() const { return m_workerThread; }

    void handleEdLibNotification(const KxString& name, const KxVariant* payload, void* context) override;

    void clearIRs(QList<bool> list);
    void clearPresets(uint32_t setlistIndex, QList<bool> presetsList);
    void copyIR(uint32_t sourceIndex, uint32_t destinationIndex);
    void copyPresets(uint32_t sourceSetlistIndex, QList<bool> sourcePresetsList,
                     uint32_t destinationSetlistIndex, uint32_t destinationPresetIndex);
    void exportBundle(QString destinationUrl);
    void exportIRs(QList<bool> iRsList, QStringList destinationUrls);
    void exportPresets(uint32_t setlistIndex, QList<bool> presetsList, QStringList destinationUrls);
    void exportSetlist(uint32_t setlistIndex, QString destinationUrl);
    void importBundle(QString sourceUrl);
    void importIRs(uint32_t firstIRIndex, QStringList sourceUrls);
    void importPresets(uint32_t setlistIndex, uint32_t firstPresetIndex, QStringList sourceUrls);
    void importSetlist(uint32_t setlistIndex, QString sourceUrl);
    void loadEditBufferFrom(uint32_t setlistIndex, uint32_t presetIndex);
    void loadIRNames();
    void loadSetlistsNames();
    void moveIR(uint32_t sourceIndex, uint32_t destinationIndex);
    void movePreset(uint32_t setlistIndex, uint32_t sourcePresetIndex, uint32_t destinationPresetIndex);
    void renameIR(uint32_t index, QString name);
    void renamePreset(uint32_t setlistIndex, uint32_t presetIndex, QString name);
    void renameSetlist(uint32_t index, QString name);
    void requestIRNames(uint32_t startIndex, uint32_t endIndex);
    void requestPresetNames(uint32_t setlistIndex, uint32_t firstPresetIndex, uint32_t lastPresetIndex);
    void requestSetlistNames(uint32_t firstSetlistIndex, uint32_t lastSetlistIndex);
    void saveEditBuffer();
    void saveEditBufferTo(QString filePath);

    // The requests waiting or running, and whether one runs.
    int queuedRequests() const { return m_queue.size(); }
    bool busy() const { return m_busy; }

public Q_SLOTS:
    void onRequestCompleted();
    void requestIRName(uint32_t index);

Q_SIGNALS:
    void edLibNotification(QString name, bool notifyInfoIsMap, QVariant notifyInfo,
                           QMap<QVariant, QVariant> notifyInfoMap);
    void error(int32_t errorCode, QString errorString);
    void deviceInfoChanged(QString udid, uint32_t deviceID, uint32_t firmwareVersion);
    void irName(uint32_t index, QString name);
    void presetName(uint32_t setlistIndex, uint32_t presetIndex, QString presetName);
    void setlistName(uint32_t setlistIndex, QString setlistName);
    void irNamesLoaded(QStringList irList);
    void setlistsNamesLoaded(QStringList setlistsNames);
    void presetOperationStarted();
    void presetOperationFinished();
    void presetOperationProgressChanged(float progress);
    void iROperationStarted();
    void iROperationFinished();
    void iROperationProgressChanged(float progress);
    void importIRFailed(uint32_t startIIRIndex, uint32_t endIIRIndex);

protected:
    bool event(QEvent* event) override;

private:
    // Queues the worker slot of that signature with copies of the arguments (value, type name).
    void queue(const char* signature, std::initializer_list<std::pair<const void*, const char*>> arguments);
    void invokeHead();
    static void destroyArguments(EditorRequest& request);

    // The GUI thread, which the bridge and the controllers live on; read by the library threads.
    const Qt::HANDLE m_threadId;
    QString m_udid;
    QString m_resourcesFolder;
    IKxEditorLibrarian* m_librarian = nullptr;
    QThread* m_workerThread = nullptr;
    EditorWorker* m_worker = nullptr;
    bool m_busy = false;
    QList<EditorRequest> m_queue;

    // Notifications from the library's threads wait here for their event on the GUI thread. The
    // hand-off takes a lock of its own, so a race detector sees it (Qt's event queue is not
    // instrumented).
    struct PendingNotification {
        QString name;
        bool notifyInfoIsMap = false;
        QVariant notifyInfo;
        QMap<QVariant, QVariant> notifyInfoMap;
    };
    std::mutex m_pendingLock;
    std::deque<PendingNotification> m_pending;
};

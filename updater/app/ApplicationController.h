#pragma once
// The "Application" controller: the program's name and version, and once per sign-in a check
// for a newer release of the updater itself.

#include "app/controllayer/Controller.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include <cstdint>

class QStringProperty;
class QThread;
class TwoStateProperty;

class ApplicationController : public Controller {
    Q_OBJECT

public:
    static constexpr std::uint32_t kProductsId = 48;
    static constexpr std::uint32_t kMidiId = 0x00190100;

    ApplicationController(const QString& name, ControlLayer* controlLayer,
                          NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);
    ~ApplicationController() override;

signals:
    void fetch(uint32_t productType, uint32_t productId);

public slots:
    void fetchUpdates();
    void onFetchUpdatesStarted();
    void onFetchUpdatesError(QString errorString);
    void onFetchUpdatesFinished(bool success);
    void onUpdateInfo(QMap<QString, QString> info);
    void onPropertyChanged() override;

private:
    QStringProperty* m_name;
    QStringProperty* m_version;
    QStringProperty* m_latestAvailableVersion;
    QStringProperty* m_deviceFamily;
    TwoStateProperty* m_fetch;
    TwoStateProperty* m_isFetching;
    // The highest version seen by this and the earlier checks; never reset.
    QString m_latestSeen;
    QList<QPointer<QThread>> m_threads;
};

/*
 * Declares a controller whose requests and results travel separately: fetch, fetchDrivers and
 * download are signals that carry a request out, and the started, error and finished slots take
 * the outcome back in. Devices come and go by handle through their own slots. The choice made from
 * the device list is held three ways, as a Device pointer, a device handle and a component handle,
 * so code that changes one must keep the others in step. Property objects hold much of the
 * remaining visible state.
 */
#pragma once
// The "Updates" controller: the connected supported devices, the user's choice of device or
// component, the releases offered for it, the addresses of the update's web pages, the driver
// check, and the download and installation of a release or a local image file.

#include "app/controllayer/Controller.h"
#include "devlib/devices/IKxDeviceLib.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTemporaryFile>

#include <cstdint>

class ClockTimer;
class DevLibListener;
class Device;
class DeviceInfo;
class FirmwareUpdatesModel;
class KxDeviceCenter_Win;
class QIntProperty;
class QObjectListModel;
class QRealProperty;
class QStringProperty;
class QThread;
class TwoStateProperty;

class UpdatesController : public Controller {
    Q_OBJECT
    Q_PROPERTY(QObjectListModel* deviceListModel READ deviceListModel WRITE setDeviceListModel NOTIFY
                   deviceListModelChanged)
    Q_PROPERTY(FirmwareUpdatesModel* updateListModel READ updateListModel WRITE setUpdateListModel NOTIFY
                   updateListModelChanged)
    Q_PROPERTY(
        Device* selectedDevice READ selectedDevice WRITE setSelectedDevice NOTIFY selectedDeviceChanged)

public:
    // ZtWeb::getReleaseList turns a products id of 0 into "all", so an id passed to it has to stay
    // non-zero to narrow the list.
    static constexpr std::uint32_t kFirmwareProductsId = 5;
    static constexpr std::uint32_t kDriverProductsId = 4;
    static constexpr int kDriverCheckDelayMs = 2000;
    static const char* const kPostUpdatePath;
    static const char* const kFailedUpdatePath;

    UpdatesController(const QString& name, ControlLayer* controlLayer, NormalizationAlgorithmFactory* factory,
                      QUndoStack* undoStack, QObject* parent);
    ~UpdatesController() override;

    QObjectListModel* deviceListModel() const { return m_deviceListModel; }
    FirmwareUpdatesModel* updateListModel() const { return m_updateListModel; }
    Device* selectedDevice() const { return m_selectedDevice; }
    void setDeviceListModel(QObjectListModel* model);
    void setUpdateListModel(FirmwareUpdatesModel* model);
    void setSelectedDevice(Device* device);

    DEVHANDLE selectedHandle() const { return m_selectedHandle; }
    COMPHANDLE selectedComponentHandle() const { return m_selectedComponentHandle; }
    // QTemporaryFile has no name before it is opened, so the result is empty until then.
    QString imageFileName() const { return m_imageFile.fileName(); }
    // The maker's pages, on the "WebService/WebHost" setting's host.
    static QString defaultPostUpdatePage();
    static QString defaultFailedUpdatePage();
    // The library's device filter: a device is served when the table knows its MIDI id.
    static bool isSupportedDevice(const KxVariant& deviceInfo);

signals:
    // moc records the parameter types as spelled, so a string-based connect must write uint32_t
    // without std:: as here.
    void fetch(uint32_t productType, uint32_t productId);
    void fetchDrivers(uint32_t productType, uint32_t productId);
    // The id is 64 bits wide, like the release id of ZtWeb::getFWUpdateImageForRelease; passing it
    // through a 32-bit variable would cut larger ids.
    void download(uint64_t updateId, QString fileName);
    void statusText(QString statusText);
    void deviceListModelChanged();
    void updateListModelChanged();
    void selectedDeviceChanged();

public slots:
    void refetchDeviceList();
    void addDeviceToDeviceList(DEVHANDLE handle);
    void removeDeviceFromDeviceList(DEVHANDLE handle);
    void fetchDriverUpdates();
    void installFirmwareImage(QString fileName);
    void getUpdatedFirmwareVersion();
    void onFetchUpdatesStarted();
    void onFetchUpdatesError(QString errorString);
    void onFetchUpdatesFinished(bool success);
    void onUpdateInfo(QMap<QString, QString> info);
    void onFetchDriverUpdatesStarted();
    void onFetchDriverUpdatesError(QString errorString);
    void onFetchDriverUpdatesFinished(bool success);
    void onDriverUpdateInfo(QMap<QString, QString> info);
    void onDeviceConnected(DEVHANDLE handle);
    void onDeviceDisconnected(DEVHANDLE handle);
    void onDeviceVerifyingEnvironment(DEVHANDLE handle);
    void onDeviceVerifiedEnvironment(DEVHANDLE handle);
    void onDeviceInvalidEnvronment(DEVHANDLE handle);
    void onDownloadStarted();
    void onDownloadError(QString errorString);
    // Can follow onDownloadError for the same download, so success alone does not describe the
    // end: m_downloadErrorShown and m_cancelled count too, and both must be cleared before a new
    // download or they would affect its end as well.
    void onDownloadFinished(bool success);
    void onInstallationStarted();
    void onInstallationError();
    void onInstallationFinished();
    void onInstallationProgress(float progress);
    void onPropertyChanged() override;

private:
    QStringProperty* textProperty(const char* name);
    TwoStateProperty* flagProperty(const char* name);
    QIntProperty* indexProperty(const char* name);
    void addDevice(DEVHANDLE handle);
    QList<DEVHANDLE> connectedHandles() const;
    Device* listedDevice(int row) const;
    // Rows are positions and move when an earlier entry leaves the list, while a handle stays with
    // its device; look the row up again rather than keeping it.
    int rowOfHandle(DEVHANDLE handle) const;
    std::uint32_t selectedMidiId() const;
    QString installedVersion() const;
    QString row(int index, const QString& key) const;
    void startFetch();
    void selectDevice(int row);
    void composePageAddresses(int index);
    void installUpdate();
    void cancelUpdate();
    void failInstallation();
    void clearSelection();
    QThread* startThread(QObject* worker);

    // Held by value: by default QTemporaryFile deletes its file when destroyed, so the image lasts
    // no longer than the controller and work that reads it must end first.
    QTemporaryFile m_imageFile;
    QString m_latestDriverSeen;
    DeviceInfo* m_deviceInfo;
    Device* m_selectedDevice;
    FirmwareUpdatesModel* m_updateListModel = nullptr;
    QObjectListModel* m_deviceListModel = nullptr;
    DEVHANDLE m_selectedHandle = 0;
    COMPHANDLE m_selectedComponentHandle = 0;
    DevLibListener* m_listener = nullptr;
    KxDeviceCenter_Win* m_center = nullptr;
    ClockTimer* m_driverTimer;
    // Set by a download error: the end of that download keeps its text.
    bool m_downloadErrorShown = false;
    // Set by "CancelUpdate": a download still running ends without installing.
    bool m_cancelled = false;
    // QPointer turns null when its thread object is deleted, so entries must be tested before use;
    // destroying the list neither stops nor deletes a thread.
    QList<QPointer<QThread>> m_threads;

    // Like m_deviceInfo, m_selectedDevice and m_driverTimer, the pointers from here on have no
    // default value, so the constructor must set every one before a slot can use it.
    TwoStateProperty* m_isDeviceConnected;
    TwoStateProperty* m_isSupportedDeviceConnected;
    TwoStateProperty* m_checkConnectedDevice;
    TwoStateProperty* m_isDeviceSelected;
    QIntProperty* m_selectedDeviceIndex;
    QIntProperty* m_selectedComponent;
    TwoStateProperty* m_fetchFlag;
    TwoStateProperty* m_isFetching;
    QStringProperty* m_fetchError;
    QIntProperty* m_currentUpdateIndex;
    QStringProperty* m_currentUpdateVersion;
    QStringProperty* m_currentUpdateReleaseDate;
    QStringProperty* m_currentUpdateDescription;
    TwoStateProperty* m_showPreUpdateInstruction;
    TwoStateProperty* m_confirmUpdate;
    TwoStateProperty* m_showEula;
    TwoStateProperty* m_showUpdateIsDonePage;
    TwoStateProperty* m_installUpdate;
    TwoStateProperty* m_cancelUpdate;
    TwoStateProperty* m_isDownloadingFirmwareImage;
    TwoStateProperty* m_isInstalling;
    QRealProperty* m_progress;
    QStringProperty* m_status;
    TwoStateProperty* m_installationCompleted;
    TwoStateProperty* m_installationSucceeded;
    QStringProperty* m_preUpdateUrl;
    QStringProperty* m_postUpdateUrl;
    QStringProperty* m_failUpdateUrl;
    QStringProperty* m_latestDriverVersion;
    QStringProperty* m_localFilePath;
};

/*
 * Runs a firmware update from the device list to the finished installation, steered by properties.
 * A changed flag or index arrives in onPropertyChanged, which starts the matching step: listing,
 * selection, download or cancel. Listings and downloads run in workers on their own threads and
 * report back through signals. A finished download is read from the temporary file and handed to
 * the device center, whose notices then come through the listener and set progress and result. The
 * selected handles, not the row numbers, identify the chosen device and component across these
 * steps, because rows move.
 */
#include "updater/app/UpdatesController.h"

#include "app/controllayer/ClockTimer.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QObjectListModel.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "devlib/devices/KxDeviceCenter_Win.h"
#include "foundation/KxBuffer.h"
#include "updater/app/DevLibListener.h"
#include "updater/app/Device.h"
#include "updater/app/DeviceComponent.h"
#include "updater/app/DeviceInfo.h"
#include "updater/app/DownloadFirmwareWorker.h"
#include "updater/app/FetchUpdatesWorker.h"
#include "updater/app/FirmwareUpdatesModel.h"
#include "updater/app/UpdaterSettings.h"
#include "updater/app/VersionString.h"
#include "updater/app/ZtWeb.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QUrl>
#include <QtDebug>

const char* const UpdatesController::kPostUpdatePath = "/support/fwupdatetutorials/generic/post-update.html";
const char* const UpdatesController::kFailedUpdatePath =
    "/support/fwupdatetutorials/generic/failed-update.html";

namespace {

constexpr int kMaximumLength = QStringProperty::DefaultMaximumLength;
const char* const kSupportedDevices = ":/supported_devices/supported_devices.json";

// Versions are compared as packed numbers, because text order would place 1.10 before 1.9.
std::uint32_t packed(const QString& version) {
    return parseVersionString(version.toUtf8().constData());
}

QString encoded(const QString& text) {
    return QString::fromUtf8(ZtWeb::percentEncode(KxString(text.toUtf8().constData())).c_str());
}

// The service's page addresses go to a web view as they are: only https ones are taken.
QString securePage(const QString& address) {
    return address.startsWith("https://", Qt::CaseInsensitive) ? address : QString();
}

} // namespace

// The order counts: the properties and models exist before the listener is connected, and the
// listener is connected before the center starts. The final list build uses all of them.
UpdatesController::UpdatesController(const QString& name, ControlLayer* controlLayer,
                                     NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                     QObject* parent)
    : Controller(name, controlLayer, factory, undoStack, parent),
      m_imageFile(QDir::tempPath() + "/XXXXXX.imgar"), m_deviceInfo(new DeviceInfo(kSupportedDevices, this)),
      m_selectedDevice(new Device(m_deviceInfo, this)), m_driverTimer(new ClockTimer(this)) {
    m_isDeviceConnected = flagProperty("IsDeviceConnected");
    m_isSupportedDeviceConnected = flagProperty("IsSupportedDeviceConnected");
    m_checkConnectedDevice = flagProperty("CheckConnectedDevice");
    m_isDeviceSelected = flagProperty("IsDeviceSelected");
    m_selectedDeviceIndex = indexProperty("SelectedDevice");
    m_selectedComponent = indexProperty("SelectedComponent");
    m_fetchFlag = flagProperty("Fetch");
    m_isFetching = flagProperty("IsFetching");
    m_fetchError = textProperty("FetchError");
    m_currentUpdateIndex = indexProperty("CurrentUpdateIndex");
    m_currentUpdateVersion = textProperty("CurrentUpdateVersion");
    m_currentUpdateReleaseDate = textProperty("CurrentUpdateReleaseDate");
    m_currentUpdateDescription = textProperty("CurrentUpdateDescription");
    m_showPreUpdateInstruction = flagProperty("ShowPreUpdateInstruction");
    m_confirmUpdate = flagProperty("ConfirmUpdate");
    m_showEula = flagProperty("ShowEULA");
    m_showUpdateIsDonePage = flagProperty("ShowUpdateIsDonePage");
    m_installUpdate = flagProperty("InstallUpdate");
    m_cancelUpdate = flagProperty("CancelUpdate");
    m_isDownloadingFirmwareImage = flagProperty("IsDownloadingFirmwareImage");
    m_isInstalling = flagProperty("IsInstalling");
    m_progress = createRealProperty("Progress", 0.0, 0.0, 1.0, true, tr("Progress"), "%.0f %%",
                                    NormalizationAlgorithmFactory::Linear);
    m_status = textProperty("Status");
    m_installationCompleted = flagProperty("InstallationCompleted");
    m_installationSucceeded = flagProperty("InstallationSucceeded");
    m_preUpdateUrl = textProperty("PreUpdateUrl");
    m_postUpdateUrl = textProperty("PostUpdateUrl");
    m_failUpdateUrl = textProperty("FailUpdateUrl");
    m_latestDriverVersion = textProperty("LatestDriverVersion");
    m_localFilePath = textProperty("LocalFilePath");
    m_updateListModel = new FirmwareUpdatesModel(this);
    m_deviceListModel = new QObjectListModel({}, this);

    // The name is reserved once; every download writes to it.
    m_imageFile.open();
    // Closed at once so that the path can be opened by name: the download worker writes to it and
    // installFirmwareImage reads it back.
    m_imageFile.close();

    // One driver listing for one start: selectDevice starts the delay, and the listing follows
    // once it has run out.
    m_driverTimer->setSingleShot(true);
    m_driverTimer->setInterval(kDriverCheckDelayMs);
    connect(m_driverTimer, &ClockTimer::timeout, this, &UpdatesController::fetchDriverUpdates);

    // Connected before the center learns of the listener, so that the first notice already finds
    // its slots.
    m_listener = new DevLibListener(this);
    connect(m_listener, &DevLibListener::deviceUpdateStarting, this,
            &UpdatesController::onInstallationStarted);
    connect(m_listener, &DevLibListener::deviceUpdateStatus, this,
            &UpdatesController::onInstallationProgress);
    connect(m_listener, &DevLibListener::deviceUpdateFinished, this,
            &UpdatesController::onInstallationFinished);
    connect(m_listener, &DevLibListener::deviceUpdateFailed, this, &UpdatesController::onInstallationError);
    // The floor unit reports a failed start and a declined negotiation only as a cancellation.
    connect(m_listener, &DevLibListener::deviceUpdateCanceled, this, &UpdatesController::onInstallationError);
    connect(m_listener, &DevLibListener::deviceConnect, this, &UpdatesController::onDeviceConnected);
    connect(m_listener, &DevLibListener::deviceDisconnect, this, &UpdatesController::onDeviceDisconnected);
    connect(m_listener, &DevLibListener::deviceVerifyingEnvironment, this,
            &UpdatesController::onDeviceVerifyingEnvironment);
    connect(m_listener, &DevLibListener::deviceVerifiedEnvironment, this,
            &UpdatesController::onDeviceVerifiedEnvironment);
    connect(m_listener, &DevLibListener::deviceInvalidEnvironment, this,
            &UpdatesController::onDeviceInvalidEnvronment);

    m_center = KxDeviceCenter_Win::getInstance();
    // Without a center the controller still works, with an empty device list; the later uses of
    // the pointer test it for null.
    if (m_center != nullptr) {
        m_center->setNotificationDelegate(m_listener, nullptr);
        m_center->initialize(0, &UpdatesController::isSupportedDevice);
    }
    refetchDeviceList();
}

UpdatesController::~UpdatesController() {
    if (m_center != nullptr) {
        // The delegate is taken away before the shutdown, so that notices sent while the center
        // stops do not reach a controller that is being destroyed.
        m_center->setNotificationDelegate(nullptr, nullptr);
        m_center->shutdown();
        KxDeviceCenter_Win::releaseInstance(m_center);
        m_center = nullptr;
    }
    // Listings and downloads still running use the web-service client and this object.
    for (const QPointer<QThread>& thread : m_threads) {
        // The pointer is null where a thread has already ended and deleted itself.
        if (thread) {
            thread->quit();
            // quit takes effect only when the worker's running slot has returned, so this wait can
            // last as long as the request in progress.
            thread->wait();
        }
    }
}

QStringProperty* UpdatesController::textProperty(const char* name) {
    return createStringProperty(name, QString(), true, kMaximumLength);
}

TwoStateProperty* UpdatesController::flagProperty(const char* name) {
    return createTwoStateProperty(name, false);
}

// -1 is the default and the lower bound and means that no row is chosen; the upper bound is the
// largest int, so no index is cut off.
QIntProperty* UpdatesController::indexProperty(const char* name) {
    return createIntProperty(name, -1, -1, 2147483647);
}

// Only the pointer is exchanged. The former model is not deleted here, and setting the same one
// again sends no signal, which keeps a binding from looping.
void UpdatesController::setDeviceListModel(QObjectListModel* model) {
    if (model != m_deviceListModel) {
        m_deviceListModel = model;
        emit deviceListModelChanged();
    }
}

void UpdatesController::setUpdateListModel(FirmwareUpdatesModel* model) {
    if (model != m_updateListModel) {
        m_updateListModel = model;
        emit updateListModelChanged();
    }
}

void UpdatesController::setSelectedDevice(Device* device) {
    if (device != m_selectedDevice) {
        m_selectedDevice = device;
        emit selectedDeviceChanged();
    }
}

QString UpdatesController::defaultPostUpdatePage() {
    return UpdaterSettings().webPage(kPostUpdatePath);
}

QString UpdatesController::defaultFailedUpdatePage() {
    return UpdaterSettings().webPage(kFailedUpdatePath);
}

// Passed to the center when it is initialized, so it has to judge a device from the given
// dictionary alone.
bool UpdatesController::isSupportedDevice(const KxVariant& deviceInfo) {
    const std::uint32_t midiId = deviceInfo.valueForKey("DeviceMidiId").toUInt32();
    // Read again on every call: this runs on a library thread and shares nothing.
    return DeviceInfo(kSupportedDevices).isSupported(midiId);
}

// Prepares the thread but does not start it: the caller first connects the worker's signals, so
// that none is lost. The worker must have no parent, since Qt refuses to move an object that has
// one. From here on both objects delete themselves when the thread finishes, and the caller frees
// neither.
QThread* UpdatesController::startThread(QObject* worker) {
    auto* thread = new QThread();
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // An entry whose thread has deleted itself equals a null pointer. Dropping those here keeps
    // the list from growing with each listing and download.
    m_threads.removeAll(QPointer<QThread>());
    m_threads.append(thread);
    return thread;
}

QList<DEVHANDLE> UpdatesController::connectedHandles() const {
    QList<DEVHANDLE> handles;
    if (m_center == nullptr) {
        return handles;
    }
    KxArray<unsigned> list;
    m_center->getConnectedDevices(list);
    for (int i = 0; i < list.count(); ++i) {
        handles.append(list.at(i));
    }
    return handles;
}

// Gives null for an empty entry or an object of another class, so callers test the result before
// using it.
Device* UpdatesController::listedDevice(int row) const {
    return qobject_cast<Device*>(m_deviceListModel->get(row));
}

// The -1 for a handle that is not listed is also the "nothing chosen" value of SelectedDevice, so
// removeDeviceFromDeviceList can store the result directly.
int UpdatesController::rowOfHandle(DEVHANDLE handle) const {
    for (int row = 0; row < m_deviceListModel->rowCount(); ++row) {
        if (listedDevice(row) != nullptr && listedDevice(row)->handle() == handle) {
            return row;
        }
    }
    return -1;
}

void UpdatesController::addDevice(DEVHANDLE handle) {
    auto* device = new Device(m_deviceInfo);
    device->refresh(handle);
    device->setIsVerifyingEnvironment(false);
    // The environment state is asked for right away, so a new row does not depend on a later
    // verification notice.
    device->setIsEnvironmentVerified(m_center != nullptr && m_center->isEnvironmentValid(handle));
    m_deviceListModel->append(device);
}

// Rebuilds the list from the center's present handles. Everything is cleared first, so with no
// device left both lists stay empty and both flags stay false. The update rows go too, because
// they were fetched for a device chosen from the old list.
void UpdatesController::refetchDeviceList() {
    m_deviceListModel->clear();
    m_updateListModel->clear();
    m_isDeviceConnected->setState(false);
    m_isSupportedDeviceConnected->setState(false);
    const QList<DEVHANDLE> handles = connectedHandles();
    if (handles.isEmpty()) {
        return;
    }
    m_isDeviceConnected->setState(true);
    m_isSupportedDeviceConnected->setState(true);
    for (DEVHANDLE handle : handles) {
        addDevice(handle);
    }
}

void UpdatesController::addDeviceToDeviceList(DEVHANDLE handle) {
    addDevice(handle);
}

void UpdatesController::removeDeviceFromDeviceList(DEVHANDLE handle) {
    const int row = rowOfHandle(handle);
    if (row >= 0) {
        m_deviceListModel->removeAt(row);
    }
    // Rows below the removed one move up, so the index is looked up again by handle. With the
    // chosen device in row 2, removing row 0 makes the index 1. If the chosen device itself was
    // removed, the result is -1, and selectDevice then forgets its handle.
    m_selectedDeviceIndex->setValue(m_selectedHandle == 0 ? -1 : rowOfHandle(m_selectedHandle));
}

// A chosen component takes precedence over its device. If its index no longer leads to a
// component, the answer is an empty text and not the device's version, which would belong to other
// firmware.
QString UpdatesController::installedVersion() const {
    if (m_selectedComponent->value() != -1) {
        DeviceComponent* component = m_selectedDevice->componentAt(m_selectedComponent->value());
        return component != nullptr ? component->firmwareVersionString() : QString();
    }
    return m_selectedDevice->firmwareVersionString();
}

// Follows the same choice as installedVersion and gives 0 when the component cannot be found. The
// listings ask the service with this number.
std::uint32_t UpdatesController::selectedMidiId() const {
    if (m_selectedComponent->value() != -1) {
        DeviceComponent* component = m_selectedDevice->componentAt(m_selectedComponent->value());
        return component != nullptr ? static_cast<std::uint32_t>(component->midiID()) : 0;
    }
    return static_cast<std::uint32_t>(m_selectedDevice->midiID());
}

// The role is found by searching the role names for the key, so keys are spelled as the model
// names them. A name that the model does not have gives role -1.
QString UpdatesController::row(int index, const QString& key) const {
    const QHash<int, QByteArray> roles = m_updateListModel->roleNames();
    const int role = roles.key(key.toUtf8(), -1);
    return m_updateListModel->data(m_updateListModel->index(index), role).toString();
}

void UpdatesController::onDeviceConnected(DEVHANDLE handle) {
    KxVariant info;
    if (m_center != nullptr) {
        m_center->getDeviceInfo(handle, info);
    }
    const KxVariant& dictionary = info;
    emit statusText(
        tr("%1 has been connected.")
            .arg(QString::fromUtf8(dictionary.valueForKey("DeviceOfficialName").toString().c_str())));
    // With no device chosen the whole list can be rebuilt. With one chosen, a rebuild would also
    // clear its fetched updates, so the new device is only appended.
    if (!m_isDeviceSelected->state()) {
        refetchDeviceList();
    } else if (handle != 0) {
        addDeviceToDeviceList(handle);
    }
}

// Each of these changes is answered in onPropertyChanged: the first forgets both handles, the
// second the component's handle, and the last rebuilds the device list.
void UpdatesController::clearSelection() {
    m_selectedDeviceIndex->setValue(-1);
    m_selectedComponent->setValue(-1);
    m_isDeviceSelected->setState(false);
}

void UpdatesController::onDeviceDisconnected(DEVHANDLE handle) {
    KxVariant info;
    if (m_center != nullptr) {
        m_center->getDeviceInfo(handle, info);
    }
    const KxVariant& dictionary = info;
    emit statusText(
        tr("%1 has been disconnected.")
            .arg(QString::fromUtf8(dictionary.valueForKey("DeviceOfficialName").toString().c_str())));
    // Skipped while an update is being installed or its result still stands. A device that leaves
    // then only loses its row and index further down, while IsDeviceSelected stays set.
    if (m_isDeviceSelected->state() && !m_isInstalling->state() && !m_installationCompleted->state()) {
        if (handle == m_selectedHandle) {
            // A device that switched its firmware mode is back under the same handle before its
            // notices are handled (its connect notice follows): the chosen device has not left.
            if (m_center != nullptr && m_center->isDeviceConnected(handle)) {
                return;
            }
            // Clearing the selection already rebuilds the list, so the removal at the end is not
            // needed.
            clearSelection();
            return;
        }
        // A notice with handle 0 names no device. When a component is chosen, it leads to a look
        // at the parts of the chosen device, as one of them may have gone.
        if (handle == 0 && m_selectedComponent->value() != -1 && m_center != nullptr) {
            KxVariant composite;
            m_center->getDeviceCompositeInfo(m_selectedHandle, composite);
            const KxVariant& entries = composite;
            // An equal number of components is taken as no change. Otherwise the chosen one is
            // searched for by its handle, since its index may now belong to another.
            if (m_selectedDevice->componentCount() != entries.count()) {
                bool stillThere = false;
                for (int i = 0; i < entries.count(); ++i) {
                    if (entries.itemAt(i).valueForKey("ComponentHandle").toUInt32() ==
                        m_selectedComponentHandle) {
                        stillThere = true;
                    }
                }
                if (!stillThere) {
                    clearSelection();
                    return;
                }
                // The refresh comes before the search, which reads the device's new component
                // list. If the chosen component was number 2 and number 0 has gone, it is found
                // again as number 1.
                m_selectedDevice->refresh(m_selectedHandle);
                for (int i = 0; i < m_selectedDevice->componentCount(); ++i) {
                    if (m_selectedDevice->componentAt(i)->handle() == m_selectedComponentHandle) {
                        m_selectedComponent->setValue(i);
                    }
                }
            }
        }
    }
    if (!m_isDeviceSelected->state()) {
        refetchDeviceList();
    } else if (handle != 0) {
        removeDeviceFromDeviceList(handle);
    }
}

// This slot and the next two match rows by handle, so a notice about a device that is not listed
// changes nothing.
void UpdatesController::onDeviceVerifyingEnvironment(DEVHANDLE handle) {
    for (int row = 0; row < m_deviceListModel->rowCount(); ++row) {
        if (Device* device = listedDevice(row); device != nullptr && device->handle() == handle) {
            device->setIsVerifyingEnvironment(true);
        }
    }
}

void UpdatesController::onDeviceVerifiedEnvironment(DEVHANDLE handle) {
    for (int row = 0; row < m_deviceListModel->rowCount(); ++row) {
        if (Device* device = listedDevice(row); device != nullptr && device->handle() == handle) {
            device->setIsVerifyingEnvironment(false);
            // The center is asked again, so the row shows the state at the time the notice is
            // handled. The refresh after it then reads the device's data anew.
            device->setIsEnvironmentVerified(m_center != nullptr && m_center->isEnvironmentValid(handle));
            device->refresh(handle);
        }
    }
}

void UpdatesController::onDeviceInvalidEnvronment(DEVHANDLE handle) {
    for (int row = 0; row < m_deviceListModel->rowCount(); ++row) {
        if (Device* device = listedDevice(row); device != nullptr && device->handle() == handle) {
            device->setIsVerifyingEnvironment(false);
            device->setIsEnvironmentVerified(false);
        }
    }
}

// The sender tells which property changed, so this works only as a slot; a direct call finds no
// sender and does nothing. Flags such as InstallUpdate and CancelUpdate act as push buttons: true
// starts the step, which sets the flag back to false, and that second change passes through here
// without effect.
void UpdatesController::onPropertyChanged() {
    QObject* property = sender();
    if (property == m_fetchFlag) {
        if (!m_isDeviceConnected->state() || !m_isSupportedDeviceConnected->state()) {
            // A request made without a device is taken back, so that the flag does not stay set
            // for a listing that never starts.
            m_fetchFlag->setState(false);
        } else if (m_fetchFlag->state() && !m_isFetching->state()) {
            startFetch();
        }
    } else if (property == m_checkConnectedDevice) {
        if (m_checkConnectedDevice->state()) {
            m_checkConnectedDevice->setState(false);
            refetchDeviceList();
        }
    } else if (property == m_installUpdate) {
        if (m_installUpdate->state()) {
            installUpdate();
        }
    } else if (property == m_currentUpdateIndex) {
        // -1 leaves the addresses alone: installUpdate sets the index back to -1 while the pages
        // to show after the update are still needed.
        if (m_currentUpdateIndex->value() != -1) {
            composePageAddresses(m_currentUpdateIndex->value());
        }
    } else if (property == m_confirmUpdate) {
        if (m_confirmUpdate->state()) {
            m_currentUpdateDescription->setString(row(m_currentUpdateIndex->value(), "description"));
            m_confirmUpdate->setState(false);
        }
    } else if (property == m_selectedDeviceIndex) {
        selectDevice(m_selectedDeviceIndex->value());
    } else if (property == m_selectedComponent) {
        // Only the reset is handled here. The handle of a chosen component is filled in by
        // selectDevice, so the component index has to be set before the device index.
        if (m_selectedComponent->value() == -1) {
            m_selectedComponentHandle = 0;
        }
    } else if (property == m_isDeviceSelected) {
        if (!m_isDeviceSelected->state()) {
            refetchDeviceList();
        }
    } else if (property == m_cancelUpdate) {
        if (m_cancelUpdate->state()) {
            cancelUpdate();
        }
    } else if (property == m_localFilePath) {
        // A local file brings no pages of its own, so those of a listed update are dropped;
        // installUpdate later fills in the default pages for success and failure. An empty path is
        // ignored, which lets installUpdate clear the property without losing them.
        if (!m_localFilePath->string().isEmpty()) {
            m_preUpdateUrl->setString(QString());
            m_postUpdateUrl->setString(QString());
            m_failUpdateUrl->setString(QString());
        }
    }
}

// Each listing gets a new worker and thread. The worker's finished signal ends the thread, which
// in turn deletes both.
void UpdatesController::startFetch() {
    m_fetchError->setString(QString());
    auto* worker = new FetchUpdatesWorker();
    QThread* thread = startThread(worker);
    connect(worker, &FetchUpdatesWorker::finished, thread, &QThread::quit);
    connect(worker, &FetchUpdatesWorker::started, this, &UpdatesController::onFetchUpdatesStarted);
    connect(worker, &FetchUpdatesWorker::updateInfo, this, &UpdatesController::onUpdateInfo);
    connect(worker, &FetchUpdatesWorker::error, this, &UpdatesController::onFetchUpdatesError);
    connect(worker, &FetchUpdatesWorker::finished, this, &UpdatesController::onFetchUpdatesFinished);
    connect(this, &UpdatesController::fetch, worker, &FetchUpdatesWorker::fetchUpdates);
    // The flag is only the request and is cleared at once; IsFetching shows the running state from
    // the worker's started signal on.
    m_fetchFlag->setState(false);
    thread->start(QThread::InheritPriority);
    // The worker lives in another thread, so this call is queued with copies of the arguments. The
    // MIDI id is therefore the one selected now, even if the selection changes before the worker
    // runs. The disconnect below does not withdraw a call that is already queued.
    emit fetch(kFirmwareProductsId, selectedMidiId());
    // Each listing has its own worker: the next one must not reach this one.
    disconnect(this, &UpdatesController::fetch, worker, &FetchUpdatesWorker::fetchUpdates);
}

void UpdatesController::selectDevice(int index) {
    // Forgetting both handles is all that happens for -1; IsDeviceSelected is left to the caller,
    // as clearSelection shows.
    if (index == -1) {
        m_selectedHandle = 0;
        m_selectedComponentHandle = 0;
        return;
    }
    // The row the user clicked is the list's row: the library's order may have changed since
    // the list was built, and a row beyond the list leaves the selection as it is.
    Device* device = listedDevice(index);
    if (device == nullptr) {
        return;
    }
    // The handle is kept because the row can change as other devices come and go.
    m_selectedHandle = device->handle();
    m_selectedDevice->refresh(m_selectedHandle);
    if (m_selectedComponent->value() != -1) {
        DeviceComponent* component = m_selectedDevice->componentAt(m_selectedComponent->value());
        m_selectedComponentHandle = component != nullptr ? component->handle() : 0;
    }
    m_isDeviceSelected->setState(true);
    // The driver listing waits for the timer and asks with the MIDI id that is selected when it
    // runs out.
    m_driverTimer->start();
}

// Builds the three page addresses for one update row. With 1.2 installed and 1.3 offered, the
// query starts with "?fromVersion=1.2&toVersion=1.3" and the system name follows as userAgent.
void UpdatesController::composePageAddresses(int index) {
    const QString installed = installedVersion();
    const QString version = row(index, "version");
    const QString pre = securePage(row(index, "pre_update_url"));
    const QString post = securePage(row(index, "post_update_url"));
    const QString fail = securePage(row(index, "fail_update_url"));
    // The versions are encoded: a unit's text may hold blanks, line feeds and parentheses.
    const QString query = "?fromVersion=" + encoded(installed) + "&toVersion=" + encoded(version);
    const QString agent = "userAgent=" + encoded(QString::fromUtf8(ZtWeb::osName().c_str()));
    // Without a page from the service there is no page to show before the update, while the other
    // two fall back to the default pages. The failure page gets no versions, so its query begins
    // with the agent.
    m_preUpdateUrl->setString(pre.isEmpty() ? QString() : pre + query + "&" + agent);
    m_postUpdateUrl->setString((post.isEmpty() ? defaultPostUpdatePage() : post) + query + "&" + agent);
    m_failUpdateUrl->setString((fail.isEmpty() ? defaultFailedUpdatePage() : fail) + "?" + agent);
}

void UpdatesController::onFetchUpdatesStarted() {
    qDebug() << Q_FUNC_INFO;
    m_isFetching->setState(true);
    // Rows are added one by one as they arrive, so those of the previous listing have to go before
    // the first.
    m_updateListModel->clear();
}

// Adds one row for each signal, in order of arrival. A key missing from the map gives an empty
// text, which composePageAddresses treats as no page.
void UpdatesController::onUpdateInfo(QMap<QString, QString> info) {
    const int index = m_updateListModel->rowCount();
    m_updateListModel->insertRows(index, 1);
    const QModelIndex at = m_updateListModel->index(index);
    m_updateListModel->setData(at, info.value("description"), FirmwareUpdatesModel::DescriptionRole);
    m_updateListModel->setData(at, info.value("version"), FirmwareUpdatesModel::VersionRole);
    m_updateListModel->setData(at, info.value("release_date"), FirmwareUpdatesModel::ReleaseDateRole);
    m_updateListModel->setData(at, info.value("id"), FirmwareUpdatesModel::IdRole);
    m_updateListModel->setData(at, info.value("pre_update_url"), FirmwareUpdatesModel::PreUpdateUrlRole);
    m_updateListModel->setData(at, info.value("post_update_url"), FirmwareUpdatesModel::PostUpdateUrlRole);
    m_updateListModel->setData(at, info.value("fail_update_url"), FirmwareUpdatesModel::FailUpdateUrlRole);
}

void UpdatesController::onFetchUpdatesError(QString errorString) {
    qDebug() << Q_FUNC_INFO;
    m_isFetching->setState(false);
    m_fetchError->setString(tr("Error while downloading list of updates: ") + errorString);
}

// The result is not looked at here, since the text of a failure comes through onFetchUpdatesError.
// IsFetching is cleared in both slots, so their order does not matter.
void UpdatesController::onFetchUpdatesFinished(bool) {
    qDebug() << Q_FUNC_INFO;
    m_isFetching->setState(false);
}

// Works like startFetch but sends its own signal, so a firmware listing and a driver listing never
// reach each other's worker. It runs in the background: IsFetching stays untouched and an error
// goes only to the debug output.
void UpdatesController::fetchDriverUpdates() {
    auto* worker = new FetchUpdatesWorker();
    QThread* thread = startThread(worker);
    connect(worker, &FetchUpdatesWorker::finished, thread, &QThread::quit);
    connect(worker, &FetchUpdatesWorker::started, this, &UpdatesController::onFetchDriverUpdatesStarted);
    connect(worker, &FetchUpdatesWorker::updateInfo, this, &UpdatesController::onDriverUpdateInfo);
    connect(worker, &FetchUpdatesWorker::error, this, &UpdatesController::onFetchDriverUpdatesError);
    connect(worker, &FetchUpdatesWorker::finished, this, &UpdatesController::onFetchDriverUpdatesFinished);
    connect(this, &UpdatesController::fetchDrivers, worker, &FetchUpdatesWorker::fetchUpdates);
    thread->start(QThread::InheritPriority);
    emit fetchDrivers(kDriverProductsId, selectedMidiId());
    disconnect(this, &UpdatesController::fetchDrivers, worker, &FetchUpdatesWorker::fetchUpdates);
}

void UpdatesController::onFetchDriverUpdatesStarted() {
    qDebug() << Q_FUNC_INFO;
}

void UpdatesController::onFetchDriverUpdatesError(QString errorString) {
    qDebug() << Q_FUNC_INFO;
    qDebug().noquote() << errorString;
}

void UpdatesController::onDriverUpdateInfo(QMap<QString, QString> info) {
    const QString version = info.value("version");
    qDebug().noquote() << "driver version: " + version;
    // Keeps the highest version by packed number, so the order in which the service lists them
    // does not matter.
    if (packed(version) > packed(m_latestDriverSeen)) {
        m_latestDriverSeen = version;
    }
}

void UpdatesController::onFetchDriverUpdatesFinished(bool success) {
    qDebug() << Q_FUNC_INFO;
    qDebug().noquote() << "Latest Driver version: " + m_latestDriverSeen;
    // No installed driver version is known to this program: the notice never shows.
    const QString installedDriver;
    if (!success || m_latestDriverSeen.isEmpty() || installedDriver.isEmpty()) {
        m_latestDriverVersion->setString(QString());
    } else if (packed(m_latestDriverSeen) > packed(installedDriver)) {
        m_latestDriverVersion->setString(m_latestDriverSeen);
    }
}

void UpdatesController::getUpdatedFirmwareVersion() {
    // A device that is not connected keeps the data last read from it.
    if (connectedHandles().contains(m_selectedHandle)) {
        m_selectedDevice->refresh(m_selectedHandle);
    }
}

// The common end of failed and cancelled updates. InstallationCompleted means only that the
// attempt is over; InstallationSucceeded tells how it ended. The status text is left to the
// caller, which knows the cause.
void UpdatesController::failInstallation() {
    m_isInstalling->setState(false);
    m_installationCompleted->setState(true);
    m_installationSucceeded->setState(false);
}

// Takes one of two ways. A chosen row is downloaded first and installed from onDownloadFinished;
// with no row, a local file is installed directly. With neither, only the request flag is cleared.
void UpdatesController::installUpdate() {
    // A cancel of an earlier attempt would otherwise make the download slots ignore this one.
    m_cancelled = false;
    if (m_currentUpdateIndex->value() == -1) {
        if (!m_localFilePath->string().isEmpty()) {
            m_isInstalling->setState(true);
            m_currentUpdateVersion->setString(tr("Not available"));
            m_currentUpdateReleaseDate->setString(tr("Not available"));
            m_currentUpdateDescription->setString(tr("Update description is not available"));
            m_postUpdateUrl->setString(defaultPostUpdatePage());
            m_failUpdateUrl->setString(defaultFailedUpdatePage());
            m_progress->setNormalizedValue(0.0);
            m_status->setString(tr("Installing Firmware update"));
            m_installationCompleted->setState(false);
            m_installationSucceeded->setState(false);
            if (m_center != nullptr && m_center->isDeviceConnected(m_selectedHandle)) {
                // The property holds a file URL. Text with another scheme or none gives an empty
                // path here, and the installation then ends with the "failed to open" status.
                installFirmwareImage(QUrl(m_localFilePath->string()).toLocalFile());
            } else {
                // The device has gone: the selection is dropped and installing ends without a
                // result, so InstallationCompleted stays false.
                m_selectedDeviceIndex->setValue(-1);
                m_isDeviceSelected->setState(false);
                m_isInstalling->setState(false);
            }
            m_localFilePath->setString(QString());
        }
    } else {
        m_isInstalling->setState(true);
        const int index = m_currentUpdateIndex->value();
        // Copied now because the index is reset below and a rebuilt device list clears the rows,
        // while onInstallationFinished still needs the version.
        m_currentUpdateVersion->setString(row(index, "version"));
        m_currentUpdateReleaseDate->setString(row(index, "release_date"));
        m_currentUpdateDescription->setString(row(index, "description"));
        bool isNumber = false;
        std::uint64_t id = row(index, "id").toULongLong(&isNumber, 10);
        // An id that is not a decimal number is sent as 0.
        if (!isNumber) {
            id = 0;
        }
        auto* worker = new DownloadFirmwareWorker();
        QThread* thread = startThread(worker);
        connect(worker, &DownloadFirmwareWorker::finished, thread, &QThread::quit);
        connect(worker, &DownloadFirmwareWorker::started, this, &UpdatesController::onDownloadStarted);
        connect(worker, &DownloadFirmwareWorker::error, this, &UpdatesController::onDownloadError);
        connect(worker, &DownloadFirmwareWorker::finished, this, &UpdatesController::onDownloadFinished);
        connect(this, &UpdatesController::download, worker, &DownloadFirmwareWorker::download);
        thread->start(QThread::InheritPriority);
        // Queued to the worker's thread as in startFetch; the file name is the one reserved in the
        // constructor, so each download overwrites the one before.
        emit download(id, m_imageFile.fileName());
        disconnect(this, &UpdatesController::download, worker, &DownloadFirmwareWorker::download);
        m_currentUpdateIndex->setValue(-1);
    }
    m_installUpdate->setState(false);
}

// Ends the attempt for the user at once, but does not stop the download worker. Its signals still
// arrive, and the download slots test m_cancelled so that they do not overwrite the result set
// here.
void UpdatesController::cancelUpdate() {
    m_cancelled = true;
    failInstallation();
    m_status->setString(tr("Firmware update has been canceled"));
    m_cancelUpdate->setState(false);
}

void UpdatesController::onDownloadStarted() {
    qDebug() << Q_FUNC_INFO;
    // The signal is queued, so a cancel may be handled before it; going on would clear the result
    // that the cancel has set.
    if (m_cancelled) {
        return;
    }
    m_downloadErrorShown = false;
    m_progress->setNormalizedValue(0.0);
    m_status->setString(tr("Downloading firmware update image..."));
    m_installationCompleted->setState(false);
    m_installationSucceeded->setState(false);
    m_isDownloadingFirmwareImage->setState(true);
}

void UpdatesController::onDownloadError(QString errorString) {
    qDebug() << Q_FUNC_INFO;
    // Cleared before the cancel test, because the download is over in either case.
    m_isDownloadingFirmwareImage->setState(false);
    if (m_cancelled) {
        return;
    }
    // Tells onDownloadFinished that a cause is already shown, so it does not put its general text
    // over it.
    m_downloadErrorShown = true;
    m_status->setString(tr("Error while downloading firmware update: %1").arg(errorString));
    failInstallation();
}

void UpdatesController::onDownloadFinished(bool success) {
    qDebug() << Q_FUNC_INFO;
    m_isDownloadingFirmwareImage->setState(false);
    // A cancelled update stays cancelled: the image that arrives after it is not installed.
    if (m_cancelled) {
        return;
    }
    if (!success) {
        // The worker's own text says what went wrong; a network error is no disk error.
        if (!m_downloadErrorShown) {
            onDownloadError(tr("Can not write to file"));
        }
        return;
    }
    // The device may have left during the download. Then the selection is dropped and the attempt
    // ends without a result, as for a local file.
    if (m_center == nullptr || !m_center->isDeviceConnected(m_selectedHandle)) {
        m_selectedDeviceIndex->setValue(-1);
        m_isDeviceSelected->setState(false);
        m_isInstalling->setState(false);
        return;
    }
    m_status->setString(tr("Installing firmware update..."));
    installFirmwareImage(m_imageFile.fileName());
}

// Reads the whole image into memory and starts the update on the chosen device or component. It
// returns once the update has started; progress and result come later through the listener's
// notices. Each failure before that ends in failInstallation with a status text of its own.
void UpdatesController::installFirmwareImage(QString fileName) {
    qDebug() << Q_FUNC_INFO;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        failInstallation();
        m_status->setString(tr("Firmware update failed: failed to open image archive file"));
        qDebug().noquote() << "FAILED to open " + fileName;
        return;
    }
    if (file.size() == 0) {
        failInstallation();
        m_status->setString(tr("Firmware update failed: archive file appears to have no data."));
        qDebug().noquote() << "Archive file appears to have no data.\n";
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // The file has a size but gave no bytes, so the reading itself failed.
    if (bytes.isEmpty()) {
        failInstallation();
        m_status->setString(tr("Firmware update failed: no data read from archive."));
        qDebug().noquote() << "no data read from archive.\n";
        return;
    }
    // Stays 0 when no component is chosen or its index leads nowhere.
    COMPHANDLE component = 0;
    if (m_selectedComponent->value() != -1) {
        DeviceComponent* selected = m_selectedDevice->componentAt(m_selectedComponent->value());
        component = selected != nullptr ? selected->handle() : 0;
    }
    const KxBuffer buffer(bytes.constData(), static_cast<std::uint32_t>(bytes.size()));
    // Static storage keeps the text alive after this method has returned.
    static char tag[] = "No Tag";
    const KxErr code = m_center != nullptr
                           ? m_center->startUpdate(m_selectedHandle, buffer, tag, nullptr, component)
                           : -9002;
    // Only negative codes are failures. A missing center yields -9002 and so takes the same path.
    // After any other code IsInstalling stays set until a notice reports the end.
    if (code < 0) {
        failInstallation();
        m_status->setString(tr("Failed to start firmware update. Error code: %1").arg(code));
        qDebug().noquote() << "Failed to start firmware update.Error code: " + QString::number(code);
    }
}

void UpdatesController::onInstallationStarted() {
    m_status->setString(tr("Installing firmware update..."));
    m_progress->setNormalizedValue(0.0);
}

void UpdatesController::onInstallationProgress(float progress) {
    // The number is passed on unscaled, so it has to be a share from 0 to 1: 0.5 is half done.
    m_progress->setNormalizedValue(progress);
}

void UpdatesController::onInstallationFinished() {
    m_isInstalling->setState(false);
    m_installationCompleted->setState(true);
    m_installationSucceeded->setState(true);
    m_status->setString(tr("Firmware update completed."));
    // The new version is taken from the update's text and not read from the device. After a local
    // file that text is "Not available", until getUpdatedFirmwareVersion reads the device again.
    if (m_selectedComponent->value() != -1) {
        if (DeviceComponent* component = m_selectedDevice->componentAt(m_selectedComponent->value())) {
            component->setFirmwareVersionString(m_currentUpdateVersion->string());
        }
    } else {
        m_selectedDevice->setFirmwareVersionString(m_currentUpdateVersion->string());
    }
}

// Receives failures and cancellations alike, so its text names no cause.
void UpdatesController::onInstallationError() {
    m_status->setString(tr("Error while installing firmware update"));
    failInstallation();
}

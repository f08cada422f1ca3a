/*
 * Claims one unit, connects the librarian to it and mirrors the result in properties. Control
 * passes through two stages: the listener's signals lead to onDeviceConnected() and
 * connectToDevice(), and the librarian's own notification then fills in the identity in
 * onEdLibNotification(). The claimed handle ties the stages together: it is set before connecting,
 * used to look up the device info, and cleared only when that same unit goes. Failures disable the
 * view and, where known, leave a reason for the user. The destructor undoes the chain in a strict
 * order, because the librarian uses ports that the device center owns.
 */
#include "app/controllers/DeviceController.h"

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/DevLibListener.h"
#include "app/controllers/StatusController.h"
#include "app/shell/Editor.h"
#include "devlib/channel/KxPortMode.h"
#include "devlib/devices/KxDeviceCenter_Win.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QMetaType>
#include <QtDebug>

namespace {

// The connection result that connectToDevice() singles out, so that the user is told which
// firmware is needed instead of getting the general failure text.
constexpr KxErr kFirmwareTooOld = -8004;
// The librarian's text of the lowest firmware it connects to.
constexpr std::int32_t kLowestFirmwareText = 3;
// The largest signed 32-bit value, used as an upper bound where the property has no narrower
// limit.
constexpr int kMost = 2147483647;

QString textOf(const KxVariant& value) {
    return QString::fromUtf8(value.stringValue().c_str());
}

} // namespace

DeviceController::DeviceController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                                   NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                   QObject* parent)
    : OrvexController(name, controlLayer, editor, factory, undoStack, parent) {
    qDebug() << "[DeviceController]: ctor begin";
    qRegisterMetaType<DEVHANDLE>("DEVHANDLE");
    // Getting the instance does not start discovery: no notification reaches this object until
    // initialize() sets the delegate. The interface pointer refers to the same object, so a null
    // check on the center covers both.
    m_center = KxDeviceCenter_Win::getInstance();
    m_deviceLib = m_center;
    m_status = createIntProperty(QStringLiteral("Status"), NoDeviceConnected, NoDeviceConnected,
                                 OrvexConnected, "Status");
    m_isDeviceConnected = createTwoStateProperty(QStringLiteral("IsDeviceConnected"), false);
    // The view has a reason to show before any unit is found; the disconnect notification later
    // puts the same text back.
    m_disableReason = createStringProperty(QStringLiteral("DisableReason"),
                                           tr("Orvex Device \nnot connected."), true, 32767);
    m_midiId = createIntProperty(QStringLiteral("MidiID"), 0, 0, kMost);
    m_name = createStringProperty(QStringLiteral("Name"), QString(), true, 32767);
    m_officialName = createStringProperty(QStringLiteral("OfficialName"), QString(), true, 32767);
    m_model = createStringProperty(QStringLiteral("Model"), QString(), true, 32767);
    m_serialNumber = createStringProperty(QStringLiteral("SerialNumber"), QString(), true, 32767);
    m_firmwareVersion = createIntProperty(QStringLiteral("FirmwareVersion"), 0, 0, kMost);
    m_firmwareVersionString =
        createStringProperty(QStringLiteral("FirmwareVersionString"), QString(), true, 32767);
    m_driverVersionString =
        createStringProperty(QStringLiteral("DriverVersionString"), QString(), true, 32767);
    qDebug() << "[DeviceController]: ctor end";
}

DeviceController::~DeviceController() {
    qDebug() << "[DeviceController]: dtor end";
    // The disconnect below makes the library notify from its threads while this object goes:
    // nothing may be queued to it any more.
    if (editor() != nullptr) {
        QObject::disconnect(editor(), nullptr, this, nullptr);
    }
    if (m_listener != nullptr) {
        QObject::disconnect(m_listener, nullptr, this, nullptr);
    }
    // The librarian's services use the device's ports until its queue has handled the
    // disconnect, and the center frees those ports.
    if (editor() != nullptr && editor()->librarian() != nullptr) {
        editor()->librarian()->disconnectAndWait(5000);
    }
    if (m_center != nullptr) {
        // The library must drop its pointer to the listener before shutting down: the listener is
        // a child of this object and is deleted by the QObject destructor, after this body has
        // run. The instance is released last, once nothing here calls it any more.
        m_deviceLib->setNotificationDelegate(nullptr, nullptr);
        m_deviceLib->shutdown();
        KxDeviceCenter_Win::releaseInstance(m_center);
    }
}

// Static, so that it can be handed to the library as a plain function. The type checks come before
// the conversions: info that is no dictionary, or an id that is not an integer, is rejected
// instead of being converted to some number that might match.
bool DeviceController::acceptsDevice(const KxVariant& deviceInfo) {
    if (deviceInfo.type() != KxVariant::TypeDictionary) {
        return false;
    }
    const KxVariant& midiId = deviceInfo.valueForKey("DeviceMidiId");
    if (!midiId.isInteger()) {
        return false;
    }
    const std::uint32_t id = midiId.toUInt32();
    return id == kFloorUnitMidiId || id == kRackUnitMidiId;
}

void DeviceController::initialize() {
    qDebug() << "[DeviceController]: initialize()";
    // The listener and its connections are in place before the delegate is set and discovery
    // starts, so a unit that is already plugged in is not missed. Only the three signals this
    // class acts on are connected here; the others can be reached through listener().
    m_listener = new DevLibListener(this);
    connect(m_listener, &DevLibListener::deviceConnect, this, &DeviceController::onDeviceConnected);
    connect(m_listener, &DevLibListener::deviceDisconnect, this, &DeviceController::onDeviceDisconnected);
    connect(m_listener, &DevLibListener::deviceInterlockHeld, this, &DeviceController::onDeviceInterlockHeld);
    if (m_center == nullptr) {
        return;
    }
    m_deviceLib->setNotificationDelegate(m_listener, nullptr);
    m_deviceLib->initialize(0, &DeviceController::acceptsDevice);
}

// Activates the unit, collects its ports and identity, then hands both to the librarian. A
// negative result means failure, and the caller enables the view only on zero or above. Success
// here does not publish the identity; that waits for the librarian's "EdLib_Connect".
KxErr DeviceController::connectToDevice(DEVHANDLE deviceHandle) {
    qDebug() << "KxErr DeviceController::connectToDevice(DEVHANDLE)" << deviceHandle;
    KxErr result = m_deviceLib->setActiveDevice(deviceHandle, false);
    if (result < 0) {
        qDebug() << "setActiveDevice returned KxERRFAIL: " << result;
        setViewDisabled(true);
        m_disableReason->setString(tr("Can not connect \nto device"));
        return result;
    }
    qDebug() << "setActiveDevice returned KxERRSUCCESS: " << result;
    // The number of ports is passed separately to connect() below, so the array and that count
    // must change together.
    IDevicePort* ports[3] = {m_deviceLib->getDevicePort(deviceHandle, kEditorMode),
                             m_deviceLib->getDevicePort(deviceHandle, kLibrarianMode),
                             m_deviceLib->getDevicePort(deviceHandle, kOrvexNotificationMode)};
    KxVariant info;
    m_deviceLib->getDeviceInfo(deviceHandle, info);
    const std::uint32_t midiId = info.valueForKey("DeviceMidiId").toUInt32();
    const std::uint32_t firmwareVersion = info.valueForKey("DeviceFirmwareVersion").toUInt32();
    // The id in decimal: 0x210001 becomes "2162689" and 0x210002 becomes "2162690". It therefore
    // tells the two models apart, but not two units of the same model.
    const QString udid = QString::number(midiId);
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return -1;
    }
    // The editor learns the identity before the librarian connects, so it is in place for whatever
    // the connection sets off.
    editor()->setDeviceInfo(udid, midiId, firmwareVersion);
    const std::int32_t options[3] = {0, 0, 0};
    result =
        librarian->connect(KxString(udid.toUtf8().constData()), midiId, firmwareVersion, options, ports, 3);
    qDebug() << "IKxEditorLibrarian::connect returned " << result;
    if (result == kFirmwareTooOld) {
        setViewDisabled(true);
        KxVariant required;
        // The librarian is asked for the required version even though the connection has just
        // failed, so the message follows the library's own limit and needs no copy of it here.
        librarian->getInfo(kLowestFirmwareText, required);
        m_disableReason->setString(tr("Firmware version is out-of-date") + QStringLiteral("\n\n(") +
                                   textOf(required) + QStringLiteral(" or later is required)"));
    } else if (result < 0) {
        // A unit that is plugged in but refuses the connection must not read as absent: say so,
        // and give the reason in the status line.
        setViewDisabled(true);
        m_disableReason->setString(tr("Can not connect \nto device"));
        showStatusMessage(result);
    }
    return result;
}

// Only asks the librarian to disconnect; neither the claim nor a property changes here.
// onDeviceDisconnected() clears the claim, and the "EdLib_Disconnect" branch resets the connection
// state.
void DeviceController::disconnectFromDevice() {
    if (editor() != nullptr && editor()->librarian() != nullptr) {
        editor()->librarian()->disconnect();
    }
}

void DeviceController::onDeviceConnected(DEVHANDLE deviceHandle) {
    qDebug() << "void DeviceController::onDeviceConnected(DEVHANDLE)" << deviceHandle;
    // Handle 0 stands for no claim. With one unit claimed, the announcement of a second is
    // dropped, so it cannot take over the ports in use.
    if (_deviceHandle != 0) {
        return;
    }
    qDebug() << "if (_deviceHandle == 0)";
    // Stored before connecting, because the "EdLib_Connect" handler looks up the device info by
    // this handle.
    _deviceHandle = deviceHandle;
    // A failed connection keeps the handle claimed until that unit goes.
    if (connectToDevice(deviceHandle) >= 0) {
        setViewDisabled(false);
    }
}

void DeviceController::onDeviceDisconnected(DEVHANDLE deviceHandle) {
    qDebug() << "void DeviceController::onDeviceDisconnected(DEVHANDLE)" << deviceHandle;
    // Only the claimed unit ends the session. If unit 1 is claimed and unit 2 is unplugged, the
    // handles differ and nothing happens.
    if (_deviceHandle == 0 || _deviceHandle != deviceHandle) {
        return;
    }
    qDebug() << "if (_deviceHandle && (_deviceHandle == deviceHandle))";
    setViewDisabled(true);
    disconnectFromDevice();
    // Cleared last, which opens the way for the next announced unit to be claimed, also after a
    // connection that failed.
    _deviceHandle = 0;
}

void DeviceController::onDeviceInterlockHeld() {
    qDebug() << "void DeviceController::onDeviceInterlockHeld()";
    // The library takes one interlock per unit: a second unit plugged in beside the claimed one
    // finds it held by this program. That unit is not ours to claim, and the one in use stays.
    if (_deviceHandle != 0) {
        return;
    }
    setViewDisabled(true);
    m_disableReason->setString(tr(
        "Orvex device can not be instantiated.\nAnother app has claimed the Orvex device.\nPlease quit all "
        "other Tarsel applications before opening Orvex."));
}

void DeviceController::onPropertyChanged() {}

void DeviceController::onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                                           QMap<QVariant, QVariant>) {
    if (name == QLatin1String("EdLib_Connect")) {
        // The librarian also reports a failed connection under this name, with the negative
        // result as the payload; that is no connection.
        if (!notifyInfoIsMap && info.canConvert<int>() && info.toInt() < 0) {
            qDebug() << "EdLib_Connect failed: " << info.toInt();
            return;
        }
        qDebug() << "EdLib_Connect";
        m_isDeviceConnected->setState(true);
        KxVariant deviceInfo;
        // The identity is fetched again by the claimed handle, since the notification itself does
        // not carry it.
        m_deviceLib->getDeviceInfo(_deviceHandle, deviceInfo);
        const std::uint32_t midiId = deviceInfo.valueForKey("DeviceMidiId").toUInt32();
        // The enum order is the reverse of the id order: 0x210001 gives 2 and 0x210002 gives 1.
        // Any other id reads as 0, the same value as no unit.
        const int status = midiId == kFloorUnitMidiId  ? OrvexConnected
                           : midiId == kRackUnitMidiId ? OrvexRackConnected
                                                       : NoDeviceConnected;
        // The cast loses nothing for the accepted ids: 2162689 and 2162690 lie far below the
        // signed limit.
        m_midiId->setValue(int(midiId));
        m_name->setString(textOf(deviceInfo.valueForKey("DeviceName")));
        m_officialName->setString(textOf(deviceInfo.valueForKey("DeviceOfficialName")));
        m_model->setString(textOf(deviceInfo.valueForKey("DeviceModel")));
        m_serialNumber->setString(textOf(deviceInfo.valueForKey("DeviceSerialNo")));
        m_firmwareVersion->setValue(deviceInfo.valueForKey("DeviceFirmwareVersion").toInt32());
        m_firmwareVersionString->setString(textOf(deviceInfo.valueForKey("DeviceFirmwareVersionString")));
        m_driverVersionString->setString(QString());
        // Set after the identity, so code reacting to the status finds the name and versions of
        // the new unit. IsDeviceConnected, by contrast, turns true before they are filled in.
        m_status->setValue(status);
        setViewDisabled(false);
    } else if (name == QLatin1String("EdLib_Disconnect")) {
        qDebug() << "EdLib_Disconnect";
        // Only the connection state, the reason and the status are reset. The name, serial number
        // and versions keep the values of the last unit, so readers must check the status before
        // using them.
        m_isDeviceConnected->setState(false);
        setViewDisabled(true);
        m_disableReason->setString(tr("Orvex Device \nnot connected."));
        m_status->setValue(NoDeviceConnected);
        // Handle 0 leaves the library with no active device. The claim is not touched here: a
        // librarian disconnect while the unit stays plugged in keeps it claimed until
        // onDeviceDisconnected() runs.
        m_deviceLib->setActiveDevice(0, false);
    }
}

void DeviceController::setViewDisabled(bool disabled) {
    if (controlLayer() == nullptr) {
        return;
    }
    // The switch belongs to another part of the property tree and is looked up by path on each
    // call. If it is absent or of another type, the call does nothing.
    if (auto* property =
            qobject_cast<TwoStateProperty*>(controlLayer()->getProperty(QStringLiteral("/View/DisableUI")))) {
        property->setState(disabled);
    }
}

void DeviceController::showStatusMessage(KxErr code) {
    if (controlLayer() == nullptr) {
        return;
    }
    // Matches both the name and the type among the layer's direct children, so a deeper object
    // that is also called "Status" is not picked up. Without such a child the code is dropped.
    if (auto* status = controlLayer()->findChild<StatusController*>(QStringLiteral("Status"),
                                                                    Qt::FindDirectChildrenOnly)) {
        status->onError(code, QString());
    }
}

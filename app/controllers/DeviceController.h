#pragma once
// Finds the floor unit, connects the editor library to it and publishes the connected unit's
// identity and the connection state under /Device. One unit at a time: the first the device
// library announces is claimed until it goes.

#include "app/controllers/OrvexController.h"
#include "devlib/devices/IKxDeviceLib.h"
#include "foundation/KxErr.h"

class DevLibListener;
class KxDeviceCenter_Win;

class DeviceController : public OrvexController {
    Q_OBJECT

public:
    enum DeviceConnectionStatus { NoDeviceConnected = 0, OrvexRackConnected = 1, OrvexConnected = 2 };
    Q_ENUM(DeviceConnectionStatus)

    static constexpr std::uint32_t kFloorUnitMidiId = 0x210001;
    static constexpr std::uint32_t kRackUnitMidiId = 0x210002;

    DeviceController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                     NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);
    ~DeviceController() override;

    DEVHANDLE claimedDevice() const { return _deviceHandle; }
    DevLibListener* listener() const { return m_listener; }

    // The discovery filter: the info dictionary names the floor or the rack unit.
    static bool acceptsDevice(const KxVariant& deviceInfo);

public Q_SLOTS:
    void initialize() override;
    KxErr connectToDevice(DEVHANDLE deviceHandle);
    void disconnectFromDevice();
    void onDeviceConnected(DEVHANDLE deviceHandle);
    void onDeviceDisconnected(DEVHANDLE deviceHandle);
    void onDeviceInterlockHeld();
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    void setViewDisabled(bool disabled);
    void showStatusMessage(KxErr code);

    KxDeviceCenter_Win* m_center;
    IKxDeviceLib* m_deviceLib;
    DEVHANDLE _deviceHandle = 0;
    DevLibListener* m_listener = nullptr;

    QIntProperty* m_status;
    TwoStateProperty* m_isDeviceConnected;
    QStringProperty* m_disableReason;
    QIntProperty* m_midiId;
    QStringProperty* m_name;
    QStringProperty* m_officialName;
    QStringProperty* m_model;
    QStringProperty* m_serialNumber;
    QIntProperty* m_firmwareVersion;
    QStringProperty* m_firmwareVersionString;
    QStringProperty* m_driverVersionString;
};

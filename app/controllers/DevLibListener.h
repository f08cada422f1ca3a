#pragma once
// The device library's notification delegate: called on the library's threads, it only compares
// the name and emits the matching signal, which reaches the device controller queued on the GUI
// thread.

#include "devlib/devices/IKxDeviceLibNotificationDelegate.h"

#include <QObject>

class DevLibListener : public QObject, public IKxDeviceLibNotificationDelegate {
    Q_OBJECT

public:
    explicit DevLibListener(QObject* parent = nullptr);

    void handleKxDeviceLibNotification(unsigned int deviceHandle, const KxString& name, const KxVariant& info,
                                       void* context) override;

Q_SIGNALS:
    void deviceConnect(DEVHANDLE device);
    void deviceDisconnect(DEVHANDLE device);
    void deviceState();
    void deviceBricked();
    void deviceForceUpdate();
    void deviceUpdateStarting();
    void deviceUpdateStatus(float progress);
    void deviceUpdateCanceled();
    void deviceUpdateFailed();
    void deviceUpdateFinished();
    void deviceInterlockHeld();
};

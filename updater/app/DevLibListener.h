#pragma once
// The device library's notices, received on library threads and sent on as Qt signals; whoever
// connects to them gets them queued to its own thread.

#include "devlib/devices/IKxDeviceLib.h"
#include "devlib/devices/IKxDeviceLibNotificationDelegate.h"

#include <QObject>

class DevLibListener : public QObject, public IKxDeviceLibNotificationDelegate {
    Q_OBJECT

public:
    explicit DevLibListener(QObject* parent = nullptr);

    void handleKxDeviceLibNotification(unsigned handle, const KxString& name, const KxVariant& info,
                                       void* context) override;

signals:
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
    void deviceVerifyingEnvironment(DEVHANDLE device);
    void deviceVerifiedEnvironment(DEVHANDLE device);
    void deviceInvalidEnvironment(DEVHANDLE device);
};

#pragma once
// The application's receiver of the device center's notifications ("DeviceConnect",
// "DeviceDisconnect", "ActiveDevice", "DeviceState", ...); it must accept any name. Called on the
// thread that caused the change, sometimes with the center's mutexes held. The center does not
// own it.

#include "devlib/devices/IKxDeviceLib.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

class IKxDeviceLibNotificationDelegate {
public:
    virtual void handleKxDeviceLibNotification(DEVHANDLE handle, const KxString& name, const KxVariant& info,
                                               void* context) = 0;

protected:
    ~IKxDeviceLibNotificationDelegate() = default;
};

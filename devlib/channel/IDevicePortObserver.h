#pragma once
// Told of a port's notices ("WillOpen", "DidOpen", "WillClose", "DidClose", "WillDestroy",
// "WillChangePortMode", "DidChangePortMode", and those the services post), on the thread that
// posts them.

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

class IDevicePort;

class IDevicePortObserver {
public:
    virtual ~IDevicePortObserver() = default;
    virtual void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) = 0;
};

#pragma once
// Set-up calls on the USB target that more than one device class makes alike.

#include "platform/kernel/WdfDriver.h"
#include "platform/kernel/WdfUsb.h"

// Selects the configuration with interface i at alternate setting `settings[i]`, and every
// interface past `count` at `otherSetting`.
NTSTATUS KxSelectInterfaceSettings(WDFUSBDEVICE usbDevice, const UCHAR* settings, ULONG count,
                                   UCHAR otherSetting);

// Configures `pipe`'s continuous reader with one read of `readBytes` pending, each completion to
// `routine` with `context`. The reads begin when D0 entry starts the pipe, not here: a read
// completing while the start submits would be submitted twice.
NTSTATUS KxConfigureContinuousReader(WDFUSBPIPE pipe, ULONG readBytes,
                                     PFN_WDF_USB_READER_COMPLETION_ROUTINE routine, WDFCONTEXT context);

#pragma once
// What the shell reads of the USB device before it picks the device class: the product id and
// whether the device is a USB Audio Class 2.0 device (built from interface associations, with an
// audio association of protocol 0x20 or more). Each makes a USB target of its own and deletes it.

#include "platform/kernel/WdfDevice.h"

// 0 when no USB target can be made for the device.
USHORT KxGetUsbProductId(WDFDEVICE device);
bool KxIsUsbAudioClass2Device(WDFDEVICE device);

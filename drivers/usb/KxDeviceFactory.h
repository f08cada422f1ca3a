#pragma once
// Makes the device object of a family. Each family registers its maker when it is built; a
// family without one is unsupported, as an unknown id is.

#include "drivers/usb/KxDeviceFamily.h"
#include "drivers/usb/KxUsbAudioDevice.h"

class KxDeviceFactory {
public:
    using Maker = KxUsbAudioDevice* (*)(WDFDEVICE device);

    static void setMaker(KxDeviceFamily family, Maker maker);
    // Null for an unsupported family or without memory.
    static KxUsbAudioDevice* create(KxDeviceFamily family, WDFDEVICE device);
};

#pragma once
// Makes the device object of a family: the families built into the driver have their makers
// from the start, and a test may set another; a family without one is unsupported, as an unknown
// id is.

#include "drivers/usb/KxDeviceFamily.h"
#include "drivers/usb/KxUsbAudioDevice.h"

class KxDeviceFactory {
public:
    using Maker = KxUsbAudioDevice* (*)(WDFDEVICE device);

    static void setMaker(KxDeviceFamily family, Maker maker);
    // The maker of a family built into the driver, null for the others.
    static Maker builtInMaker(KxDeviceFamily family);
    // Null for an unsupported family or without memory.
    static KxUsbAudioDevice* create(KxDeviceFamily family, WDFDEVICE device);
};

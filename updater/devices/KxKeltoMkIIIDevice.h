#pragma once
// The foot controller (USB product 0x5067).

#include "updater/devices/KxMidiDevice.h"

class KxKeltoMkIIIDevice : public KxMidiDevice {
public:
    static const KxMidiDeviceProfile kProfile;

    explicit KxKeltoMkIIIDevice(KxDeviceCenterBase* center) : KxMidiDevice(center, kProfile) {}
};

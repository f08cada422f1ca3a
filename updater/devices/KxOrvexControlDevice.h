#pragma once
// The floor unit's control surface (USB product 0x4243).

#include "updater/devices/KxMidiDevice.h"

class KxOrvexControlDevice : public KxMidiDevice {
public:
    static const KxMidiDeviceProfile kProfile;

    explicit KxOrvexControlDevice(KxDeviceCenterBase* center) : KxMidiDevice(center, kProfile) {}
};

#pragma once
// The driver-wide table of KS devices: filled at Add, emptied at surprise removal, read by the
// dispatch hook to find the USB driver's device below a functional device.

#include "platform/ks/Ks.h"

struct KxDeviceTable {
    static constexpr ULONG kSlots = 10;
    PKSDEVICE slots[kSlots];
    ULONG count;
};

extern KxDeviceTable g_kxDeviceTable;

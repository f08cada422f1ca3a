#pragma once
// The device class the driver makes for a USB product id. On a USB Audio Class 2.0 device only
// the families F and G apply; every other id is then unsupported.

#include "platform/kernel/NtTypes.h"

enum class KxDeviceFamily { Unsupported, A, B, C, D, E, F, G };

KxDeviceFamily KxDeviceFamilyFor(USHORT productId, bool audioClass2);

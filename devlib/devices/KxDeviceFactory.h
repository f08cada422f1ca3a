#pragma once
// The device factory's classes: which descriptors stand for a supported device, and the function
// that makes the object of one and initialises it for the platform. The Windows center files what
// the maker gives (KxDeviceCenter_Win::instanceDevice); a test hands the center a maker of its
// own for what only a scripted device can show.

#include "devlib/devices/IKxDeviceLib.h"
#include "devlib/devices/KxDeviceDescriptor.h"
#include "foundation/KxErr.h"

#include <cstdint>

class KxDevice;
class KxDeviceCenterBase;

// Makes the object for the descriptor and initialises it; the initialisation's result goes to
// *result (negative: the factory deletes the device). Null when no object was made.
using KxDeviceMaker = KxDevice* (*)(KxDeviceCenterBase* center, const KxDeviceDescriptor* descriptor,
                                    EnvironmentCallback callback, KxErr* result);

class KxDeviceFactory {
public:
    static constexpr std::uint16_t kVendorId = 0x3A9D;
    static constexpr std::uint16_t kOtherVendorId = 0x04B4;

    enum class Choice {
        // A floor unit reached through the Vaderadado: kind 3 with product 0x4241, 0x4242 or 0x4244.
        FloorUnit,
        // Kind 4 of our vendor with a product other than 0x4243 and 0x5067: logged, not made.
        Unsupported,
        // Everything else, without a word.
        None,
    };
    static Choice choose(const KxDeviceDescriptor* descriptor);

    // The floor unit's class, the center's maker unless a test gives another.
    static KxDevice* makeFloorUnit(KxDeviceCenterBase* center, const KxDeviceDescriptor* descriptor,
                                   EnvironmentCallback callback, KxErr* result);
};

/*
 * Turns a family value into a device object through a table of maker functions indexed by that
 * value. The table starts out with the built-in makers; setMaker replaces an entry and create
 * calls whatever entry is current. A separate switch answers which maker was built in, independent
 * of the table.
 */
#include "drivers/usb/KxDeviceFactory.h"

#include "drivers/usb/KxFamilyADevice.h"
#include "drivers/usb/KxFamilyBDevice.h"
#include "drivers/usb/KxFamilyCDevice.h"
#include "drivers/usb/KxFamilyDDevice.h"
#include "drivers/usb/KxFamilyEDevice.h"
#include "drivers/usb/KxFamilyFDevice.h"
#include "drivers/usb/KxFamilyGDevice.h"

#include <atomic>

namespace {

// G has to stay the last enumerator: its value 7 gives 8 slots, and a family added behind it would
// index past the table.
constexpr int kFamilies = static_cast<int>(KxDeviceFamily::G) + 1;
// The families built so far; a test may put another maker in their place.
KxDeviceFactory::Maker builtIn(KxDeviceFamily family) {
    switch (family) {
    case KxDeviceFamily::A:
        return KxMakeFamilyADevice;
    case KxDeviceFamily::B:
        return KxMakeFamilyBDevice;
    case KxDeviceFamily::C:
        return KxMakeFamilyCDevice;
    case KxDeviceFamily::D:
        return KxMakeFamilyDDevice;
    case KxDeviceFamily::E:
        return KxMakeFamilyEDevice;
    case KxDeviceFamily::F:
        return KxMakeFamilyFDevice;
    case KxDeviceFamily::G:
        return KxMakeFamilyGDevice;
    default:
        return nullptr;
    }
}
// The order must follow the enum, with slot 0 for Unsupported. The entries are atomic, so setMaker
// and create may run on different threads.
std::atomic<KxDeviceFactory::Maker> g_makers[kFamilies] = {nullptr,
                                                           KxMakeFamilyADevice,
                                                           KxMakeFamilyBDevice,
                                                           KxMakeFamilyCDevice,
                                                           KxMakeFamilyDDevice,
                                                           KxMakeFamilyEDevice,
                                                           KxMakeFamilyFDevice,
                                                           KxMakeFamilyGDevice};

} // namespace

void KxDeviceFactory::setMaker(KxDeviceFamily family, Maker maker) {
    if (family != KxDeviceFamily::Unsupported) {
        g_makers[static_cast<int>(family)] = maker;
    }
}

// Asks the switch, not the table, so the answer stays the same after setMaker.
KxDeviceFactory::Maker KxDeviceFactory::builtInMaker(KxDeviceFamily family) {
    return builtIn(family);
}

KxUsbAudioDevice* KxDeviceFactory::create(KxDeviceFamily family, WDFDEVICE device) {
    if (family == KxDeviceFamily::Unsupported) {
        return nullptr;
    }
    // Loaded once, so the null test and the call use the same pointer even if setMaker runs in
    // between.
    Maker maker = g_makers[static_cast<int>(family)].load();
    return maker != nullptr ? maker(device) : nullptr;
}

#include "drivers/usb/KxDeviceFactory.h"

#include <atomic>

namespace {

constexpr int kFamilies = static_cast<int>(KxDeviceFamily::G) + 1;
std::atomic<KxDeviceFactory::Maker> g_makers[kFamilies];

} // namespace

void KxDeviceFactory::setMaker(KxDeviceFamily family, Maker maker) {
    if (family != KxDeviceFamily::Unsupported) {
        g_makers[static_cast<int>(family)] = maker;
    }
}

KxUsbAudioDevice* KxDeviceFactory::create(KxDeviceFamily family, WDFDEVICE device) {
    if (family == KxDeviceFamily::Unsupported) {
        return nullptr;
    }
    Maker maker = g_makers[static_cast<int>(family)].load();
    return maker != nullptr ? maker(device) : nullptr;
}

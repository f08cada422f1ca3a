/*
 * Looks up the family in one switch and applies the audio class rule at the end.
 */
#include "drivers/usb/KxDeviceFamily.h"

KxDeviceFamily KxDeviceFamilyFor(USHORT productId, bool audioClass2) {
    KxDeviceFamily family = KxDeviceFamily::Unsupported;
    switch (productId) {
    case 0x4141:
        family = KxDeviceFamily::A;
        break;
    case 0x5059:
        family = KxDeviceFamily::B;
        break;
    case 0x5057:
    case 0x5058:
        family = KxDeviceFamily::C;
        break;
    case 0x414D:
    case 0x4156:
    case 0x4157:
        family = KxDeviceFamily::D;
        break;
    case 0x5167:
        family = KxDeviceFamily::E;
        break;
    case 0x5061:
    case 0x5062:
    case 0x5063:
    case 0x5064:
    case 0x5065:
    case 0x5066:
        // Returned at once, past the class check below, so F holds for either class.
        return KxDeviceFamily::F;
    case 0x4241:
    case 0x4242:
        return KxDeviceFamily::G;
    default:
        break;
    }
    // For example 0x4141 gives A, but Unsupported when audioClass2 is true.
    return audioClass2 ? KxDeviceFamily::Unsupported : family;
}

/*
 * Checks a USB device's product id against a fixed table and, when it is listed, keeps the device
 * record. The remaining operations are plain defaults for a platform class to override.
 */
#include "vaderadado/backend/VaderadadoUSBDevice.h"

#include <algorithm>
#include <iterator>

namespace {
constexpr std::uint32_t kAcceptedProductIds[] = {0x4141, 0x414D, 0x4156, 0x4157, 0x4241, 0x4242,
                                                 0x5057, 0x5058, 0x5059, 0x5061, 0x5062, 0x5063,
                                                 0x5064, 0x5065, 0x5066, 0x5167};
} // namespace

bool VaderadadoUSBDevice::isAcceptedProductId(std::uint32_t productId) {
    return std::find(std::begin(kAcceptedProductIds), std::end(kAcceptedProductIds), productId) !=
           std::end(kAcceptedProductIds);
}

VaderadadoResult VaderadadoUSBDevice::open(const VaderadadoDeviceRecord& record) {
    const VaderadadoResult result = VaderadadoDevice::open(record);
    if (vaderadadoFailed(result)) {
        return result;
    }
    if (!isAcceptedProductId(record.descriptor.productId)) {
        return VADERADADO_ERR_NOT_FOUND;
    }
    // Reached once the base class accepted the record and the table holds its product id; an
    // unlisted device has already left with not-found.
    m_record = record;
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoUSBDevice::getAppId(std::uint32_t*) {
    return VADERADADO_ERR_NOT_SUPPORTED;
}

// Reports success without storing the arguments, so nothing is registered at this level.
VaderadadoResult VaderadadoUSBDevice::registerCallback(VaderadadoCallbackFunc, void*, std::uint32_t,
                                                       std::uint32_t) {
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoUSBDevice::surpriseRemoval() {
    return VADERADADO_OK;
}

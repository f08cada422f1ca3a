#pragma once
// What both builds of the floor unit's class (the editor's and the updater's) share besides the
// platform half: the product id of a descriptor and the length of the device information.

#include "devlib/devices/KxDeviceDescriptor.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"

#include <cstdint>

namespace KxOrvexShared {

constexpr std::uint32_t kDeviceInfoLength = 24;

inline std::uint32_t productIdOf(const KxDeviceDescriptor& descriptor) {
    if (descriptor.kind == KxDeviceDescriptor::kVaderadado) {
        return KxVaderadadoLibrary::readU32(static_cast<const std::uint8_t*>(descriptor.payload),
                                            KxVaderadadoLibrary::kDescriptorProductId);
    }
    return static_cast<const KxUsbDeviceRecord*>(descriptor.payload)->productId;
}

} // namespace KxOrvexShared

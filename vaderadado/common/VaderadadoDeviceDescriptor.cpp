/*
 * Converts a device descriptor between its strings and numbers and a 532-byte record of five words
 * and two 256-byte text fields. The setters shorten text through vaderadadoCutText before it is
 * stored, while write refuses a string that cannot fit with its NUL. Both strings are public, so
 * that check also covers text assigned without a setter.
 */
#include "vaderadado/common/VaderadadoDeviceDescriptor.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/internal/VaderadadoTextField.h"

namespace {
constexpr std::size_t kDescriptionOffset = 20;
// The description field ends here: 20 + 256 is 276, and the path's 256 bytes end at 532, the
// record size.
constexpr std::size_t kDevicePathOffset = 276;
} // namespace

void VaderadadoDeviceDescriptor::setDescription(const std::string& text) {
    description = vaderadadoCutText(text, kMaxDescription);
}

void VaderadadoDeviceDescriptor::setDevicePath(const std::string& path) {
    devicePath = vaderadadoCutText(path, kMaxDevicePath);
}

bool VaderadadoDeviceDescriptor::read(const std::uint8_t* bytes, std::size_t length,
                                      VaderadadoDeviceDescriptor& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    VaderadadoDeviceDescriptor value;
    if (!vaderadadoReadTextField(bytes + kDescriptionOffset, kTextField, value.description) ||
        !vaderadadoReadTextField(bytes + kDevicePathOffset, kTextField, value.devicePath)) {
        return false;
    }
    value.size = vaderadadoLoadU32(bytes);
    value.index = vaderadadoLoadU32(bytes + 4);
    value.vendorId = vaderadadoLoadU32(bytes + 8);
    value.productId = vaderadadoLoadU32(bytes + 12);
    value.devNode = vaderadadoLoadU32(bytes + 16);
    out = std::move(value);
    return true;
}

bool VaderadadoDeviceDescriptor::write(std::uint8_t* bytes, std::size_t capacity) const {
    // A text of 255 bytes still fits its field with the NUL, 256 does not; testing both before the
    // first store keeps a refused buffer untouched.
    if (bytes == nullptr || capacity < kSize || description.size() >= kTextField ||
        devicePath.size() >= kTextField) {
        return false;
    }
    vaderadadoStoreU32(bytes, size);
    vaderadadoStoreU32(bytes + 4, index);
    vaderadadoStoreU32(bytes + 8, vendorId);
    vaderadadoStoreU32(bytes + 12, productId);
    vaderadadoStoreU32(bytes + 16, devNode);
    vaderadadoWriteTextField(bytes + kDescriptionOffset, kTextField, description);
    vaderadadoWriteTextField(bytes + kDevicePathOffset, kTextField, devicePath);
    return true;
}

bool VaderadadoDeviceDescriptor::operator==(const VaderadadoDeviceDescriptor& other) const {
    return size == other.size && index == other.index && vendorId == other.vendorId &&
           productId == other.productId && devNode == other.devNode && description == other.description &&
           devicePath == other.devicePath;
}

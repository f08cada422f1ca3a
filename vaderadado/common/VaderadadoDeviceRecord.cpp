/*
 * Converts a listed device's record of 1816 bytes: the driver path, a nested descriptor, a
 * reserved area and a last word, devNode.
 */
#include "vaderadado/common/VaderadadoDeviceRecord.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/internal/VaderadadoTextField.h"

#include <cstring>

namespace {
constexpr std::size_t kPathField = 256;
} // namespace

bool VaderadadoDeviceRecord::read(const std::uint8_t* bytes, std::size_t length,
                                  VaderadadoDeviceRecord& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    VaderadadoDeviceRecord value;
    if (!vaderadadoReadTextField(bytes, kPathField, value.driverInterfacePath) ||
        !VaderadadoDeviceDescriptor::read(bytes + kDescriptorOffset, VaderadadoDeviceDescriptor::kSize,
                                          value.descriptor)) {
        return false;
    }
    value.devNode = vaderadadoLoadU32(bytes + kDevNodeOffset);
    out = std::move(value);
    return true;
}

bool VaderadadoDeviceRecord::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize || driverInterfacePath.size() > kMaxDriverInterfacePath) {
        return false;
    }
    // The descriptor goes first, as it can still refuse an overlong text; storing the path before
    // it would leave a half-written record behind a false result.
    if (!descriptor.write(bytes + kDescriptorOffset, VaderadadoDeviceDescriptor::kSize)) {
        return false;
    }
    vaderadadoWriteTextField(bytes, kPathField, driverInterfacePath);
    const std::size_t reservedOffset = kDescriptorOffset + VaderadadoDeviceDescriptor::kSize;
    // The descriptor ends at 256 + 532 = 788, so the 1024 bytes up to 1812 are cleared and no old
    // buffer contents remain there.
    std::memset(bytes + reservedOffset, 0, kDevNodeOffset - reservedOffset);
    vaderadadoStoreU32(bytes + kDevNodeOffset, devNode);
    return true;
}

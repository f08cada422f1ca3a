/*
 * Converts the 548-byte connect message: four words, then a device descriptor whose own read and
 * write handle its text fields.
 */
#include "vaderadado/common/VaderadadoConnectMessage.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

namespace {
constexpr std::size_t kDescriptorOffset = 16;
} // namespace

bool VaderadadoConnectMessage::read(const std::uint8_t* bytes, std::size_t length,
                                    VaderadadoConnectMessage& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    VaderadadoConnectMessage value;
    // The local keeps out unchanged when a text field has no NUL; size and code are loaded later
    // without a check, so that is left to the caller.
    if (!VaderadadoDeviceDescriptor::read(bytes + kDescriptorOffset, VaderadadoDeviceDescriptor::kSize,
                                          value.descriptor)) {
        return false;
    }
    value.size = vaderadadoLoadU32(bytes);
    value.code = vaderadadoLoadU32(bytes + 4);
    value.flags = vaderadadoLoadU32(bytes + 8);
    value.state = vaderadadoLoadU32(bytes + 12);
    out = std::move(value);
    return true;
}

bool VaderadadoConnectMessage::write(std::uint8_t* bytes, std::size_t capacity) const {
    // The descriptor has to be written before the four words: it can still refuse an overlong
    // text, and then nothing has been stored.
    if (bytes == nullptr || capacity < kSize ||
        !descriptor.write(bytes + kDescriptorOffset, VaderadadoDeviceDescriptor::kSize)) {
        return false;
    }
    vaderadadoStoreU32(bytes, size);
    vaderadadoStoreU32(bytes + 4, code);
    vaderadadoStoreU32(bytes + 8, flags);
    vaderadadoStoreU32(bytes + 12, state);
    return true;
}

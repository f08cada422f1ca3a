/*
 * Converts the 16-byte channel parameters to and from bytes, passing the signed fields through
 * their unsigned bit patterns.
 */
#include "vaderadado/common/KxChannelParameters.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

bool KxChannelParameters::read(const std::uint8_t* bytes, std::size_t length, KxChannelParameters& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    // Channel -1 travels as 0xFFFFFFFF and comes back as kAllChannels through this cast.
    out.channel = static_cast<std::int32_t>(vaderadadoLoadU32(bytes));
    out.flags = vaderadadoLoadU32(bytes + 4);
    out.mute = bytes[8];
    out.volume = static_cast<std::int32_t>(vaderadadoLoadU32(bytes + 12));
    return true;
}

bool KxChannelParameters::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    vaderadadoStoreU32(bytes, static_cast<std::uint32_t>(channel));
    vaderadadoStoreU32(bytes + 4, flags);
    bytes[8] = mute;
    // The padding is cleared so that no old bytes of the buffer go out with the record; read
    // ignores it.
    bytes[9] = bytes[10] = bytes[11] = 0;
    vaderadadoStoreU32(bytes + 12, static_cast<std::uint32_t>(volume));
    return true;
}

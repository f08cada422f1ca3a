/*
 * Converts the AVSM_SET_FORMAT message between a byte buffer and its four fields, and refuses a
 * buffer that is too short or carries another code.
 */
#include "vaderadado/common/KxAvsmFormatMessage.h"

#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

bool KxAvsmFormatMessage::read(const std::uint8_t* bytes, std::size_t length, KxAvsmFormatMessage& out) {
    VaderadadoMessageHeader header;
    // Both the bytes given and the size the header declares must reach 28: 28 bytes whose header
    // says 16 are refused, while a larger declared size passes and the extra is ignored.
    if (length < kSize || !VaderadadoMessageHeader::read(bytes, length, header) || header.size < kSize ||
        header.code != AVSM_SET_FORMAT) {
        return false;
    }
    KxAvsmFormatMessage message;
    message.bitsPerSample = vaderadadoLoadU32(bytes + 12);
    message.sampleRate = vaderadadoLoadU32(bytes + 16);
    message.pinKind = vaderadadoLoadU32(bytes + 20);
    message.channels = vaderadadoLoadU32(bytes + 24);
    out = message;
    return true;
}

bool KxAvsmFormatMessage::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    VaderadadoMessageHeader header;
    header.size = kSize;
    header.code = AVSM_SET_FORMAT;
    header.write(bytes, capacity);
    vaderadadoStoreU32(bytes + 12, bitsPerSample);
    vaderadadoStoreU32(bytes + 16, sampleRate);
    vaderadadoStoreU32(bytes + 20, pinKind);
    vaderadadoStoreU32(bytes + 24, channels);
    return true;
}

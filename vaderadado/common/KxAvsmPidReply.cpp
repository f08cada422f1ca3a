/*
 * Packs and unpacks the 16-byte AVSM_GET_PID reply, where the one payload word follows the 12
 * bytes that the header takes.
 */
#include "vaderadado/common/KxAvsmPidReply.h"

#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

bool KxAvsmPidReply::read(const std::uint8_t* bytes, std::size_t length, KxAvsmPidReply& out) {
    VaderadadoMessageHeader header;
    // The code is checked as well as the size, because other messages, such as KxAvsmPinMessage,
    // are also 16 bytes with a word at offset 12.
    if (length < kSize || !VaderadadoMessageHeader::read(bytes, length, header) || header.size < kSize ||
        header.code != AVSM_GET_PID) {
        return false;
    }
    KxAvsmPidReply message;
    message.productId = vaderadadoLoadU32(bytes + 12);
    out = message;
    return true;
}

bool KxAvsmPidReply::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    VaderadadoMessageHeader header;
    header.size = kSize;
    header.code = AVSM_GET_PID;
    header.write(bytes, capacity);
    vaderadadoStoreU32(bytes + 12, productId);
    return true;
}

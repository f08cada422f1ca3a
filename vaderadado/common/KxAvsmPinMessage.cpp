/*
 * Reads and writes the 16-byte message shared by three AVSM codes, so the code travels in the
 * struct instead of being fixed by the type.
 */
#include "vaderadado/common/KxAvsmPinMessage.h"

#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

bool KxAvsmPinMessage::read(const std::uint8_t* bytes, std::size_t length, KxAvsmPinMessage& out) {
    VaderadadoMessageHeader header;
    // The code test is an inclusive range, so it depends on the numeric order of the constants;
    // any value placed between them would be accepted too.
    if (length < kSize || !VaderadadoMessageHeader::read(bytes, length, header) || header.size < kSize ||
        (header.code < AVSM_SHARED_BUFFER_READY || header.code > AVSM_STOP)) {
        return false;
    }
    KxAvsmPinMessage message;
    message.code = header.code;
    message.pinKind = vaderadadoLoadU32(bytes + 12);
    out = message;
    return true;
}

bool KxAvsmPinMessage::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    VaderadadoMessageHeader header;
    header.size = kSize;
    header.code = code;
    header.write(bytes, capacity);
    vaderadadoStoreU32(bytes + 12, pinKind);
    return true;
}

/*
 * Builds and recognises the two fixed callback messages, a 16-byte notice carrying one value and a
 * 12-byte end record that is only a header. The writers fill a VaderadadoMessageHeader and let it
 * place the size, code and flags. The readers parse the same header and demand an exact match on
 * all three, so a record of one kind is not taken for the other.
 */
#include "vaderadado/common/VaderadadoCallbackRecord.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

bool VaderadadoCallbackRecord::writeNotice(std::uint8_t* bytes, std::size_t capacity, std::uint32_t value) {
    if (bytes == nullptr || capacity < kNoticeSize) {
        return false;
    }
    VaderadadoMessageHeader header;
    header.size = kNoticeSize;
    header.code = IM_ASIO_CALLBACK;
    header.write(bytes, capacity);
    vaderadadoStoreU32(bytes + VaderadadoMessageHeader::kSize, value);
    return true;
}

bool VaderadadoCallbackRecord::writeEnd(std::uint8_t* bytes, std::size_t capacity) {
    if (bytes == nullptr || capacity < kEndSize) {
        return false;
    }
    VaderadadoMessageHeader header;
    header.size = kEndSize;
    header.code = IM_CALLBACK_TERMINATE;
    header.flags = kEndFlags;
    return header.write(bytes, capacity);
}

bool VaderadadoCallbackRecord::readNotice(const std::uint8_t* bytes, std::size_t length,
                                          std::uint32_t& value) {
    VaderadadoMessageHeader header;
    // The length may exceed 16, but the declared size must equal it, unlike the AVSM messages,
    // which accept a larger one.
    if (length < kNoticeSize || !VaderadadoMessageHeader::read(bytes, length, header) ||
        header.size != kNoticeSize || header.code != IM_ASIO_CALLBACK || header.flags != 0) {
        return false;
    }
    value = vaderadadoLoadU32(bytes + VaderadadoMessageHeader::kSize);
    return true;
}

bool VaderadadoCallbackRecord::isEnd(const std::uint8_t* bytes, std::size_t length) {
    VaderadadoMessageHeader header;
    return VaderadadoMessageHeader::read(bytes, length, header) && header.size == kEndSize &&
           header.code == IM_CALLBACK_TERMINATE && header.flags == kEndFlags;
}

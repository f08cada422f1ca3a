#include "devlib/codec/KxVariantMsgPack.h"

#include "foundation/KxException.h"

#include <msgpack.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// The zone chunk size the device code has always unpacked with.
constexpr std::size_t kZoneChunkSize = 4096;

int packInteger(msgpack_packer* pk, const KxVariant& value, bool fixed) {
    switch (value.type()) {
    case KxVariant::TypeInt8:
        return fixed ? msgpack_pack_fix_int8(pk, value.toInt8()) : msgpack_pack_int8(pk, value.toInt8());
    case KxVariant::TypeUInt8:
        return fixed ? msgpack_pack_fix_uint8(pk, value.toUInt8()) : msgpack_pack_uint8(pk, value.toUInt8());
    case KxVariant::TypeInt16:
        return fixed ? msgpack_pack_fix_int16(pk, value.toInt16()) : msgpack_pack_int16(pk, value.toInt16());
    case KxVariant::TypeUInt16:
        return fixed ? msgpack_pack_fix_uint16(pk, value.toUInt16())
                     : msgpack_pack_uint16(pk, value.toUInt16());
    case KxVariant::TypeInt32:
        return fixed ? msgpack_pack_fix_int32(pk, value.toInt32()) : msgpack_pack_int32(pk, value.toInt32());
    case KxVariant::TypeUInt32:
        return fixed ? msgpack_pack_fix_uint32(pk, value.toUInt32())
                     : msgpack_pack_uint32(pk, value.toUInt32());
    case KxVariant::TypeInt64:
        return fixed ? msgpack_pack_fix_int64(pk, value.toInt64()) : msgpack_pack_int64(pk, value.toInt64());
    default:
        return fixed ? msgpack_pack_fix_uint64(pk, value.toUInt64())
                     : msgpack_pack_uint64(pk, value.toUInt64());
    }
}

bool packValue(msgpack_packer* pk, const KxVariant& value, bool fixedValues, bool fixedKeys);

// A uint32 key goes out as its 16-bit id; any other key as a value of its own.
bool packKey(msgpack_packer* pk, const KxVariant& key, bool fixedKeys) {
    if (key.type() == KxVariant::TypeUInt32) {
        const auto id = std::uint16_t(key.toUInt32() & 0xFFFF);
        return (fixedKeys ? msgpack_pack_fix_uint16(pk, id) : msgpack_pack_uint16(pk, id)) == 0;
    }
    return packValue(pk, key, fixedKeys, false);
}

bool packEntry(msgpack_packer* pk, const KxVariant::Dictionary::Iterator& entry, bool fixedValues,
               bool fixedKeys) {
    return packKey(pk, entry.key(), fixedKeys) && packValue(pk, entry.value(), fixedValues, false);
}

bool packDictionary(msgpack_packer* pk, const KxVariant::Dictionary* dictionary, bool fixedValues,
                    bool fixedKeys) {
    if (dictionary == nullptr) {
        return msgpack_pack_map(pk, 0) == 0;
    }
    // Integer keys of 32 bits already iterate in the order the device wants; others may not.
    std::size_t count = 0;
    bool sorted = true;
    std::uint32_t previous = 0;
    for (auto it = dictionary->begin(); !it.isEnd(); ++it) {
        const std::uint32_t order = it.key().toUInt32();
        sorted = sorted && (count == 0 || order >= previous);
        previous = order;
        ++count;
    }
    if (msgpack_pack_map(pk, count) != 0) {
        return false;
    }
    if (sorted) {
        for (auto it = dictionary->begin(); !it.isEnd(); ++it) {
            if (!packEntry(pk, it, fixedValues, fixedKeys)) {
                return false;
            }
        }
        return true;
    }
    std::vector<KxVariant::Dictionary::Iterator> entries;
    entries.reserve(count);
    for (auto it = dictionary->begin(); !it.isEnd(); ++it) {
        entries.push_back(it);
    }
    // Stable, so that keys of one value keep the dictionary's own order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return KxVariantCompareUInt32(a.key(), b.key()) < 0;
    });
    for (const auto& entry : entries) {
        if (!packEntry(pk, entry, fixedValues, fixedKeys)) {
            return false;
        }
    }
    return true;
}

bool packValue(msgpack_packer* pk, const KxVariant& value, bool fixedValues, bool fixedKeys) {
    switch (value.type()) {
    case KxVariant::TypeFloat:
        return msgpack_pack_float(pk, value.toFloat()) == 0;
    case KxVariant::TypeBool:
        return (value.toBool() ? msgpack_pack_true(pk) : msgpack_pack_false(pk)) == 0;
    case KxVariant::TypeString: {
        if (value.isNull()) {
            return msgpack_pack_nil(pk) == 0;
        }
        const KxString text = value.stringValue();
        const std::size_t length = text.byteLength();
        static const char zero = 0;
        return msgpack_pack_v4raw(pk, length + 1) == 0 &&
               msgpack_pack_v4raw_body(pk, text.c_str(), length) == 0 &&
               msgpack_pack_v4raw_body(pk, &zero, 1) == 0;
    }
    case KxVariant::TypeBuffer: {
        const std::size_t length = std::size_t(value.count());
        if (length == 0) {
            return msgpack_pack_nil(pk) == 0;
        }
        return msgpack_pack_v4raw(pk, length) == 0 &&
               msgpack_pack_v4raw_body(pk, value.binaryData(), length) == 0;
    }
    case KxVariant::TypeArray: {
        const int count = value.count();
        if (msgpack_pack_array(pk, std::size_t(count)) != 0) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (!packValue(pk, value.itemAt(i), fixedValues, fixedKeys)) {
                return false;
            }
        }
        return true;
    }
    case KxVariant::TypeDictionary:
        return packDictionary(pk, value.dictionaryValue(), fixedValues, fixedKeys);
    case KxVariant::TypeNull:
        return msgpack_pack_nil(pk) == 0;
    default:
        return packInteger(pk, value, fixedValues) == 0;
    }
}

// Reads a big-endian length of width bytes at pos.
bool readLength(const std::uint8_t* bytes, std::size_t length, std::size_t& pos, int width,
                std::uint64_t& value) {
    if (length - pos < std::size_t(width)) {
        return false;
    }
    value = 0;
    for (int i = 0; i < width; ++i) {
        value = (value << 8) | bytes[pos++];
    }
    return true;
}

// The unpacker sizes a container's storage from its declared count before it has seen a single
// element, so five hostile bytes would ask it for tens of gigabytes. This walk checks first that
// the bytes begin with one whole object in which every declared element can still be present
// (each takes at least one byte), which bounds the unpacker's storage by the input's size. It also
// turns away the extension types, which have no variant form.
bool isWholeObject(const std::uint8_t* bytes, std::size_t length) {
    std::size_t pos = 0;
    std::uint64_t pending = 1;
    while (pending > 0) {
        if (pos >= length) {
            return false;
        }
        const std::uint8_t marker = bytes[pos++];
        --pending;
        std::uint64_t body = 0;
        std::uint64_t items = 0;
        if (marker <= 0x7F || marker >= 0xE0) {
            // positive or negative fixnum
        } else if (marker <= 0x8F) {
            items = 2 * std::uint64_t(marker & 0x0F);
        } else if (marker <= 0x9F) {
            items = marker & 0x0F;
        } else if (marker <= 0xBF) {
            body = marker & 0x1F;
        } else {
            bool ok = true;
            switch (marker) {
            case 0xC0: // nil, false, true
            case 0xC2:
            case 0xC3:
                break;
            case 0xC4: // bin 8, str 8
            case 0xD9:
                ok = readLength(bytes, length, pos, 1, body);
                break;
            case 0xC5: // bin 16, raw 16
            case 0xDA:
                ok = readLength(bytes, length, pos, 2, body);
                break;
            case 0xC6: // bin 32, raw 32
            case 0xDB:
                ok = readLength(bytes, length, pos, 4, body);
                break;
            case 0xCC:
            case 0xD0:
                body = 1;
                break;
            case 0xCD:
            case 0xD1:
                body = 2;
                break;
            case 0xCA:
            case 0xCE:
            case 0xD2:
                body = 4;
                break;
            case 0xCB:
            case 0xCF:
            case 0xD3:
                body = 8;
                break;
            case 0xDC:
                ok = readLength(bytes, length, pos, 2, items);
                break;
            case 0xDD:
                ok = readLength(bytes, length, pos, 4, items);
                break;
            case 0xDE:
                ok = readLength(bytes, length, pos, 2, items);
                items *= 2;
                break;
            case 0xDF:
                ok = readLength(bytes, length, pos, 4, items);
                items *= 2;
                break;
            default: // 0xC1 (never used) and the extension types
                ok = false;
                break;
            }
            if (!ok) {
                return false;
            }
        }
        if (body > length - pos) {
            return false;
        }
        pos += std::size_t(body);
        pending += items;
        if (pending > length - pos) {
            return false;
        }
    }
    return true;
}

bool setBuffer(KxVariant& out, const char* bytes, std::uint32_t size) {
    out.setToBuffer();
    if (size == 0) {
        return true;
    }
    out.setBufferData(bytes, size);
    return std::uint32_t(out.count()) == size;
}

// Converts into out, which the caller made null or which holds an earlier value of an equal key.
bool convert(const msgpack_object& object, KxVariant& out) {
    switch (object.type) {
    case MSGPACK_OBJECT_NIL:
        out = KxVariant();
        return true;
    case MSGPACK_OBJECT_BOOLEAN:
        out = KxVariant(object.via.boolean);
        return true;
    case MSGPACK_OBJECT_POSITIVE_INTEGER:
        out = KxVariant(std::uint64_t(object.via.u64));
        return true;
    case MSGPACK_OBJECT_NEGATIVE_INTEGER:
        out = KxVariant(std::int64_t(object.via.i64));
        return true;
    case MSGPACK_OBJECT_FLOAT32:
    case MSGPACK_OBJECT_FLOAT64:
        out = KxVariant(static_cast<float>(object.via.f64));
        return true;
    case MSGPACK_OBJECT_STR:
        return setBuffer(out, object.via.str.ptr, object.via.str.size);
    case MSGPACK_OBJECT_BIN:
        return setBuffer(out, object.via.bin.ptr, object.via.bin.size);
    case MSGPACK_OBJECT_ARRAY: {
        out.setToArray();
        KxVariant::Array* array = out.arrayValue();
        if (array == nullptr) {
            return false;
        }
        for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
            // Converted in place, so that no subtree is copied.
            if (!array->append(KxVariant()) ||
                !convert(object.via.array.ptr[i], array->at(array->count() - 1))) {
                return false;
            }
        }
        return true;
    }
    case MSGPACK_OBJECT_MAP: {
        out.setToDictionary();
        KxVariant::Dictionary* dictionary = out.dictionaryValue();
        if (dictionary == nullptr) {
            return false;
        }
        for (std::uint32_t i = 0; i < object.via.map.size; ++i) {
            const msgpack_object_kv& pair = object.via.map.ptr[i];
            KxVariant key;
            if (!convert(pair.key, key)) {
                return false;
            }
            if (key.isNull()) {
                continue;
            }
            if (!convert(pair.val, (*dictionary)[key])) {
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace

int KxBufferMsgPackWrite(void* buffer, const char* bytes, std::size_t count) {
    if (buffer == nullptr || bytes == nullptr || count == 0) {
        return 0;
    }
    if (count > UINT32_MAX) {
        return -1;
    }
    return static_cast<KxBuffer*>(buffer)->append(bytes, std::uint32_t(count)) ? 0 : -1;
}

KxVariant& KxVariantMakeKey(KxVariant& key, int order, int id) {
    key = KxVariant((std::uint32_t(order) & 0xFFFF) << 16 | (std::uint32_t(id) & 0xFFFF));
    return key;
}

KxVariant KxVariantMakeKey(int order, int id) {
    KxVariant key;
    return KxVariantMakeKey(key, order, id);
}

bool KxVariantToMsgPack(const KxVariant& variant, KxBuffer* output, unsigned flags) {
    if (output == nullptr) {
        return false;
    }
    if (!output->isReadOnly()) {
        output->clear();
    }
    const std::uint32_t start = output->length();
    msgpack_packer pk;
    msgpack_packer_init(&pk, output, KxBufferMsgPackWrite);
    bool packed = false;
    try {
        packed = packValue(&pk, variant, (flags & KxMsgPackFixedWidthValues) != 0,
                           (flags & KxMsgPackFixedWidthKeys) != 0);
    } catch (const std::bad_alloc&) {
        packed = false;
    }
    if (!packed) {
        output->setLength(start);
    }
    return packed;
}

std::size_t KxVariantFromMsgPack(const void* bytes, std::size_t length, KxVariant& variant) {
    variant = KxVariant();
    if (bytes == nullptr || length == 0 || !isWholeObject(static_cast<const std::uint8_t*>(bytes), length)) {
        return 0;
    }
    msgpack_zone zone;
    if (!msgpack_zone_init(&zone, kZoneChunkSize)) {
        return 0;
    }
    std::size_t consumed = 0;
    msgpack_object object;
    const msgpack_unpack_return unpacked =
        msgpack_unpack(static_cast<const char*>(bytes), length, &consumed, &zone, &object);
    bool converted = false;
    if (unpacked == MSGPACK_UNPACK_SUCCESS || unpacked == MSGPACK_UNPACK_EXTRA_BYTES) {
        try {
            converted = convert(object, variant);
        } catch (eKxException) {
            converted = false;
        }
    }
    msgpack_zone_destroy(&zone);
    if (!converted) {
        variant = KxVariant();
        return 0;
    }
    return consumed;
}

#include "devlib/codec/KxVariantMsgPack.h"

#include "foundation/KxException.h"

#include <msgpack.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// The zone chunk size the device code has always unpacked with.
constexpr std::size_t kZoneChunkSize = 4096;

// The bytes of one encoding, written in place: a local area first, then storage that doubles.
// The document reaches the output in one append. The forms are msgpack-c's own, byte for byte:
// its packer chooses the same smallest form for every integer, the raw header by length alone,
// and big-endian bodies.
class Writer {
public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() {
        if (m_data != m_local) {
            std::free(m_data);
        }
    }

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

    bool byte(std::uint8_t value) {
        if (!room(1)) {
            return false;
        }
        m_data[m_size++] = value;
        return true;
    }

    // A marker and a big-endian body of width bytes.
    bool marked(std::uint8_t marker, std::uint64_t body, int width) {
        if (!room(9)) {
            return false;
        }
        std::uint8_t* out = m_data + m_size;
        out[0] = marker;
        for (int i = 0; i < width; ++i) {
            out[1 + i] = std::uint8_t(body >> (8 * (width - 1 - i)));
        }
        m_size += std::size_t(1 + width);
        return true;
    }

    bool bytes(const void* source, std::size_t count) {
        if (count == 0) {
            return true;
        }
        if (!room(count)) {
            return false;
        }
        std::memcpy(m_data + m_size, source, count);
        m_size += count;
        return true;
    }

    // msgpack_pack_uint64 and its narrower forms: fixnum, then 8, 16, 32 or 64 bits.
    bool unsignedValue(std::uint64_t value) {
        if (value < 0x80) {
            return byte(std::uint8_t(value));
        }
        if (value <= 0xFF) {
            return marked(0xCC, value, 1);
        }
        if (value <= 0xFFFF) {
            return marked(0xCD, value, 2);
        }
        if (value <= 0xFFFFFFFFu) {
            return marked(0xCE, value, 4);
        }
        return marked(0xCF, value, 8);
    }

    // msgpack_pack_int64 and its narrower forms: below -32 the smallest signed form, otherwise
    // as the unsigned value or a negative fixnum.
    bool signedValue(std::int64_t value) {
        if (value < -32) {
            if (value < -2147483648LL) {
                return marked(0xD3, std::uint64_t(value), 8);
            }
            if (value < -32768) {
                return marked(0xD2, std::uint64_t(value), 4);
            }
            if (value < -128) {
                return marked(0xD1, std::uint64_t(value), 2);
            }
            return marked(0xD0, std::uint64_t(value), 1);
        }
        if (value < 0) {
            return byte(std::uint8_t(value));
        }
        return unsignedValue(std::uint64_t(value));
    }

    // Array, map and raw headers: the short form, then 16 or 32 bits.
    bool header(std::uint8_t shortMarker, std::size_t shortLimit, std::uint8_t marker16, std::size_t count) {
        if (count < shortLimit) {
            return byte(std::uint8_t(shortMarker | count));
        }
        if (count < 0x10000) {
            return marked(marker16, count, 2);
        }
        return marked(std::uint8_t(marker16 + 1), count, 4);
    }

private:
    static constexpr std::size_t kLocalSize = 1024;

    bool room(std::size_t count) { return m_capacity - m_size >= count || grow(count); }

    bool grow(std::size_t count) {
        std::size_t capacity = m_capacity * 2;
        while (capacity - m_size < count) {
            if (capacity > SIZE_MAX / 2) {
                return false;
            }
            capacity *= 2;
        }
        void* grown = m_data == m_local ? std::malloc(capacity) : std::realloc(m_data, capacity);
        if (grown == nullptr) {
            return false;
        }
        if (m_data == m_local) {
            std::memcpy(grown, m_local, m_size);
        }
        m_data = static_cast<std::uint8_t*>(grown);
        m_capacity = capacity;
        return true;
    }

    std::uint8_t m_local[kLocalSize];
    std::uint8_t* m_data = m_local;
    std::size_t m_size = 0;
    std::size_t m_capacity = kLocalSize;
};

bool packInteger(Writer& out, const KxVariant& value, bool fixed) {
    switch (value.type()) {
    case KxVariant::TypeInt8:
        return fixed ? out.marked(0xD0, std::uint64_t(value.toInt8()), 1) : out.signedValue(value.toInt8());
    case KxVariant::TypeUInt8:
        return fixed ? out.marked(0xCC, value.toUInt8(), 1) : out.unsignedValue(value.toUInt8());
    case KxVariant::TypeInt16:
        return fixed ? out.marked(0xD1, std::uint64_t(value.toInt16()), 2) : out.signedValue(value.toInt16());
    case KxVariant::TypeUInt16:
        return fixed ? out.marked(0xCD, value.toUInt16(), 2) : out.unsignedValue(value.toUInt16());
    case KxVariant::TypeInt32:
        return fixed ? out.marked(0xD2, std::uint64_t(value.toInt32()), 4) : out.signedValue(value.toInt32());
    case KxVariant::TypeUInt32:
        return fixed ? out.marked(0xCE, value.toUInt32(), 4) : out.unsignedValue(value.toUInt32());
    case KxVariant::TypeInt64:
        return fixed ? out.marked(0xD3, std::uint64_t(value.toInt64()), 8) : out.signedValue(value.toInt64());
    default:
        return fixed ? out.marked(0xCF, value.toUInt64(), 8) : out.unsignedValue(value.toUInt64());
    }
}

bool packValue(Writer& out, const KxVariant& value, bool fixedValues, bool fixedKeys);

// A uint32 key goes out as its 16-bit id; any other key as a value of its own.
bool packKey(Writer& out, const KxVariant& key, bool fixedKeys) {
    if (key.type() == KxVariant::TypeUInt32) {
        const auto id = std::uint16_t(key.toUInt32() & 0xFFFF);
        return fixedKeys ? out.marked(0xCD, id, 2) : out.unsignedValue(id);
    }
    return packValue(out, key, fixedKeys, false);
}

bool packEntry(Writer& out, const KxVariant::Dictionary::Iterator& entry, bool fixedValues, bool fixedKeys) {
    return packKey(out, entry.key(), fixedKeys) && packValue(out, entry.value(), fixedValues, false);
}

bool packDictionary(Writer& out, const KxVariant::Dictionary* dictionary, bool fixedValues, bool fixedKeys) {
    if (dictionary == nullptr) {
        return out.header(0x80, 16, 0xDE, 0);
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
    if (!out.header(0x80, 16, 0xDE, count)) {
        return false;
    }
    if (sorted) {
        for (auto it = dictionary->begin(); !it.isEnd(); ++it) {
            if (!packEntry(out, it, fixedValues, fixedKeys)) {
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
        if (!packEntry(out, entry, fixedValues, fixedKeys)) {
            return false;
        }
    }
    return true;
}

bool packValue(Writer& out, const KxVariant& value, bool fixedValues, bool fixedKeys) {
    switch (value.type()) {
    case KxVariant::TypeFloat: {
        std::uint32_t bits = 0;
        const float number = value.toFloat();
        std::memcpy(&bits, &number, sizeof bits);
        return out.marked(0xCA, bits, 4);
    }
    case KxVariant::TypeBool:
        return out.byte(value.toBool() ? 0xC3 : 0xC2);
    case KxVariant::TypeString: {
        if (value.isNull()) {
            return out.byte(0xC0);
        }
        const KxString text = value.stringValue();
        const std::size_t length = text.byteLength();
        return out.header(0xA0, 32, 0xDA, length + 1) && out.bytes(text.c_str(), length) && out.byte(0);
    }
    case KxVariant::TypeBuffer: {
        const std::size_t length = std::size_t(value.count());
        if (length == 0) {
            return out.byte(0xC0);
        }
        return out.header(0xA0, 32, 0xDA, length) && out.bytes(value.binaryData(), length);
    }
    case KxVariant::TypeArray: {
        const KxVariant::Array* array = value.arrayValue();
        const int count = array != nullptr ? array->count() : 0;
        if (!out.header(0x90, 16, 0xDC, std::size_t(count))) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (!packValue(out, array->at(i), fixedValues, fixedKeys)) {
                return false;
            }
        }
        return true;
    }
    case KxVariant::TypeDictionary:
        return packDictionary(out, value.dictionaryValue(), fixedValues, fixedKeys);
    case KxVariant::TypeNull:
        return out.byte(0xC0);
    default:
        return packInteger(out, value, fixedValues);
    }
}

// Single precision, and tiny magnitudes through (x + 1) - 1 in single precision, as the device's
// values have always been read: they fall to a coarse grid or to 0 (NaN stays NaN).
float deviceFloat(double value) {
    float number = static_cast<float>(value);
    if (number > -0.01f && number < 0.01f) {
        number = (number + 1.0f) - 1.0f;
    }
    return number;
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
        out = KxVariant(deviceFloat(object.via.f64));
        return true;
    case MSGPACK_OBJECT_STR:
        return setBuffer(out, object.via.str.ptr, object.via.str.size);
    case MSGPACK_OBJECT_BIN:
        return setBuffer(out, object.via.bin.ptr, object.via.bin.size);
    case MSGPACK_OBJECT_ARRAY: {
        out.setToArray();
        KxVariant::Array* array = out.arrayValue();
        if (array == nullptr || !array->reserve(int(object.via.array.size))) {
            return false;
        }
        for (std::uint32_t i = 0; i < object.via.array.size; ++i) {
            // Converted in place, so that no subtree is copied.
            if (!array->append(KxVariant()) || !convert(object.via.array.ptr[i], array->at(int(i)))) {
                return false;
            }
        }
        return true;
    }
    case MSGPACK_OBJECT_MAP: {
        out.setToDictionary();
        KxVariant::Dictionary* dictionary = out.dictionaryValue();
        // The device's maps arrive with their keys in ascending order, so each entry links under
        // the last one without a search.
        if (dictionary == nullptr || !dictionary->reserve(int(object.via.map.size))) {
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
            if (!convert(pair.val, (*dictionary)[std::move(key)])) {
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
    Writer writer;
    bool packed = false;
    try {
        packed = packValue(writer, variant, (flags & KxMsgPackFixedWidthValues) != 0,
                           (flags & KxMsgPackFixedWidthKeys) != 0);
    } catch (const std::bad_alloc&) {
        packed = false;
    }
    return packed && writer.size() <= UINT32_MAX &&
           output->append(writer.data(), std::uint32_t(writer.size()));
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

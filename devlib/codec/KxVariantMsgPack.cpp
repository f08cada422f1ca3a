#include "devlib/codec/KxVariantMsgPack.h"

#include "foundation/KxDocumentPool.h"
#include "foundation/KxException.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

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
        const KxString* text = value.stringObject();
        const std::size_t length = text->byteLength();
        return out.header(0xA0, 32, 0xDA, length + 1) && out.bytes(text->c_str(), length) && out.byte(0);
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

// Reads one msgpack document straight into a variant tree, accepting exactly what msgpack-c's
// unpacker accepts from the device (raw, str and bin as buffers; 32 open containers at most)
// and refusing the extension types, which have no variant form. Every declared element takes at
// least one byte, so the elements still owed by the open containers may never outnumber the
// bytes left: five hostile bytes cannot make it reserve gigabytes, and storage stays bounded by
// the input's size.
class Reader {
public:
    // Dictionaries take their nodes from pool when there is one.
    Reader(const std::uint8_t* bytes, std::size_t length, KxDocumentPool* pool)
        : m_bytes(bytes), m_length(length), m_pool(pool) {}

    std::size_t position() const { return m_pos; }

    // The scalars that most entries are (small integers and floats) are read inline here, the
    // rest through a call.
    bool value(KxVariant& out, int depth) {
        if (m_pos >= m_length) {
            return false;
        }
        const std::uint8_t marker = m_bytes[m_pos];
        if (marker <= 0x7F) {
            ++m_pos;
            out = KxVariant(std::uint64_t(marker));
            return true;
        }
        if (marker == 0xCA && m_length - m_pos > 4) {
            out = KxVariant(deviceFloat(floatAt(m_bytes + m_pos + 1)));
            m_pos += 5;
            return true;
        }
        ++m_pos;
        return marked(out, marker, depth);
    }

private:
    static constexpr int kMostOpenContainers = 32;

    // As value, with the unsigned integers that the device's keys are read inline too.
    bool mapKey(KxVariant& out, int depth) {
        if (m_pos < m_length && m_bytes[m_pos] >= 0xCC && m_bytes[m_pos] <= 0xCF) {
            const int width = 1 << (m_bytes[m_pos] - 0xCC);
            if (m_length - m_pos > std::size_t(width)) {
                out = KxVariant(bigEndian(m_bytes + m_pos + 1, width));
                m_pos += std::size_t(1 + width);
                return true;
            }
        }
        return value(out, depth);
    }

    static std::uint64_t bigEndian(const std::uint8_t* bytes, int width) {
        switch (width) {
        case 1:
            return bytes[0];
        case 2:
            return std::uint64_t(bytes[0]) << 8 | bytes[1];
        case 4:
            return std::uint64_t(bytes[0]) << 24 | std::uint64_t(bytes[1]) << 16 |
                   std::uint64_t(bytes[2]) << 8 | bytes[3];
        default:
            return bigEndian(bytes, 4) << 32 | bigEndian(bytes + 4, 4);
        }
    }

    static float floatAt(const std::uint8_t* bytes) {
        const auto bits = std::uint32_t(bigEndian(bytes, 4));
        float number = 0;
        std::memcpy(&number, &bits, sizeof number);
        return number;
    }

    // The value after its marker. Kept out of line, so that value stays small enough to be
    // inlined into the container loops.
    __attribute__((noinline)) bool marked(KxVariant& out, std::uint8_t marker, int depth) {
        if (marker >= 0xE0) {
            out = KxVariant(std::int64_t(std::int8_t(marker)));
            return true;
        }
        if (marker <= 0x8F) {
            return map(out, marker & 0x0F, depth);
        }
        if (marker <= 0x9F) {
            return array(out, marker & 0x0F, depth);
        }
        if (marker <= 0xBF) {
            return raw(out, marker & 0x1F);
        }
        std::uint64_t body = 0;
        switch (marker) {
        case 0xC0:
            out = KxVariant();
            return true;
        case 0xC2:
        case 0xC3:
            out = KxVariant(marker == 0xC3);
            return true;
        case 0xC4: // bin 8, str 8
        case 0xD9:
            return big(1, body) && raw(out, body);
        case 0xC5: // bin 16, raw 16
        case 0xDA:
            return big(2, body) && raw(out, body);
        case 0xC6: // bin 32, raw 32
        case 0xDB:
            return big(4, body) && raw(out, body);
        case 0xCA: // with fewer than four bytes after it
            return false;
        case 0xCB: {
            if (!big(8, body)) {
                return false;
            }
            double number = 0;
            std::memcpy(&number, &body, sizeof number);
            out = KxVariant(deviceFloat(number));
            return true;
        }
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            if (!big(1 << (marker - 0xCC), body)) {
                return false;
            }
            out = KxVariant(body);
            return true;
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3: {
            const int width = 1 << (marker - 0xD0);
            if (!big(width, body)) {
                return false;
            }
            // Sign-extended from its width; what is not below 0 is a positive integer.
            const int unused = 64 - 8 * width;
            const std::int64_t number = std::int64_t(body << unused) >> unused;
            out = number < 0 ? KxVariant(number) : KxVariant(std::uint64_t(number));
            return true;
        }
        case 0xDC:
            return big(2, body) && array(out, body, depth);
        case 0xDD:
            return big(4, body) && array(out, body, depth);
        case 0xDE:
            return big(2, body) && map(out, body, depth);
        case 0xDF:
            return big(4, body) && map(out, body, depth);
        default: // 0xC1 (never used) and the extension types
            return false;
        }
    }

    bool big(int width, std::uint64_t& value) {
        if (m_length - m_pos < std::size_t(width)) {
            return false;
        }
        value = bigEndian(m_bytes + m_pos, width);
        m_pos += std::size_t(width);
        return true;
    }

    bool raw(KxVariant& out, std::uint64_t size) {
        if (size > m_length - m_pos) {
            return false;
        }
        out.setToBuffer(m_pool, m_bytes + m_pos, std::uint32_t(size));
        if (std::uint64_t(out.count()) != size) {
            return false;
        }
        m_pos += std::size_t(size);
        return true;
    }

    // Counts a container's elements as owed; false when the bytes left cannot hold them.
    bool owe(std::uint64_t elements) {
        if (elements > m_length - m_pos || m_owed + elements > m_length - m_pos) {
            return false;
        }
        m_owed += elements;
        return true;
    }

    // One owed element has begun.
    void paid() { --m_owed; }

    bool array(KxVariant& out, std::uint64_t count, int depth) {
        if (depth >= kMostOpenContainers || !owe(count)) {
            return false;
        }
        out.setToArray();
        KxVariant::Array* array = out.arrayValue();
        if (array == nullptr || !array->reserve(int(count))) {
            return false;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            paid();
            // Read in place, so that no subtree is copied.
            if (!array->append(KxVariant()) || !value(array->at(int(i)), depth + 1)) {
                return false;
            }
        }
        return true;
    }

    bool map(KxVariant& out, std::uint64_t count, int depth) {
        if (depth >= kMostOpenContainers || count > m_length || !owe(2 * count)) {
            return false;
        }
        out.setToDictionary(m_pool);
        KxVariant::Dictionary* dictionary = out.dictionaryValue();
        // The device's maps arrive with their keys in ascending order, so each entry links after
        // the last one without a search, and the tree is balanced once.
        if (dictionary == nullptr || !dictionary->reserve(int(count), m_pool)) {
            return false;
        }
        KxVariant::Dictionary::Builder entries(*dictionary);
        for (std::uint64_t i = 0; i < count; ++i) {
            KxVariant key;
            paid();
            if (!mapKey(key, depth + 1)) {
                return false;
            }
            paid();
            if (key.isNull()) {
                // A nil key drops its pair; the value is read all the same.
                KxVariant dropped;
                if (!value(dropped, depth + 1)) {
                    return false;
                }
                continue;
            }
            // A later equal key replaces the earlier value.
            if (!value(entries[std::move(key)], depth + 1)) {
                return false;
            }
        }
        return true;
    }

    const std::uint8_t* m_bytes;
    std::size_t m_length;
    std::size_t m_pos = 0;
    std::uint64_t m_owed = 0;
    KxDocumentPool* m_pool;
};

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
    if (bytes == nullptr || length == 0) {
        return 0;
    }
    // The document's node blocks come from one pool, which its dictionaries keep alive; the
    // creator's reference goes once they hold theirs. Without a pool they come from the allocator.
    KxDocumentPool* pool = KxDocumentPool::create();
    Reader reader(static_cast<const std::uint8_t*>(bytes), length, pool);
    bool read = false;
    try {
        read = reader.value(variant, 0);
    } catch (eKxException) {
        read = false;
    }
    if (pool != nullptr) {
        pool->endBuilding();
    }
    if (!read) {
        variant = KxVariant();
        return 0;
    }
    return reader.position();
}

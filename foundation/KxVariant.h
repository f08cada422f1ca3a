#pragma once
// The tagged value of the programs: parameters, notification payloads, preset groups, device
// requests and parsed JSON travel as trees of variants. A variant owns the string, array,
// dictionary or buffer it holds; copying copies the whole tree (strings share their text). One
// thread at a time.

#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxDictionary.h"
#include "foundation/KxDocumentPool.h"
#include "foundation/KxString.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

class KxVariant {
public:
    // In-process type codes; files and the device use their own markers.
    enum Type : std::int32_t {
        TypeInt8 = 0,
        TypeUInt8 = 1,
        TypeInt16 = 2,
        TypeUInt16 = 3,
        TypeInt32 = 4,
        TypeUInt32 = 5,
        TypeInt64 = 6,
        TypeUInt64 = 7,
        TypeFloat = 8,
        TypeNull = 9,
        TypeString = 10,
        TypeBool = 11,
        TypeArray = 12,
        TypeDictionary = 13,
        TypeBuffer = 14,
    };

    using Array = KxArray<KxVariant>;
    using Dictionary = KxDictionary<KxVariant, KxVariant>;

    KxVariant() = default;
    KxVariant(std::int8_t value) : m_type(TypeInt8), m_value(valueOf(value)) {}
    KxVariant(std::uint8_t value) : m_type(TypeUInt8), m_value(valueOf(value)) {}
    KxVariant(std::int16_t value) : m_type(TypeInt16), m_value(valueOf(value)) {}
    KxVariant(std::uint16_t value) : m_type(TypeUInt16), m_value(valueOf(value)) {}
    KxVariant(std::int32_t value) : m_type(TypeInt32), m_value(valueOf(value)) {}
    KxVariant(std::uint32_t value) : m_type(TypeUInt32), m_value(valueOf(value)) {}
    KxVariant(std::int64_t value) : m_type(TypeInt64), m_value(valueOf(value)) {}
    KxVariant(std::uint64_t value) : m_type(TypeUInt64), m_value(valueOf(value)) {}
    // The other 64-bit integer spelling (long long here), as jsoncpp and literals use it.
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && sizeof(T) == 8 && !std::is_same_v<T, std::int64_t> &&
                                   !std::is_same_v<T, std::uint64_t>,
                               int> = 0>
    KxVariant(T value)
        : KxVariant(
              static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(value)) {}
    KxVariant(float value) : m_type(TypeFloat), m_value(valueOf(value)) {}
    KxVariant(bool value) : m_type(TypeBool), m_value(valueOf(value)) {}
    // A string variant; its object is null when it cannot be allocated.
    KxVariant(const char* text);
    KxVariant(const KxString& text);
    // Takes the text over, without touching its reference count.
    KxVariant(KxString&& text);

    // Deep copies; a missing object in the source gives a new empty one. An object that cannot
    // be allocated is left null.
    KxVariant(const KxVariant& other);
    KxVariant(KxVariant&& other) noexcept
        : m_type(other.m_type), m_pooled(other.m_pooled), m_value(other.m_value) {
        other.m_type = TypeNull;
        other.m_pooled = false;
        other.m_value = Value{};
    }
    KxVariant& operator=(const KxVariant& other);
    KxVariant& operator=(KxVariant&& other) noexcept {
        if (m_type == TypeString || m_type >= TypeArray) {
            return moveAssignOver(other);
        }
        // Nothing to free here, and other cannot own this variant; taken out first, so that a
        // move onto itself keeps the value.
        const Type type = other.m_type;
        const bool pooled = other.m_pooled;
        const Value value = other.m_value;
        other.m_type = TypeNull;
        other.m_pooled = false;
        other.m_value = Value{};
        m_type = type;
        m_pooled = pooled;
        m_value = value;
        return *this;
    }
    // Values without an object of their own go without a call.
    ~KxVariant() {
        if (m_type == TypeString || m_type >= TypeArray) {
            release();
        }
    }

    // Replace the value by a new empty array (throws eKxExceptionNoMemory when its storage
    // cannot be made), dictionary or buffer (initial capacity 256).
    void setToArray();
    void setToDictionary();
    void setToBuffer();
    // As setToDictionary, and setToBuffer then setBufferData, the new object made in a decoded
    // document's pool, which it keeps alive until it goes (copies of it are made outside the
    // pool). The buffer's storage holds just its bytes; it grows and clears as any other.
    void setToDictionary(KxDocumentPool* pool);
    void setToBuffer(KxDocumentPool* pool, const void* bytes, std::uint32_t length);
    // A string variant holding text (its block shared), the string object made in the pool in
    // the same way; null when the object cannot be made.
    void setToString(KxDocumentPool* pool, KxString text);
    // Replaces the bytes of a writable buffer variant; any other variant is left unchanged.
    void setBufferData(const void* bytes, std::uint32_t length);

    Type type() const { return m_type; }
    bool isInteger() const { return m_type <= TypeUInt64; }
    // A null variant, or a string variant without a string object.
    bool isNull() const { return m_type == TypeNull || (m_type == TypeString && m_value.string == nullptr); }
    // Elements of an array, entries of a dictionary, bytes of a buffer; 0 otherwise.
    int count() const;

    Array* arrayValue();
    const Array* arrayValue() const;
    Dictionary* dictionaryValue();
    const Dictionary* dictionaryValue() const;
    // The bytes of a non-empty buffer variant, else null.
    const std::uint8_t* binaryData() const;
    // Empties keys and, for a dictionary, appends a copy of every key in key order.
    void getKeys(Array& keys) const;

    // Element of an array; outside it, a null variant that callers must not write into: the
    // non-const forms give one of the calling thread's own, the const forms a constant one.
    KxVariant& itemAt(int index);
    const KxVariant& itemAt(int index) const;

    // The value under the key of a dictionary variant; the non-const forms insert a null value
    // for a missing key (eKxExceptionNoMemory when the node cannot be made). Any other variant,
    // and a const lookup that misses, gives the null variant of itemAt's misses.
    KxVariant& valueForKey(const char* key);
    KxVariant& valueForKey(std::uint32_t key);
    KxVariant& valueForKey(const KxVariant& key);
    const KxVariant& valueForKey(const char* key) const;
    const KxVariant& valueForKey(std::uint32_t key) const;
    const KxVariant& valueForKey(const KxVariant& key) const;

    // Integers convert by value when it lies in the target's range, else 0; strings are read as
    // decimal numbers and range-checked; a bool gives 0 or 1; everything else 0.
    std::int8_t toInt8() const;
    std::uint8_t toUInt8() const;
    std::int16_t toInt16() const;
    std::uint16_t toUInt16() const;
    std::int32_t toInt32() const;
    std::uint32_t toUInt32() const;
    std::int64_t toInt64() const;
    std::uint64_t toUInt64() const;
    // The value of a float variant, 0 for every other type.
    float toFloat() const;
    bool toBool() const;
    // The value as text (integers in decimal or zero-padded hex, floats by "%f", bools as
    // "true"/"false", strings as they are); empty for null, arrays, dictionaries and buffers.
    KxString toString(bool hex = false) const;
    // The text of a string variant, empty for every other type.
    KxString stringValue() const;
    // The string object of a string variant without a copy, null for every other type and for a
    // string variant without one; it lives as long as the variant holds it.
    const KxString* stringObject() const { return m_type == TypeString ? m_value.string : nullptr; }

    // Three-way comparison of values, -1, 0 or 1. Across types it is no order (true equals 1
    // and 2, the text "7" equals 7, a float is below an integer both ways).
    int compare(const KxVariant& other) const;
    // The order of variant dictionary keys: compare's order among integers of any width, among
    // strings and among floats (NaN above the numbers), buffers by their bytes (as unsigned
    // values, a prefix first); keys of different kinds never meet and sort as empty < integer <
    // bool < float < string < array < dictionary < buffer. Keys of one integer type and texts
    // are ordered here inline, as every dictionary search and insertion asks for it.
    int keyOrder(const KxVariant& other) const {
        if (m_type == other.m_type) {
            switch (m_type) {
            case TypeUInt32:
                return orderOf(m_value.u32, other.m_value.u32);
            case TypeUInt64:
                return orderOf(m_value.u64, other.m_value.u64);
            case TypeInt32:
                return orderOf(m_value.i32, other.m_value.i32);
            case TypeInt64:
                return orderOf(m_value.i64, other.m_value.i64);
            case TypeString:
                if (m_value.string != nullptr && other.m_value.string != nullptr) {
                    return textOrder(m_value.string->c_str(), other.m_value.string->c_str());
                }
                break;
            default:
                break;
            }
        }
        return keyOrderAcrossTypes(other);
    }
    // Equal integers of any width hash alike; strings by their bytes.
    std::uint32_t hash() const;

private:
    union Value;
    // The whole value made at once, in a register: a narrow store into a zeroed value that a
    // move then reads whole stalls the processor's store forwarding, on every decoded number.
    template <typename T> static Value valueOf(T value) {
        Value whole{};
        std::memcpy(&whole, &value, sizeof value);
        return whole;
    }
    static KxVariant& threadNull();
    static const KxVariant& constantNull();
    template <typename T> static int orderOf(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }
    // KxUtf8CompareUnits, with the ASCII characters that keys mostly are compared here.
    static int textOrder(const char* a, const char* b) {
        auto x = reinterpret_cast<const unsigned char*>(a);
        auto y = reinterpret_cast<const unsigned char*>(b);
        while (*x == *y && *x != 0 && *x < 0x80) {
            ++x;
            ++y;
        }
        if (*x < 0x80 && *y < 0x80) {
            return orderOf(*x, *y);
        }
        return KxUtf8CompareUnits(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y));
    }
    int keyOrderAcrossTypes(const KxVariant& other) const;
    // keyOrder of a string variant holding text with other, without making that variant.
    static int keyOrderOfText(const char* text, const KxVariant& other);
    int kind() const;
    static int compareIntegers(const KxVariant& a, const KxVariant& b);
    // Rule of integer and string pairs: the text read as the integer's type equals its value.
    static bool integerEqualsText(const KxVariant& integer, const char* text);

    void release();
    template <typename T> static T* newPooled(KxDocumentPool* pool);
    template <typename T> static void deletePooled(T* object);
    KxVariant& moveAssignOver(KxVariant& other) noexcept;
    void copyFrom(const KxVariant& other);
    template <typename T> T toIntegerType() const;
    const char* text() const;

    Type m_type = TypeNull;
    // The object lives in a document pool.
    bool m_pooled = false;
    union Value {
        std::int8_t i8;
        std::uint8_t u8;
        std::int16_t i16;
        std::uint16_t u16;
        std::int32_t i32;
        std::uint32_t u32;
        std::int64_t i64;
        std::uint64_t u64;
        float f;
        bool b;
        KxString* string;
        Array* array;
        Dictionary* dictionary;
        KxBuffer* buffer;
    } m_value{};
};

template <> inline int KxCompareKeys<KxVariant>(const KxVariant& a, const KxVariant& b) {
    return a.keyOrder(b);
}

// The bytes of a buffer variant as text, ending at the first 0 byte; empty for any other type.
KxString KxStringFromBinaryVariant(const KxVariant& variant);

// Decimal text to a number, 0 unless the whole text is a number in range. KxParseInt64 reads
// signed text when it begins with '-'; KxParseUInt64 refuses any sign of minus.
std::int64_t KxParseInt64(const char* text);
std::uint64_t KxParseUInt64(const char* text);

// Orders two variants by KxVariant::toUInt32; the msgpack writer sorts dictionary keys with it.
int KxVariantCompareUInt32(const KxVariant& a, const KxVariant& b, void* user = nullptr);

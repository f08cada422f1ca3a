#include "foundation/KxVariant.h"

#include "foundation/KxException.h"
#include "foundation/KxUtf8.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>

namespace {

// The value when it lies in T's range, else 0.
template <typename T> T inRange(std::int64_t value) {
    if (value < std::int64_t(std::numeric_limits<T>::min())) {
        return 0;
    }
    if (value > 0 && std::uint64_t(value) > std::uint64_t(std::numeric_limits<T>::max())) {
        return 0;
    }
    return T(value);
}

template <typename T> T textToInteger(const char* text) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        return KxParseUInt64(text);
    } else {
        return inRange<T>(KxParseInt64(text));
    }
}

KxString* newString(const char* text) {
    KxString* string = new (std::nothrow) KxString;
    if (string == nullptr) {
        return nullptr;
    }
    try {
        *string = text;
    } catch (eKxException) {
        delete string;
        return nullptr;
    }
    return string;
}

// A copy of source, or a new empty object without one; null when allocation fails.
template <typename T> T* newObject(const T* source) {
    try {
        return source != nullptr ? new (std::nothrow) T(*source) : new (std::nothrow) T;
    } catch (eKxException) {
        return nullptr;
    }
}

bool textIsYes(const char* text) {
    static const char* const kTrueTexts[] = {"true", "True", "TRUE", "yes", "Yes", "YES"};
    for (const char* yes : kTrueTexts) {
        if (std::strcmp(text, yes) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::int64_t KxParseInt64(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    if (text[0] == '-') {
        const long long value = std::strtoll(text, &end, 10);
        // Saturation would turn an overlong negative text into the smallest number.
        if (*end != 0 || errno == ERANGE) {
            return 0;
        }
        return value;
    }
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != 0 || errno == ERANGE || value > std::uint64_t(INT64_MAX)) {
        return 0;
    }
    return std::int64_t(value);
}

std::uint64_t KxParseUInt64(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    // The platform reader negates a minus sign after white space instead of refusing it.
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '-') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != 0 || errno == ERANGE) {
        return 0;
    }
    return value;
}

KxVariant::KxVariant(const char* text) : type_(TypeString) {
    value_.string = newString(text);
}
KxVariant::KxVariant(const KxString& text) : type_(TypeString) {
    value_.string = new (std::nothrow) KxString(text);
}
KxVariant::KxVariant(KxString&& text) : type_(TypeString) {
    value_.string = new (std::nothrow) KxString(std::move(text));
}

KxVariant::KxVariant(const KxVariant& other) {
    copyFrom(other);
}

KxVariant& KxVariant::operator=(const KxVariant& other) {
    if (this != &other) {
        // Copied before the old value goes: the source may be part of this variant's tree.
        KxVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

KxVariant& KxVariant::moveAssignOver(KxVariant& other) noexcept {
    if (this != &other) {
        // Taken out of the source first, for the same reason.
        const Type type = other.type_;
        const Value value = other.value_;
        other.type_ = TypeNull;
        other.value_ = Value{};
        release();
        type_ = type;
        value_ = value;
    }
    return *this;
}

void KxVariant::release() {
    switch (type_) {
    case TypeString:
        delete value_.string;
        break;
    case TypeArray:
        delete value_.array;
        break;
    case TypeDictionary:
        delete value_.dictionary;
        break;
    case TypeBuffer:
        delete value_.buffer;
        break;
    default:
        break;
    }
    type_ = TypeNull;
    value_ = Value{};
}

void KxVariant::copyFrom(const KxVariant& other) {
    type_ = other.type_;
    switch (type_) {
    case TypeString:
        value_.string = other.value_.string != nullptr ? new (std::nothrow) KxString(*other.value_.string)
                                                       : new (std::nothrow) KxString;
        break;
    case TypeArray:
        value_.array = newObject(other.value_.array);
        break;
    case TypeDictionary:
        value_.dictionary = newObject(other.value_.dictionary);
        break;
    case TypeBuffer:
        value_.buffer = newObject(other.value_.buffer);
        break;
    default:
        value_ = other.value_;
        break;
    }
}

void KxVariant::setToArray() {
    release();
    type_ = TypeArray;
    value_.array = new (std::nothrow) Array;
}

void KxVariant::setToDictionary() {
    release();
    type_ = TypeDictionary;
    value_.dictionary = new (std::nothrow) Dictionary;
}

void KxVariant::setToBuffer() {
    release();
    type_ = TypeBuffer;
    value_.buffer = new (std::nothrow) KxBuffer;
}

void KxVariant::setBufferData(const void* bytes, std::uint32_t length) {
    if (type_ != TypeBuffer || value_.buffer == nullptr || value_.buffer->isReadOnly()) {
        return;
    }
    KxBuffer* buffer = value_.buffer;
    const std::uint8_t* source = static_cast<const std::uint8_t*>(bytes);
    const std::uint8_t* own = buffer->data();
    if (own != nullptr && source >= own && source < own + buffer->length()) {
        // Clearing frees the bytes that are to be kept.
        KxBuffer copy(bytes, length);
        buffer->clear();
        buffer->append(copy.data(), copy.length());
        return;
    }
    buffer->clear();
    buffer->append(bytes, length);
}

int KxVariant::count() const {
    switch (type_) {
    case TypeArray:
        return value_.array != nullptr ? value_.array->count() : 0;
    case TypeDictionary:
        return value_.dictionary != nullptr ? value_.dictionary->count() : 0;
    case TypeBuffer:
        return value_.buffer != nullptr ? int(value_.buffer->length()) : 0;
    default:
        return 0;
    }
}

KxVariant::Array* KxVariant::arrayValue() {
    return type_ == TypeArray ? value_.array : nullptr;
}
const KxVariant::Array* KxVariant::arrayValue() const {
    return type_ == TypeArray ? value_.array : nullptr;
}
KxVariant::Dictionary* KxVariant::dictionaryValue() {
    return type_ == TypeDictionary ? value_.dictionary : nullptr;
}
const KxVariant::Dictionary* KxVariant::dictionaryValue() const {
    return type_ == TypeDictionary ? value_.dictionary : nullptr;
}

const std::uint8_t* KxVariant::binaryData() const {
    return type_ == TypeBuffer && value_.buffer != nullptr ? value_.buffer->data() : nullptr;
}

void KxVariant::getKeys(Array& keys) const {
    keys.removeAll();
    const Dictionary* dictionary = dictionaryValue();
    if (dictionary == nullptr) {
        return;
    }
    for (Dictionary::Iterator it = dictionary->begin(); !it.isEnd(); ++it) {
        keys.append(it.key());
    }
}

// Every thread writes only its own: two threads missing at once on separate variants share
// nothing.
KxVariant& KxVariant::threadNull() {
    thread_local KxVariant null;
    // A caller that wrote into it anyway does not leak its value into later misses.
    if (null.type_ != TypeNull) {
        null.release();
    }
    return null;
}

const KxVariant& KxVariant::constantNull() {
    static const KxVariant null;
    return null;
}

KxVariant& KxVariant::itemAt(int index) {
    Array* array = arrayValue();
    if (array == nullptr || index < 0 || index >= array->count()) {
        return threadNull();
    }
    return array->at(index);
}

const KxVariant& KxVariant::itemAt(int index) const {
    const Array* array = arrayValue();
    if (array == nullptr || index < 0 || index >= array->count()) {
        return constantNull();
    }
    return array->at(index);
}

KxVariant& KxVariant::valueForKey(const char* key) {
    Dictionary* dictionary = dictionaryValue();
    if (dictionary == nullptr) {
        return threadNull();
    }
    // Looked up without making a string variant; one is made only to insert a missing key.
    Dictionary::Iterator found =
        dictionary->findWith([key](const KxVariant& nodeKey) { return keyOrderOfText(key, nodeKey); });
    if (!found.isEnd()) {
        return found.value();
    }
    return (*dictionary)[KxVariant(key)];
}

KxVariant& KxVariant::valueForKey(std::uint32_t key) {
    return valueForKey(KxVariant(key));
}

KxVariant& KxVariant::valueForKey(const KxVariant& key) {
    Dictionary* dictionary = dictionaryValue();
    if (dictionary == nullptr) {
        return threadNull();
    }
    return (*dictionary)[key];
}

const KxVariant& KxVariant::valueForKey(const char* key) const {
    const Dictionary* dictionary = dictionaryValue();
    if (dictionary == nullptr) {
        return constantNull();
    }
    Dictionary::Iterator found =
        dictionary->findWith([key](const KxVariant& nodeKey) { return keyOrderOfText(key, nodeKey); });
    return found.isEnd() ? constantNull() : found.value();
}

const KxVariant& KxVariant::valueForKey(std::uint32_t key) const {
    return valueForKey(KxVariant(key));
}

const KxVariant& KxVariant::valueForKey(const KxVariant& key) const {
    const Dictionary* dictionary = dictionaryValue();
    if (dictionary == nullptr) {
        return constantNull();
    }
    Dictionary::Iterator found = dictionary->find(key);
    return found.isEnd() ? constantNull() : found.value();
}

const char* KxVariant::text() const {
    return type_ == TypeString && value_.string != nullptr ? value_.string->c_str() : "";
}

template <typename T> T KxVariant::toIntegerType() const {
    switch (type_) {
    case TypeInt8:
        return inRange<T>(value_.i8);
    case TypeUInt8:
        return inRange<T>(value_.u8);
    case TypeInt16:
        return inRange<T>(value_.i16);
    case TypeUInt16:
        return inRange<T>(value_.u16);
    case TypeInt32:
        return inRange<T>(value_.i32);
    case TypeUInt32:
        return inRange<T>(value_.u32);
    case TypeInt64:
        return inRange<T>(value_.i64);
    case TypeUInt64:
        if (value_.u64 > std::uint64_t(INT64_MAX)) {
            return value_.u64 <= std::uint64_t(std::numeric_limits<T>::max()) ? T(value_.u64) : 0;
        }
        return inRange<T>(std::int64_t(value_.u64));
    case TypeBool:
        return T(value_.b ? 1 : 0);
    case TypeString:
        return textToInteger<T>(text());
    default:
        return 0;
    }
}

std::int8_t KxVariant::toInt8() const {
    return toIntegerType<std::int8_t>();
}
std::uint8_t KxVariant::toUInt8() const {
    return toIntegerType<std::uint8_t>();
}
std::int16_t KxVariant::toInt16() const {
    return toIntegerType<std::int16_t>();
}
std::uint16_t KxVariant::toUInt16() const {
    return toIntegerType<std::uint16_t>();
}
std::int32_t KxVariant::toInt32() const {
    return toIntegerType<std::int32_t>();
}
std::uint32_t KxVariant::toUInt32() const {
    return toIntegerType<std::uint32_t>();
}
std::int64_t KxVariant::toInt64() const {
    return toIntegerType<std::int64_t>();
}
std::uint64_t KxVariant::toUInt64() const {
    return toIntegerType<std::uint64_t>();
}

float KxVariant::toFloat() const {
    return type_ == TypeFloat ? value_.f : 0.0f;
}

bool KxVariant::toBool() const {
    switch (type_) {
    case TypeInt8:
        return value_.i8 != 0;
    case TypeUInt8:
        return value_.u8 != 0;
    case TypeInt16:
        return value_.i16 != 0;
    case TypeUInt16:
        return value_.u16 != 0;
    case TypeInt32:
        return value_.i32 != 0;
    case TypeUInt32:
        return value_.u32 != 0;
    case TypeInt64:
        return value_.i64 != 0;
    case TypeUInt64:
        return value_.u64 != 0;
    case TypeFloat:
        return value_.f != 0.0f;
    case TypeBool:
        return value_.b;
    case TypeString:
        return KxParseUInt64(text()) != 0 || textIsYes(text());
    default:
        return false;
    }
}

KxString KxVariant::toString(bool hex) const {
    // Large enough for any float in "%f", which needs up to 46 characters.
    char area[64] = {};
    switch (type_) {
    case TypeInt8:
        std::snprintf(area, sizeof area, hex ? "%02x" : "%d", std::int32_t(value_.i8));
        break;
    case TypeUInt8:
        std::snprintf(area, sizeof area, hex ? "%02x" : "%u", unsigned(value_.u8));
        break;
    case TypeInt16:
        std::snprintf(area, sizeof area, hex ? "%04x" : "%d", std::int32_t(value_.i16));
        break;
    case TypeUInt16:
        std::snprintf(area, sizeof area, hex ? "%04x" : "%u", unsigned(value_.u16));
        break;
    case TypeInt32:
        std::snprintf(area, sizeof area, hex ? "%08x" : "%d", value_.i32);
        break;
    case TypeUInt32:
        std::snprintf(area, sizeof area, hex ? "%08x" : "%u", value_.u32);
        break;
    case TypeInt64:
        std::snprintf(area, sizeof area, hex ? "%016llx" : "%lld", static_cast<long long>(value_.i64));
        break;
    case TypeUInt64:
        std::snprintf(area, sizeof area, hex ? "%016llx" : "%llu",
                      static_cast<unsigned long long>(value_.u64));
        break;
    case TypeFloat:
        std::snprintf(area, sizeof area, "%f", double(value_.f));
        break;
    case TypeBool:
        return KxString(value_.b ? "true" : "false");
    case TypeString:
        return value_.string != nullptr ? *value_.string : KxString();
    default:
        return KxString();
    }
    return KxString(area);
}

KxString KxVariant::stringValue() const {
    return type_ == TypeString && value_.string != nullptr ? *value_.string : KxString();
}

int KxVariant::compareIntegers(const KxVariant& a, const KxVariant& b) {
    if (a.type_ == TypeUInt64 && b.type_ == TypeUInt64) {
        return a.value_.u64 < b.value_.u64 ? -1 : (a.value_.u64 > b.value_.u64 ? 1 : 0);
    }
    if (a.type_ == TypeUInt64 && a.value_.u64 > std::uint64_t(INT64_MAX)) {
        return 1;
    }
    if (b.type_ == TypeUInt64 && b.value_.u64 > std::uint64_t(INT64_MAX)) {
        return -1;
    }
    const std::int64_t x = a.toInt64();
    const std::int64_t y = b.toInt64();
    return x < y ? -1 : (x > y ? 1 : 0);
}

bool KxVariant::integerEqualsText(const KxVariant& integer, const char* text) {
    switch (integer.type_) {
    case TypeInt8:
        return textToInteger<std::int8_t>(text) == integer.value_.i8;
    case TypeUInt8:
        return textToInteger<std::uint8_t>(text) == integer.value_.u8;
    case TypeInt16:
        return textToInteger<std::int16_t>(text) == integer.value_.i16;
    case TypeUInt16:
        return textToInteger<std::uint16_t>(text) == integer.value_.u16;
    case TypeInt32:
        return textToInteger<std::int32_t>(text) == integer.value_.i32;
    case TypeUInt32:
        return textToInteger<std::uint32_t>(text) == integer.value_.u32;
    case TypeInt64:
        return textToInteger<std::int64_t>(text) == integer.value_.i64;
    case TypeUInt64:
        return textToInteger<std::uint64_t>(text) == integer.value_.u64;
    default:
        return false;
    }
}

int KxVariant::compare(const KxVariant& other) const {
    if (isNull()) {
        return other.isNull() ? 0 : -1;
    }
    if (other.isNull()) {
        return 1;
    }
    if (isInteger() && other.isInteger()) {
        return compareIntegers(*this, other);
    }
    const bool ownBool = type_ == TypeBool;
    const bool otherBool = other.type_ == TypeBool;
    if ((ownBool && (otherBool || other.isInteger())) || (otherBool && isInteger())) {
        return toBool() == other.toBool() ? 0 : -1;
    }
    if (isInteger() && other.type_ == TypeString) {
        return integerEqualsText(*this, other.text()) ? 0 : -1;
    }
    if (type_ == TypeString && other.isInteger()) {
        return integerEqualsText(other, text()) ? 0 : -1;
    }
    if (type_ == TypeFloat && other.type_ == TypeFloat) {
        return value_.f < other.value_.f ? -1 : (value_.f > other.value_.f ? 1 : 0);
    }
    if (type_ == TypeString && other.type_ == TypeString) {
        return value_.string->compare(*other.value_.string);
    }
    return -1;
}

// Kinds of keys, in key order.
int KxVariant::kind() const {
    if (isNull()) {
        return 0;
    }
    if (isInteger()) {
        return 1;
    }
    switch (type_) {
    case TypeBool:
        return 2;
    case TypeFloat:
        return 3;
    case TypeString:
        return 4;
    case TypeArray:
        return 5;
    case TypeDictionary:
        return 6;
    default: // buffers
        return 7;
    }
}

int KxVariant::keyOrderAcrossTypes(const KxVariant& other) const {
    const int own = kind();
    const int others = other.kind();
    if (own != others) {
        return own < others ? -1 : 1;
    }
    switch (own) {
    case 0:
        return 0;
    case 1:
        return compareIntegers(*this, other);
    case 2:
        return value_.b == other.value_.b ? 0 : (value_.b ? 1 : -1);
    case 3: {
        const bool ownNan = std::isnan(value_.f);
        const bool otherNan = std::isnan(other.value_.f);
        if (ownNan || otherNan) {
            return ownNan == otherNan ? 0 : (ownNan ? 1 : -1);
        }
        return value_.f < other.value_.f ? -1 : (value_.f > other.value_.f ? 1 : 0);
    }
    case 4:
        return KxUtf8CompareUnits(value_.string->c_str(), other.value_.string->c_str());
    case 7: {
        // Buffers by their bytes: a peer's text keys arrive as buffers, and equal ones must meet.
        const std::size_t ownLength = std::size_t(count());
        const std::size_t otherLength = std::size_t(other.count());
        const std::size_t common = ownLength < otherLength ? ownLength : otherLength;
        const int bytes = common == 0 ? 0 : std::memcmp(binaryData(), other.binaryData(), common);
        if (bytes != 0) {
            return bytes < 0 ? -1 : 1;
        }
        return orderOf(ownLength, otherLength);
    }
    default: {
        // Containers as keys never equal a copy; the object's address keeps the tree in order.
        const void* a = value_.array;
        const void* b = other.value_.array;
        return std::less<const void*>()(a, b) ? -1 : (a == b ? 0 : 1);
    }
    }
}

int KxVariant::keyOrderOfText(const char* text, const KxVariant& other) {
    const int others = other.kind();
    if (others != 4) {
        return others < 4 ? 1 : -1;
    }
    return KxUtf8CompareUnits(text, other.value_.string->c_str());
}

std::uint32_t KxVariant::hash() const {
    switch (type_) {
    case TypeInt8:
    case TypeInt16:
    case TypeInt32:
        return std::uint32_t(toInt32());
    case TypeUInt8:
    case TypeUInt16:
    case TypeUInt32:
        return toUInt32();
    case TypeInt64:
        return std::uint32_t(value_.i64);
    case TypeUInt64:
        // Values that a signed 64-bit key can hold hash as that key does, so equal keys meet.
        if (value_.u64 <= std::uint64_t(INT64_MAX)) {
            return std::uint32_t(value_.u64);
        }
        return std::uint32_t(value_.u64) ^ std::uint32_t(value_.u64 >> 32);
    case TypeString:
        return value_.string != nullptr ? KxHashString(*value_.string) : 0;
    default:
        return 0;
    }
}

KxString KxStringFromBinaryVariant(const KxVariant& variant) {
    KxString text;
    if (variant.type() == KxVariant::TypeBuffer) {
        text.assignBytes(reinterpret_cast<const char*>(variant.binaryData()), std::size_t(variant.count()));
    }
    return text;
}

int KxVariantCompareUInt32(const KxVariant& a, const KxVariant& b, void* /*user*/) {
    const std::uint32_t x = a.toUInt32();
    const std::uint32_t y = b.toUInt32();
    return x < y ? -1 : (x > y ? 1 : 0);
}

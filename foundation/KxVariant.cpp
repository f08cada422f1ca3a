/*
 * Implements a tagged value that holds a number, a bool or an owned string, array, dictionary or
 * buffer. Owned objects come from the heap or from a document pool, and a flag beside the pointer
 * tells release() which way to free them; copies go to the heap, while moves hand over pointer and
 * flag together. Readers test the type and a null pointer, so a failed allocation mostly reads as
 * an empty value. Two comparisons exist side by side: compare for loose equality across types, and
 * a key order that hash() must agree with.
 */
#include "foundation/KxVariant.h"

#include "foundation/KxException.h"
#include "foundation/KxUtf8.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace {

// The value when it lies in T's range, else 0.
template <typename T> T inRange(std::int64_t value) {
    // Both bounds are tested at 64 bits, before the cast could wrap: for uint8_t, 300 and -1 both
    // give 0 instead of 44 and 255.
    if (value < std::int64_t(std::numeric_limits<T>::min())) {
        return 0;
    }
    // Compared as unsigned because the largest uint64_t does not fit a signed 64-bit number; the
    // test for value > 0 keeps negative values out of that cast.
    if (value > 0 && std::uint64_t(value) > std::uint64_t(std::numeric_limits<T>::max())) {
        return 0;
    }
    return T(value);
}

// Narrow types are parsed at full width and then checked, so "300" read as uint8_t is 0. uint64_t
// needs its own parser, as its upper half lies beyond the signed one.
template <typename T> T textToInteger(const char* text) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        return KxParseUInt64(text);
    } else {
        return inRange<T>(KxParseInt64(text));
    }
}

// Allocation can fail by a null from new or by an exception from the assignment; both come out as
// null, so constructors using this do not throw for lack of memory.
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
        // The nothrow form covers the object itself; copying its contents may still throw, which
        // the handler turns into null.
        return source != nullptr ? new (std::nothrow) T(*source) : new (std::nothrow) T;
    } catch (eKxException) {
        return nullptr;
    }
}

// Exact matches only: "tRUE", "on" and "yes " are not accepted.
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
    // The readers set errno on overflow but do not clear it on success, so an old ERANGE would
    // otherwise spoil a good number.
    errno = 0;
    if (text[0] == '-') {
        const long long value = std::strtoll(text, &end, 10);
        // Saturation would turn an overlong negative text into the smallest number.
        if (*end != 0 || errno == ERANGE) {
            return 0;
        }
        return value;
    }
    // Read as unsigned and checked against INT64_MAX. The whole text has to be a number: "12x"
    // gives 0, and so does the empty text, where end stays at the start.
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

// The type is TypeString even when the allocation fails; text() and stringValue() then read the
// null pointer as an empty string.
KxVariant::KxVariant(const char* text) : m_type(TypeString) {
    m_value.string = newString(text);
}
KxVariant::KxVariant(const KxString& text) : m_type(TypeString) {
    m_value.string = new (std::nothrow) KxString(text);
}
KxVariant::KxVariant(KxString&& text) : m_type(TypeString) {
    m_value.string = new (std::nothrow) KxString(std::move(text));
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

// Takes over the object without copying it. The pooled flag must travel with the pointer, because
// it decides how the object is freed later.
KxVariant& KxVariant::moveAssignOver(KxVariant& other) noexcept {
    if (this != &other) {
        // Taken out of the source first, for the same reason.
        const Type type = other.m_type;
        const bool pooled = other.m_pooled;
        const Value value = other.m_value;
        // Emptied before release(): if the source sits inside the tree being freed, its destructor
        // then finds nothing and the value just taken survives.
        other.m_type = TypeNull;
        other.m_pooled = false;
        other.m_value = Value{};
        release();
        m_type = type;
        m_pooled = pooled;
        m_value = value;
    }
    return *this;
}

// Frees what the variant owns and leaves it null, so calling it again does nothing. m_pooled is
// set only when a pooled object exists, so deletePooled gets no null; arrays have no pooled form
// here.
void KxVariant::release() {
    switch (m_type) {
    case TypeString:
        if (m_pooled) {
            deletePooled(m_value.string);
        } else {
            delete m_value.string;
        }
        break;
    case TypeArray:
        delete m_value.array;
        break;
    case TypeDictionary:
        if (m_pooled) {
            deletePooled(m_value.dictionary);
        } else {
            delete m_value.dictionary;
        }
        break;
    case TypeBuffer:
        if (m_pooled) {
            deletePooled(m_value.buffer);
        } else {
            delete m_value.buffer;
        }
        break;
    default:
        break;
    }
    m_type = TypeNull;
    m_pooled = false;
    m_value = Value{};
}

namespace {

// Put before each object made in a pool: the pool it keeps alive.
struct alignas(std::max_align_t) PooledHeader {
    // The struct's alignment pads its size to a multiple of the strictest ordinary alignment, so
    // in storage aligned that way the object right behind it is aligned too. With an alignment of
    // 16 the object starts at offset 16.
    KxDocumentPool* pool;
};

} // namespace

// Builds an object directly behind a header in one piece of pool memory. Each object holds one
// reference to the pool, which deletePooled gives back.
template <typename T> T* KxVariant::newPooled(KxDocumentPool* pool) {
    void* storage = pool->allocate(sizeof(PooledHeader) + sizeof(T));
    if (storage == nullptr) {
        return nullptr;
    }
    static_cast<PooledHeader*>(storage)->pool = pool;
    pool->retain();
    return new (static_cast<PooledHeader*>(storage) + 1) T;
}

template <typename T> void KxVariant::deletePooled(T* object) {
    // The header lies directly before the object. The pool is read from it first, since it is
    // needed after the object is gone.
    KxDocumentPool* pool = (reinterpret_cast<PooledHeader*>(object) - 1)->pool;
    if constexpr (std::is_same_v<T, Dictionary>) {
        // A dictionary's parts (its node block, pooled keys and values below it) mostly come
        // from the same pool: their references go with its own.
        KxDocumentPool::Teardown teardown(pool);
        object->~T();
    } else {
        // The destructor is called by hand because the memory belongs to the pool and must not go
        // to delete. The reference is given up afterwards, as the object still lies in pool memory
        // while it is being destroyed.
        object->~T();
        pool->release();
    }
}

// Overwrites the fields without freeing anything, so the variant must own nothing when this is
// called; the copy constructor meets that.
void KxVariant::copyFrom(const KxVariant& other) {
    m_type = other.m_type;
    // Copies own heap objects even when the source is pooled, so a copied string or container
    // object is not itself placed in the source's pool.
    m_pooled = false;
    switch (m_type) {
    case TypeString:
        // A source whose string is missing is copied as an empty string, so the copy may have an
        // object where the source had none.
        m_value.string = other.m_value.string != nullptr ? new (std::nothrow) KxString(*other.m_value.string)
                                                         : new (std::nothrow) KxString;
        break;
    case TypeArray:
        m_value.array = newObject(other.m_value.array);
        break;
    case TypeDictionary:
        m_value.dictionary = newObject(other.m_value.dictionary);
        break;
    case TypeBuffer:
        m_value.buffer = newObject(other.m_value.buffer);
        break;
    default:
        m_value = other.m_value;
        break;
    }
}

// The old value is freed first, so a reference into it does not survive the call. If the
// allocation fails the type is still TypeArray, and arrayValue() returns null.
void KxVariant::setToArray() {
    release();
    m_type = TypeArray;
    m_value.array = new (std::nothrow) Array;
}

void KxVariant::setToDictionary() {
    release();
    m_type = TypeDictionary;
    m_value.dictionary = new (std::nothrow) Dictionary;
}

void KxVariant::setToBuffer() {
    release();
    m_type = TypeBuffer;
    m_value.buffer = new (std::nothrow) KxBuffer;
}

// Without a pool this is the heap version, so callers can pass an optional pool straight through.
void KxVariant::setToDictionary(KxDocumentPool* pool) {
    if (pool == nullptr) {
        setToDictionary();
        return;
    }
    release();
    m_type = TypeDictionary;
    m_value.dictionary = newPooled<Dictionary>(pool);
    // Set only when the object exists: release() would otherwise look for a header in front of a
    // null pointer.
    m_pooled = m_value.dictionary != nullptr;
}

// The old value is freed before the bytes are read, so they must not point into this variant's own
// buffer; setBufferData handles that case.
void KxVariant::setToBuffer(KxDocumentPool* pool, const void* bytes, std::uint32_t length) {
    if (pool == nullptr) {
        setToBuffer();
        if (length != 0) {
            setBufferData(bytes, length);
        }
        return;
    }
    release();
    m_type = TypeBuffer;
    KxBuffer* buffer = newPooled<KxBuffer>(pool);
    m_value.buffer = buffer;
    m_pooled = buffer != nullptr;
    if (buffer != nullptr && length != 0) {
        // The bytes live in the pool too, just large enough; the buffer moves them to storage of
        // its own when it grows or clears.
        auto* storage = static_cast<std::uint8_t*>(pool->allocate(length));
        // If the pool cannot supply the bytes, the variant remains a valid but empty buffer.
        if (storage != nullptr) {
            std::memcpy(storage, bytes, length);
            buffer->holdBorrowed(storage, length);
        }
    }
}

// The text is taken by value, so a string that came from this variant itself outlives the
// release() below.
void KxVariant::setToString(KxDocumentPool* pool, KxString text) {
    if (pool == nullptr) {
        *this = KxVariant(std::move(text));
        return;
    }
    release();
    m_type = TypeString;
    KxString* string = newPooled<KxString>(pool);
    // Without memory the string stays null and the text is dropped; the variant then reads as an
    // empty string.
    if (string != nullptr) {
        *string = std::move(text);
    }
    m_value.string = string;
    m_pooled = string != nullptr;
}

// Does nothing unless the variant holds a buffer that may be written; it does not turn another
// type into a buffer.
void KxVariant::setBufferData(const void* bytes, std::uint32_t length) {
    if (m_type != TypeBuffer || m_value.buffer == nullptr || m_value.buffer->isReadOnly()) {
        return;
    }
    KxBuffer* buffer = m_value.buffer;
    const std::uint8_t* source = static_cast<const std::uint8_t*>(bytes);
    const std::uint8_t* own = buffer->data();
    // True when the source starts inside the buffer's current bytes, for example when a caller
    // keeps the last 4 bytes of its own 10. They are copied aside before clear().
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

// Elements for containers and bytes for a buffer. Strings and numbers give 0, so 0 does not mean
// that the variant is null.
int KxVariant::count() const {
    switch (m_type) {
    case TypeArray:
        return m_value.array != nullptr ? m_value.array->count() : 0;
    case TypeDictionary:
        return m_value.dictionary != nullptr ? m_value.dictionary->count() : 0;
    case TypeBuffer:
        return m_value.buffer != nullptr ? int(m_value.buffer->length()) : 0;
    default:
        return 0;
    }
}

// Null for another type and also for an array whose allocation failed, so callers need a single
// test.
KxVariant::Array* KxVariant::arrayValue() {
    return m_type == TypeArray ? m_value.array : nullptr;
}
const KxVariant::Array* KxVariant::arrayValue() const {
    return m_type == TypeArray ? m_value.array : nullptr;
}
KxVariant::Dictionary* KxVariant::dictionaryValue() {
    return m_type == TypeDictionary ? m_value.dictionary : nullptr;
}
const KxVariant::Dictionary* KxVariant::dictionaryValue() const {
    return m_type == TypeDictionary ? m_value.dictionary : nullptr;
}

const std::uint8_t* KxVariant::binaryData() const {
    return m_type == TypeBuffer && m_value.buffer != nullptr ? m_value.buffer->data() : nullptr;
}

void KxVariant::getKeys(Array& keys) const {
    // Emptied first, so a variant that is not a dictionary leaves no old keys behind.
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
    // Misses on one thread return the same object, so a reference from an earlier miss must not be
    // kept: the next miss clears whatever was written there.
    thread_local KxVariant null;
    // A caller that wrote into it anyway does not leak its value into later misses.
    if (null.m_type != TypeNull) {
        null.release();
    }
    return null;
}

// Const callers cannot write into it, so unlike threadNull it can be one object for all threads.
const KxVariant& KxVariant::constantNull() {
    static const KxVariant null;
    return null;
}

// Does not grow the array: with 3 elements, indexes -1 and 3 both give the thread's null, and a
// value written there does not reach the array.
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

// On a dictionary a missing key is inserted, so even a read through a non-const variant can add an
// entry. The const overload leaves the dictionary as it is.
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

// The key is wrapped as an integer variant; the text "5" is a different key from the number 5,
// because the key order keeps the two kinds apart.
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

// Returns the shared null for a missing key, so absent and stored-as-null look alike to the
// caller.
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

// Never null, and no conversion: a number gives "" here, whereas toString() would print it. The
// pointer belongs to the variant's string and must not be used after that string changes.
const char* KxVariant::text() const {
    return m_type == TypeString && m_value.string != nullptr ? m_value.string->c_str() : "";
}

// The one conversion behind the toInt and toUInt methods: a value outside T's range gives 0, not a
// wrapped or clamped number.
template <typename T> T KxVariant::toIntegerType() const {
    switch (m_type) {
    case TypeInt8:
        return inRange<T>(m_value.i8);
    case TypeUInt8:
        return inRange<T>(m_value.u8);
    case TypeInt16:
        return inRange<T>(m_value.i16);
    case TypeUInt16:
        return inRange<T>(m_value.u16);
    case TypeInt32:
        return inRange<T>(m_value.i32);
    case TypeUInt32:
        return inRange<T>(m_value.u32);
    case TypeInt64:
        return inRange<T>(m_value.i64);
    case TypeUInt64:
        // Values this large cannot pass through inRange, which takes a signed number. Only
        // uint64_t can hold them: 2^63 stays 2^63 there and becomes 0 for int64_t.
        if (m_value.u64 > std::uint64_t(INT64_MAX)) {
            return m_value.u64 <= std::uint64_t(std::numeric_limits<T>::max()) ? T(m_value.u64) : 0;
        }
        return inRange<T>(std::int64_t(m_value.u64));
    case TypeBool:
        return T(m_value.b ? 1 : 0);
    case TypeString:
        return textToInteger<T>(text());
    default:
        // Floats end here too: 2.5 gives 0, not 2.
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

// Converts nothing: an integer 3 or the text "3" gives 0.
float KxVariant::toFloat() const {
    return m_type == TypeFloat ? m_value.f : 0.0f;
}

bool KxVariant::toBool() const {
    switch (m_type) {
    case TypeInt8:
        return m_value.i8 != 0;
    case TypeUInt8:
        return m_value.u8 != 0;
    case TypeInt16:
        return m_value.i16 != 0;
    case TypeUInt16:
        return m_value.u16 != 0;
    case TypeInt32:
        return m_value.i32 != 0;
    case TypeUInt32:
        return m_value.u32 != 0;
    case TypeInt64:
        return m_value.i64 != 0;
    case TypeUInt64:
        return m_value.u64 != 0;
    case TypeFloat:
        return m_value.f != 0.0f;
    case TypeBool:
        return m_value.b;
    case TypeString:
        // A text is true as a non-zero unsigned number or as one of the listed words: "5" and
        // "yes" are true, while "0", "-1" and "on" are false.
        return KxParseUInt64(text()) != 0 || textIsYes(text());
    default:
        return false;
    }
}

// The hex forms pad to the width of the type: 10 gives "0a" as UInt8, "000a" as UInt16 and
// "0000000a" as UInt32. Floats, bools and strings ignore the flag.
KxString KxVariant::toString(bool hex) const {
    // Large enough for any float in "%f", which needs up to 46 characters.
    char area[64] = {};
    switch (m_type) {
    case TypeInt8:
        std::snprintf(area, sizeof area, hex ? "%02x" : "%d", std::int32_t(m_value.i8));
        break;
    case TypeUInt8:
        std::snprintf(area, sizeof area, hex ? "%02x" : "%u", unsigned(m_value.u8));
        break;
    case TypeInt16:
        std::snprintf(area, sizeof area, hex ? "%04x" : "%d", std::int32_t(m_value.i16));
        break;
    case TypeUInt16:
        std::snprintf(area, sizeof area, hex ? "%04x" : "%u", unsigned(m_value.u16));
        break;
    case TypeInt32:
        std::snprintf(area, sizeof area, hex ? "%08x" : "%d", m_value.i32);
        break;
    case TypeUInt32:
        std::snprintf(area, sizeof area, hex ? "%08x" : "%u", m_value.u32);
        break;
    case TypeInt64:
        std::snprintf(area, sizeof area, hex ? "%016llx" : "%lld", static_cast<long long>(m_value.i64));
        break;
    case TypeUInt64:
        std::snprintf(area, sizeof area, hex ? "%016llx" : "%llu",
                      static_cast<unsigned long long>(m_value.u64));
        break;
    case TypeFloat:
        // Six decimals are printed, so 1.5 gives "1.500000".
        std::snprintf(area, sizeof area, "%f", double(m_value.f));
        break;
    case TypeBool:
        return KxString(m_value.b ? "true" : "false");
    case TypeString:
        return m_value.string != nullptr ? *m_value.string : KxString();
    default:
        // Null, containers and buffers give an empty string; KxStringFromBinaryVariant is the way
        // to read a buffer as text.
        return KxString();
    }
    return KxString(area);
}

// Gives the string only when one is held, where toString() would also print numbers and bools.
KxString KxVariant::stringValue() const {
    return m_type == TypeString && m_value.string != nullptr ? *m_value.string : KxString();
}

// Compares by value across widths and signs. Two UInt64 values are compared directly; the tests
// after that take out values beyond the signed range, which exceed whatever the other side can
// hold.
int KxVariant::compareIntegers(const KxVariant& a, const KxVariant& b) {
    if (a.m_type == TypeUInt64 && b.m_type == TypeUInt64) {
        return a.m_value.u64 < b.m_value.u64 ? -1 : (a.m_value.u64 > b.m_value.u64 ? 1 : 0);
    }
    if (a.m_type == TypeUInt64 && a.m_value.u64 > std::uint64_t(INT64_MAX)) {
        return 1;
    }
    if (b.m_type == TypeUInt64 && b.m_value.u64 > std::uint64_t(INT64_MAX)) {
        return -1;
    }
    // Both sides now fit a signed 64-bit number, so toInt64() loses nothing: UInt8 200 against
    // Int8 -1 gives 1.
    const std::int64_t x = a.toInt64();
    const std::int64_t y = b.toInt64();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The text is read in the integer's own type, so "300" does not match a UInt8 44. A text that is
// no number reads as 0 and therefore matches an integer 0.
bool KxVariant::integerEqualsText(const KxVariant& integer, const char* text) {
    switch (integer.m_type) {
    case TypeInt8:
        return textToInteger<std::int8_t>(text) == integer.m_value.i8;
    case TypeUInt8:
        return textToInteger<std::uint8_t>(text) == integer.m_value.u8;
    case TypeInt16:
        return textToInteger<std::int16_t>(text) == integer.m_value.i16;
    case TypeUInt16:
        return textToInteger<std::uint16_t>(text) == integer.m_value.u16;
    case TypeInt32:
        return textToInteger<std::int32_t>(text) == integer.m_value.i32;
    case TypeUInt32:
        return textToInteger<std::uint32_t>(text) == integer.m_value.u32;
    case TypeInt64:
        return textToInteger<std::int64_t>(text) == integer.m_value.i64;
    case TypeUInt64:
        return textToInteger<std::uint64_t>(text) == integer.m_value.u64;
    default:
        return false;
    }
}

// Meant for equality across types. Where no order is defined, unequal gives -1 from either side,
// so the sign is useful only for two integers, two floats, two strings or a null; sorted keys need
// keyOrderAcrossTypes.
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
    const bool ownBool = m_type == TypeBool;
    const bool otherBool = other.m_type == TypeBool;
    // A bool against an integer compares truth, not number: true equals 1 and also 7.
    if ((ownBool && (otherBool || other.isInteger())) || (otherBool && isInteger())) {
        return toBool() == other.toBool() ? 0 : -1;
    }
    if (isInteger() && other.m_type == TypeString) {
        return integerEqualsText(*this, other.text()) ? 0 : -1;
    }
    if (m_type == TypeString && other.isInteger()) {
        return integerEqualsText(other, text()) ? 0 : -1;
    }
    if (m_type == TypeFloat && other.m_type == TypeFloat) {
        return m_value.f < other.m_value.f ? -1 : (m_value.f > other.m_value.f ? 1 : 0);
    }
    if (m_type == TypeString && other.m_type == TypeString) {
        return m_value.string->compare(*other.m_value.string);
    }
    // Pairs of different kinds not handled above, such as a float and an integer, count as
    // unequal. So do arrays, dictionaries and buffers, even when compared with themselves.
    return -1;
}

// Kinds of keys, in key order.
int KxVariant::kind() const {
    if (isNull()) {
        return 0;
    }
    // All integer types share one kind, so that keys of different widths can meet as equal.
    if (isInteger()) {
        return 1;
    }
    switch (m_type) {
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

// A consistent order over all kinds of keys: first by kind, then within the kind. Any change to
// the ranks must also be made in keyOrderOfText, which has them built in.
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
        // By value, so a key stored as Int8 5 is found with UInt32 5.
        return compareIntegers(*this, other);
    case 2:
        return m_value.b == other.m_value.b ? 0 : (m_value.b ? 1 : -1);
    case 3: {
        const bool ownNan = std::isnan(m_value.f);
        const bool otherNan = std::isnan(other.m_value.f);
        // NaN is neither smaller nor larger than a number, so the plain comparison below would
        // call it equal to all of them and break the order. Here NaNs equal one another and come
        // after every number.
        if (ownNan || otherNan) {
            return ownNan == otherNan ? 0 : (ownNan ? 1 : -1);
        }
        return m_value.f < other.m_value.f ? -1 : (m_value.f > other.m_value.f ? 1 : 0);
    }
    case 4:
        return KxUtf8CompareUnits(m_value.string->c_str(), other.m_value.string->c_str());
    case 7: {
        // Buffers by their bytes: a peer's text keys arrive as buffers, and equal ones must meet.
        const std::size_t ownLength = std::size_t(count());
        const std::size_t otherLength = std::size_t(other.count());
        const std::size_t common = ownLength < otherLength ? ownLength : otherLength;
        // An empty buffer may have no data pointer, so memcmp is not called for zero bytes.
        const int bytes = common == 0 ? 0 : std::memcmp(binaryData(), other.binaryData(), common);
        if (bytes != 0) {
            return bytes < 0 ? -1 : 1;
        }
        // With the common part equal, the shorter one comes first: "ab" before "abc".
        return orderOf(ownLength, otherLength);
    }
    default: {
        // Containers as keys never equal a copy; the object's address keeps the tree in order.
        const void* a = m_value.array;
        const void* b = other.m_value.array;
        // std::less orders pointers to unrelated objects consistently, which the plain < operator
        // does not promise.
        return std::less<const void*>()(a, b) ? -1 : (a == b ? 0 : 1);
    }
    }
}

// Must give the answer that keyOrderAcrossTypes would give for a string variant, or a search would
// go down the wrong side of the tree. Strings have rank 4, so text comes after nulls, integers,
// bools and floats and before containers and buffers.
int KxVariant::keyOrderOfText(const char* text, const KxVariant& other) {
    const int others = other.kind();
    if (others != 4) {
        return others < 4 ? 1 : -1;
    }
    return KxUtf8CompareUnits(text, other.m_value.string->c_str());
}

// Keys that compare equal have to hash alike. Integers therefore use the low 32 bits of their
// value whatever their width: Int8 -1 and Int64 -1 both give 0xFFFFFFFF, and UInt8 5 and Int64 5
// both give 5.
std::uint32_t KxVariant::hash() const {
    switch (m_type) {
    case TypeInt8:
    case TypeInt16:
    case TypeInt32:
        return std::uint32_t(toInt32());
    case TypeUInt8:
    case TypeUInt16:
    case TypeUInt32:
        return toUInt32();
    case TypeInt64:
        return std::uint32_t(m_value.i64);
    case TypeUInt64:
        // Values that a signed 64-bit key can hold hash as that key does, so equal keys meet.
        if (m_value.u64 <= std::uint64_t(INT64_MAX)) {
            return std::uint32_t(m_value.u64);
        }
        // No signed key can equal such a value, so the upper half may be mixed in: 2^63 gives
        // 0x80000000 instead of 0.
        return std::uint32_t(m_value.u64) ^ std::uint32_t(m_value.u64 >> 32);
    case TypeString:
        return m_value.string != nullptr ? KxHashString(*m_value.string) : 0;
    default:
        // Bools, floats, containers and buffers all share 0; that keeps equal ones together and
        // leaves telling them apart to the comparison.
        return 0;
    }
}

KxString KxStringFromBinaryVariant(const KxVariant& variant) {
    KxString text;
    if (variant.type() == KxVariant::TypeBuffer) {
        // The text ends at the first 0 byte, so a buffer holding 'a', 0, 'b' gives "a". If memory
        // runs out the result is an empty string.
        text.assignBytes(reinterpret_cast<const char*>(variant.binaryData()), std::size_t(variant.count()));
    }
    return text;
}

// Orders by the value read as uint32_t; whatever does not convert, such as a negative number or a
// word, counts as 0. The values are compared rather than subtracted, since 1 - 2 would wrap to a
// large positive number.
int KxVariantCompareUInt32(const KxVariant& a, const KxVariant& b, void* /*user*/) {
    const std::uint32_t x = a.toUInt32();
    const std::uint32_t y = b.toUInt32();
    return x < y ? -1 : (x > y ? 1 : 0);
}

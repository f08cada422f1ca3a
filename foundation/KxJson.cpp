#include "foundation/KxJson.h"

#include "foundation/internal/KxJsonStyledWriter.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>

namespace {

// JSON has no spelling for infinities, so reals saturate at the largest float both ways; what
// is read can always be written and read back the same.
float narrowToFloat(double value) {
    const double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -largest, largest));
}

// The text of a JSON string or member name; it ends at the first 0 byte, as every KxString does.
KxString textOf(const char* begin, const char* end) {
    KxString text;
    text.assignBytes(begin, static_cast<std::uint32_t>(end - begin));
    return text;
}

// The short texts of one document, member names above all, each made once: the strings of the
// tree share its block, so that a name repeated in every object costs no allocation after the
// first. Open addressing over the text's bytes (which stay in the JSON tree while it is read).
class TextTable {
public:
    // The shared text of the bytes; null for a text that is not kept (a long one, or one past
    // the table's largest size).
    const KxString* find(const char* begin, const char* end) {
        const std::size_t length = std::size_t(end - begin);
        // A null begin marks an empty slot.
        if (begin == nullptr || length > kLongestKept) {
            return nullptr;
        }
        std::uint32_t hash = 2166136261u;
        for (const char* p = begin; p != end; ++p) {
            hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
        }
        if (m_slotCount == 0 && !grow()) {
            return nullptr;
        }
        std::size_t i = hash & (m_slotCount - 1);
        for (;; i = (i + 1) & (m_slotCount - 1)) {
            Slot& slot = m_slots[i];
            if (slot.bytes == nullptr) {
                break;
            }
            if (slot.hash == hash && slot.length == length && std::memcmp(slot.bytes, begin, length) == 0) {
                return &slot.text;
            }
        }
        // Grown at three quarters full, so that a miss finds an empty slot soon.
        if (4 * (m_used + 1) > 3 * m_slotCount) {
            if (!grow()) {
                return nullptr;
            }
            i = hash & (m_slotCount - 1);
            while (m_slots[i].bytes != nullptr) {
                i = (i + 1) & (m_slotCount - 1);
            }
        }
        Slot& slot = m_slots[i];
        slot.bytes = begin;
        slot.length = std::uint32_t(length);
        slot.hash = hash;
        slot.text = textOf(begin, end);
        ++m_used;
        return &slot.text;
    }

private:
    static constexpr std::size_t kLongestKept = 64;
    static constexpr std::size_t kFirstSlotCount = 64;
    static constexpr std::size_t kMostSlots = 4096;

    struct Slot {
        const char* bytes = nullptr;
        std::uint32_t length = 0;
        std::uint32_t hash = 0;
        KxString text;
    };

    bool grow() {
        const std::size_t count = m_slotCount == 0 ? kFirstSlotCount : 2 * m_slotCount;
        if (count > kMostSlots) {
            return false;
        }
        std::unique_ptr<Slot[]> slots(new (std::nothrow) Slot[count]);
        if (!slots) {
            return false;
        }
        for (std::size_t k = 0; k < m_slotCount; ++k) {
            Slot& old = m_slots[k];
            if (old.bytes != nullptr) {
                std::size_t i = old.hash & (count - 1);
                while (slots[i].bytes != nullptr) {
                    i = (i + 1) & (count - 1);
                }
                slots[i] = std::move(old);
            }
        }
        m_slots = std::move(slots);
        m_slotCount = count;
        return true;
    }

    std::unique_ptr<Slot[]> m_slots;
    std::size_t m_slotCount = 0;
    std::size_t m_used = 0;
};

struct PoolBuilt {
    void operator()(KxDocumentPool* pool) const { pool->endBuilding(); }
};

// One JSON tree into one variant tree: its dictionaries and string objects are made in one
// document pool, as the msgpack decoder makes its own (moved-out parts keep the pool alive,
// copies owe it nothing).
class Converter {
public:
    explicit Converter(KxDocumentPool* pool) : m_pool(pool) {}

    bool convert(const Json::Value& json, KxVariant& variant) {
        variant = KxVariant();
        switch (json.type()) {
        case Json::nullValue:
            return false;
        case Json::intValue:
        case Json::uintValue:
            // Non-negative numbers above the signed 32-bit range are unsigned (CRCs, sizes), as the
            // data files have always been read. jsoncpp's asInt and asUInt throw outside 32 bits,
            // so the value goes through the largest types and narrows by the variant's own rule.
            if (json.isInt()) {
                variant = KxVariant(static_cast<std::int32_t>(json.asInt()));
            } else if (json.type() == Json::intValue && json.asLargestInt() < 0) {
                variant = KxVariant(KxVariant(static_cast<std::int64_t>(json.asLargestInt())).toInt32());
            } else {
                variant = KxVariant(KxVariant(static_cast<std::uint64_t>(json.asLargestUInt())).toUInt32());
            }
            break;
        case Json::realValue:
            variant = KxVariant(narrowToFloat(json.asDouble()));
            break;
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            json.getString(&begin, &end);
            text(begin, end, variant);
            break;
        }
        case Json::booleanValue:
            variant = KxVariant(json.asBool());
            break;
        case Json::arrayValue: {
            variant.setToArray();
            KxVariant::Array* array = variant.arrayValue();
            array->reserve(int(json.size()));
            for (const Json::Value& element : json) {
                KxVariant item;
                // Moved into its slot, so that no subtree is copied.
                if (convert(element, item) && array->append(KxVariant())) {
                    array->at(array->count() - 1) = std::move(item);
                }
            }
            break;
        }
        case Json::objectValue: {
            variant.setToDictionary(m_pool);
            KxVariant::Dictionary* dictionary = variant.dictionaryValue();
            if (dictionary == nullptr) {
                break;
            }
            dictionary->reserve(int(json.size()), m_pool);
            // Members come in the order of their bytes, which for the usual names is the
            // dictionary's own: each links after the last one without a search, and the tree is
            // balanced once.
            KxVariant::Dictionary::Builder members(*dictionary);
            const auto last = json.end();
            for (auto it = json.begin(); it != last; ++it) {
                KxVariant value;
                if (convert(*it, value)) {
                    const char* end = nullptr;
                    const char* name = it.memberName(&end);
                    KxVariant key;
                    text(name, end, key);
                    members[std::move(key)] = std::move(value);
                }
            }
            break;
        }
        }
        return !variant.isNull();
    }

private:
    void text(const char* begin, const char* end, KxVariant& out) {
        if (const KxString* shared = m_texts.find(begin, end)) {
            out.setToString(m_pool, *shared);
        } else {
            out.setToString(m_pool, textOf(begin, end));
        }
    }

    KxDocumentPool* m_pool;
    TextTable m_texts;
};

} // namespace

bool KxJsonToVariant(const Json::Value& json, KxVariant& variant) {
    // Without a pool the objects come from the allocator; the creator's reference goes once the
    // tree holds its own.
    std::unique_ptr<KxDocumentPool, PoolBuilt> pool(KxDocumentPool::create());
    Converter converter(pool.get());
    return converter.convert(json, variant);
}

bool KxVariantToJson(const KxVariant& variant, Json::Value& json) {
    json = Json::Value();
    switch (variant.type()) {
    case KxVariant::TypeInt8:
    case KxVariant::TypeInt16:
    case KxVariant::TypeInt32:
    case KxVariant::TypeInt64:
        json = Json::Value(variant.toInt32());
        break;
    case KxVariant::TypeUInt8:
    case KxVariant::TypeUInt16:
    case KxVariant::TypeUInt32:
    case KxVariant::TypeUInt64:
        json = Json::Value(variant.toUInt32());
        break;
    case KxVariant::TypeFloat:
        // A NaN has no JSON form and is left out like a null.
        if (!std::isnan(variant.toFloat())) {
            json = Json::Value(static_cast<double>(narrowToFloat(variant.toFloat())));
        }
        break;
    case KxVariant::TypeString: {
        KxString text = variant.stringValue();
        json = Json::Value(text.c_str(), text.c_str() + text.byteLength());
        break;
    }
    case KxVariant::TypeBool:
        json = Json::Value(variant.toBool());
        break;
    case KxVariant::TypeArray: {
        json = Json::Value(Json::arrayValue);
        if (const KxVariant::Array* array = variant.arrayValue()) {
            for (int i = 0; i < array->count(); ++i) {
                Json::Value element;
                if (KxVariantToJson(array->at(i), element)) {
                    json.append(std::move(element));
                }
            }
        }
        break;
    }
    case KxVariant::TypeDictionary: {
        json = Json::Value(Json::objectValue);
        if (const KxVariant::Dictionary* dictionary = variant.dictionaryValue()) {
            for (auto it = dictionary->begin(); !it.isEnd(); ++it) {
                Json::Value value;
                if (KxVariantToJson(it.value(), value)) {
                    KxString name = it.key().stringValue();
                    json[std::string(name.c_str(), name.byteLength())] = std::move(value);
                }
            }
        }
        break;
    }
    case KxVariant::TypeNull:
    case KxVariant::TypeBuffer:
        break;
    }
    return !json.isNull();
}

bool KxJsonParse(const KxBuffer& buffer, KxVariant& variant, KxString* error) {
    if (error != nullptr) {
        *error = KxString();
    }
    variant.setToDictionary();

    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["strictRoot"] = false;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());

    const char* begin = reinterpret_cast<const char*>(buffer.data());
    const char* end = begin == nullptr ? nullptr : begin + buffer.length();
    static const char kEmpty = 0;
    if (begin == nullptr) {
        begin = end = &kEmpty;
    }
    Json::Value root;
    std::string messages;
    bool parsed = false;
    try {
        parsed = reader->parse(begin, end, &root, &messages);
    } catch (const std::exception& e) {
        // The reader throws when a document nests deeper than its stack limit.
        messages = e.what();
    }
    if (!parsed) {
        if (error != nullptr) {
            *error = messages.c_str();
        }
        return false;
    }
    return KxJsonToVariant(root, variant);
}

bool KxJsonWrite(const KxVariant& variant, KxBuffer& buffer) {
    if (buffer.isReadOnly()) {
        return false;
    }
    // Each thread writes its documents through one text, so that a document of the usual size
    // takes no growing storage (whose copies and fresh pages cost more than the writing); an
    // unusually large one does not stay held.
    constexpr std::size_t kLargestKeptText = 1 << 20;
    thread_local std::string text;
    bool written = KxJsonStyledText(variant, text);
    if (written && text.size() > UINT32_MAX) {
        written = false;
    }
    // The new storage made once, just large enough, instead of doubling up from the initial
    // capacity (and copying and zeroing on every step); later clears go back to the usual one.
    const std::int32_t initial = buffer.initialCapacity();
    if (written && text.size() <= std::size_t(INT32_MAX)) {
        buffer.setInitialCapacity(std::max(initial, std::int32_t(text.size())));
    }
    buffer.reset();
    buffer.setInitialCapacity(initial);
    written = written && buffer.append(text.data(), static_cast<std::uint32_t>(text.size()));
    if (text.capacity() > kLargestKeptText) {
        std::string().swap(text);
    }
    return written;
}

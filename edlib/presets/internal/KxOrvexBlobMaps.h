#pragma once
// Reading and writing the small keyed maps of the device preset blob's sections.

#include "devlib/codec/KxVariantMsgPack.h"
#include "foundation/KxVariant.h"

#include <cstdint>

namespace kxblob {

// Stores value under the key (order, id); the map becomes a dictionary when it is not one.
inline KxVariant& put(KxVariant& map, int order, int id, const KxVariant& value) {
    if (map.type() != KxVariant::TypeDictionary) {
        map.setToDictionary();
    }
    KxVariant& slot = map.valueForKey(KxVariantMakeKey(order, id));
    slot = value;
    return slot;
}

// The entry with that id: a map read from the wire is keyed by the plain id, one built in
// memory by order and id (uint32 keys only, so no wire key can pose as one). A shared null when
// absent or when map is no dictionary.
inline const KxVariant& get(const KxVariant& map, std::uint32_t id) {
    const KxVariant& plain = map.valueForKey(id);
    if (!plain.isNull() || map.type() != KxVariant::TypeDictionary) {
        return plain;
    }
    const KxVariant::Dictionary* entries = map.dictionaryValue();
    if (entries != nullptr) {
        for (KxVariant::Dictionary::Iterator it = entries->begin(); !it.isEnd(); ++it) {
            if (it.key().type() == KxVariant::TypeUInt32 && (it.key().toUInt32() & 0xFFFF) == id &&
                it.key().toUInt32() != id) {
                return it.value();
            }
        }
    }
    return plain;
}

// A place or count read from the device: an absent entry is 0; anything but an integer from 0 to
// limit is refused, so that no large value wraps into range.
inline bool number(const KxVariant& value, std::uint64_t limit, std::uint32_t& out) {
    out = 0;
    if (value.isNull()) {
        return true;
    }
    if (!value.isInteger() || value.toInt64() < 0 || value.toUInt64() > limit) {
        return false;
    }
    out = std::uint32_t(value.toUInt64());
    return true;
}

inline bool isMap(const KxVariant& value) {
    return value.type() == KxVariant::TypeDictionary;
}

inline bool isArray(const KxVariant& value) {
    return value.type() == KxVariant::TypeArray;
}

} // namespace kxblob

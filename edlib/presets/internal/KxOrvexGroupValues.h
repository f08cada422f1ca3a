#pragma once
// Small readers of the dictionaries that the preset's assignment groups hold.

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

namespace kxpreset {

// The member of a dictionary variant named by the text, or null.
inline const KxVariant* member(const KxVariant& dictionary, const char* name) {
    const KxVariant::Dictionary* members = dictionary.dictionaryValue();
    if (dictionary.type() != KxVariant::TypeDictionary || members == nullptr) {
        return nullptr;
    }
    KxVariant::Dictionary::Iterator found = members->find(name);
    return found.isEnd() ? nullptr : &found.value();
}

inline bool isDictionary(const KxVariant& value) {
    return value.type() == KxVariant::TypeDictionary && value.dictionaryValue() != nullptr;
}

// "dsp0" or "dsp1": the first part of a DSP parameter path.
inline KxString dspPrefix(std::int32_t dsp) {
    KxString prefix;
    prefix.format("dsp%d", dsp);
    return prefix;
}

} // namespace kxpreset

#pragma once
// Small readers of the edit buffer's groups shared by the context's source files.

#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

namespace orvexcontext {

// "block0" to "block15".
inline KxString blockKey(int index) {
    KxString key;
    key.format("block%d", index);
    return key;
}

// False when the parameter is absent or null.
inline bool readParam(const KxOrvexPreset& preset, std::int32_t dsp, const KxString& group, const char* param,
                      KxVariant& value) {
    return preset.getParamValue(dsp, KxVariant(group), KxVariant(param), value) && !value.isNull();
}

inline bool isCabGroup(const KxString& group) {
    return group == KxString("cab0") || group == KxString("cab1");
}

} // namespace orvexcontext

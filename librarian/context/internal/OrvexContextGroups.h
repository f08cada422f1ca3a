/*
 * Gives lookups in a preset and in the model definitions one defined answer for what is missing,
 * so that callers need not handle null themselves. The typed readers go through one presence test
 * before they convert, and a model's definition is condensed into a struct of plain values.
 * Nothing is kept between calls: a result tells the state at the time of the call.
 */
#pragma once
// Small readers of the edit buffer's groups and of model definitions, shared by the
// context's source files.

#include "edlib/KxEdLibModelDefs.h"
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

// The fallback covers absent and null alike; a stored 0 is returned as 0, not replaced by it.
inline std::int32_t readInt(const KxOrvexPreset& preset, std::int32_t dsp, const KxString& group,
                            const char* param, std::int32_t otherwise) {
    KxVariant value;
    return readParam(preset, dsp, group, param, value) ? value.toInt32() : otherwise;
}

inline KxString readString(const KxOrvexPreset& preset, std::int32_t dsp, const KxString& group,
                           const char* param) {
    KxVariant value;
    return readParam(preset, dsp, group, param, value) ? value.stringValue() : KxString();
}

// What a model definition says about the blocks of that model.
struct ModelFacts {
    bool defined = false;
    int category = 0;
    bool trails = false;
    bool stereo = false;
    bool mono = false;
    bool stereoKey = false;
    KxString cablink;
};

// An unknown model gives the defaults, so category 0 or a false flag means something only when
// defined is true.
inline ModelFacts factsOf(const KxEdLibModelDefs& defs, const KxString& model) {
    ModelFacts facts;
    const KxEdLibModelDefs::ModelDef* def = defs.modelDef(model);
    if (def == nullptr) {
        return facts;
    }
    facts.defined = true;
    facts.category = def->value("category").toInt32();
    // These two count by being present as parameters, whatever they hold; mono and stereoKey are
    // read as booleans.
    facts.trails = def->paramDef(KxString("@trails")) != nullptr;
    facts.stereo = def->paramDef(KxString("@stereo")) != nullptr;
    facts.mono = def->value("mono").toBool();
    facts.stereoKey = def->value("stereo").toBool();
    const KxVariant& cablink = def->value("cablink");
    // Any other type leaves cablink empty instead of converted.
    if (cablink.type() == KxVariant::TypeString) {
        facts.cablink = cablink.stringValue();
    }
    return facts;
}

} // namespace orvexcontext

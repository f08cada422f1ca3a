// Group and parameter operations of KxOrvexPreset that consult the model definitions.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSettingTables.h"

namespace {

constexpr const char* kGlobalModel = "@global_params";

bool isGlobalGroup(const KxString& group) {
    return group == KxString("global");
}

KxString joinPath(const KxString& prefix, const KxString& key) {
    return prefix.isEmpty() ? key : prefix + "." + key;
}

} // namespace

bool KxOrvexModelForGroup(std::int32_t dsp, const KxString& group, KxString& model) {
    if (dsp < 0 && isGlobalGroup(group)) {
        model = kGlobalModel;
        return true;
    }
    return false;
}

bool KxOrvexPreset::groupModel(std::int32_t dsp, const KxString& group, KxString& model) const {
    if (isGlobalGroup(group)) {
        model = kGlobalModel;
        return true;
    }
    KxVariant stored;
    getParamValue(dsp, group, "@model", stored);
    model = stored.stringValue();
    return !model.isEmpty();
}

// Empties the group (made when absent), sets "@model" unless model is empty and adds every
// parameter of the model with its default. Without installed definitions: no defaults.
void KxOrvexPreset::initGroupWithModel(std::int32_t dsp, const KxString& key, const KxString& model) {
    KxEdLibParamGroup* target = group(dsp, key);
    if (target == nullptr) {
        addGroup(dsp, key);
        target = group(dsp, key);
        if (target == nullptr) {
            return;
        }
    }
    target->removeAll();
    m_dirty = true;
    if (!model.isEmpty()) {
        target->setValue("@model", model, true);
    }
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    const KxEdLibModelDefs::ModelDef* definition =
        definitions != nullptr ? definitions->modelDef(model) : nullptr;
    if (definition == nullptr) {
        return;
    }
    const KxArray<KxEdLibModelDefs::ParamDef*>& params = definition->params();
    for (int i = 0; i < params.count(); ++i) {
        const KxVariant& id = params.at(i)->value("symbolicID");
        if (!id.stringValue().isEmpty()) {
            // addValue keeps a key the group already holds.
            target->addValue(id, params.at(i)->value("default"));
        }
    }
}

bool KxOrvexPreset::getParamDefault(std::int32_t dsp, const KxString& group, const KxString& param,
                                    KxVariant& value) const {
    value = KxVariant();
    KxString model;
    if (!groupModel(dsp, group, model)) {
        return false;
    }
    if (const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions()) {
        definitions->getParamDefault(model, param, value);
    }
    return !value.isNull();
}

// The parameter's "valueType"; 1 when the model or parameter is unknown.
std::uint32_t KxOrvexPreset::getParamValueType(std::int32_t dsp, const KxString& group,
                                               const KxString& param) const {
    KxString model;
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    if (definitions == nullptr || !groupModel(dsp, group, model)) {
        return 1;
    }
    const KxEdLibModelDefs::ParamDef* definition = definitions->paramDef(model, param);
    return definition != nullptr ? definition->value("valueType").toUInt32() : 1;
}

// The stored value coerced by its model; false, with value null, when absent, without a model
// or refused by the coercion.
bool KxOrvexPreset::getValidatedParamValue(std::int32_t dsp, const KxString& group, const KxString& param,
                                           KxVariant& value) const {
    value = KxVariant();
    KxVariant stored;
    if (!getParamValue(dsp, group, param, stored)) {
        return false;
    }
    KxVariant modelValue;
    getParamValue(dsp, group, "@model", modelValue);
    KxString model = modelValue.stringValue();
    if (model.isEmpty() && !KxOrvexModelForGroup(dsp, group, model)) {
        return false;
    }
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    if (definitions == nullptr) {
        value = stored;
        return true;
    }
    if (!definitions->validateParamValue(model, param, stored, value)) {
        value = KxVariant();
        return false;
    }
    return true;
}

// Writes the value coerced by the group's model; nothing when the group has no model or the
// coercion refuses the value.
bool KxOrvexPreset::setValidatedParamValue(std::int32_t dsp, const KxString& group, const KxString& param,
                                           const KxVariant& value, bool create) {
    KxVariant modelValue;
    getParamValue(dsp, group, "@model", modelValue);
    KxString model = modelValue.stringValue();
    if (model.isEmpty() && !KxOrvexModelForGroup(dsp, group, model)) {
        return false;
    }
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    if (definitions == nullptr) {
        return setParamValue(dsp, group, param, value, create);
    }
    KxVariant coerced;
    if (!definitions->validateParamValue(model, param, value, coerced)) {
        return false;
    }
    return setParamValue(dsp, group, param, coerced, create);
}

bool KxOrvexPreset::isGroupPopulated(std::int32_t dsp, const KxString& key) const {
    const KxEdLibParamGroup* found = group(dsp, key);
    return found != nullptr && found->count() > 0;
}

// The first input block, DSP 0 before DSP 1 and A before B, whose input source the global
// parameter applies to; DSP 0 "inputA" when none does.
void KxOrvexPreset::findInputBlock(std::uint16_t globalParamId, std::int32_t& dsp, KxString& group) const {
    dsp = 0;
    group = "inputA";
    const char* const inputs[] = {"inputA", "inputB"};
    for (std::int32_t d = 0; d < kDspCount; ++d) {
        for (const char* input : inputs) {
            KxVariant source;
            getParamValue(d, input, "@input", source);
            if (KxOrvexGlobalParamAppliesToInput(globalParamId, source.toUInt32())) {
                dsp = d;
                group = input;
                return;
            }
        }
    }
}

// Copies "prefix.key" (the key alone for an empty prefix) between top-level groups when the
// source holds it, creating the target group.
void KxOrvexPreset::copyTopLevelParam(const KxString& sourceGroup, const KxString& sourcePrefix,
                                      const KxString& sourceKey, const KxString& targetGroup,
                                      const KxString& targetPrefix, const KxString& targetKey) {
    KxVariant value;
    if (getParamValue(-1, sourceGroup, joinPath(sourcePrefix, sourceKey), value)) {
        setParamValue(-1, targetGroup, joinPath(targetPrefix, targetKey), value, true);
    }
}

#pragma once
// The processing models and their parameters as the JSON model files define them ("models"
// files: an array of model objects). Definitions stay whole JSON objects, so callers read any
// key; this class interprets "symbolicID", "params", "devices", "valueType" (0 integer, 1 float,
// 2 bool, 3 string), "default", "min" and "max". A device filter hides the models whose
// "devices" list does not name the device. No locking: callers serialise loading, the filter
// and lookups.

#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxHashTable.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class KxEdLibModelDefs {
public:
    // A parameter's JSON object.
    class ParamDef : public KxVariant::Dictionary {
    public:
        ParamDef() = default;
        explicit ParamDef(const KxVariant::Dictionary& object) : KxVariant::Dictionary(object) {}
        // The member under that key, or a shared null variant.
        const KxVariant& value(const char* key) const;
    };

    // A model's JSON object, "params" included, with its parameters in file order.
    class ModelDef : public KxVariant::Dictionary {
    public:
        // Throws eKxExceptionNoMemory when the object or its parameters cannot be copied.
        explicit ModelDef(const KxVariant::Dictionary& object);
        ~ModelDef() override;
        ModelDef(const ModelDef&) = delete;
        ModelDef& operator=(const ModelDef&) = delete;

        const KxVariant& value(const char* key) const;
        ParamDef* paramDef(const KxString& paramId) const;
        const KxArray<ParamDef*>& params() const { return m_params; }

    private:
        KxArray<ParamDef*> m_params;
        KxHashTable<KxString, ParamDef*> m_paramIndex;
    };

    // Throws eKxExceptionNoMemory when the index cannot be made.
    KxEdLibModelDefs();
    virtual ~KxEdLibModelDefs();
    KxEdLibModelDefs(const KxEdLibModelDefs&) = delete;
    KxEdLibModelDefs& operator=(const KxEdLibModelDefs&) = delete;

    // Adds the models of one file; an id already loaded keeps its first definition. False, and
    // nothing added, when the text is no JSON array or an empty one.
    bool loadFromBuffer(const KxBuffer& buffer);

    // -1 shows every model. Models that come back from hiding go after those that stayed;
    // returns the number of visible models.
    int setDevice(std::int32_t device);
    std::int32_t device() const { return m_device; }

    // Lookups see the visible models only.
    ModelDef* modelDefAt(int index) const;
    ModelDef* modelDef(const KxString& modelId) const;
    ParamDef* paramDef(const KxString& modelId, const KxString& paramId) const;
    // The parameter's "default"; false when there is none.
    bool getParamDefault(const KxString& modelId, const KxString& paramId, KxVariant& value) const;
    // KxEdLibCoerceParamValue on a visible model.
    bool validateParamValue(const KxString& modelId, const KxString& paramId, const KxVariant& value,
                            KxVariant& result) const;

private:
    bool allows(const ModelDef& model) const;

    KxArray<ModelDef*> m_models;
    KxHashTable<KxString, ModelDef*> m_modelIndex;
    KxArray<ModelDef*> m_hiddenModels;
    std::int32_t m_device = -1;
};

// Coerces a value to the parameter's type and range. False, with the parameter's default in
// result, when the value has a type that does not convert (or an integer beyond 32 bits for an
// integer parameter); false with a null result when there is no model or parameter.
bool KxEdLibCoerceParamValue(const KxEdLibModelDefs::ModelDef* model, const KxString& paramId,
                             const KxVariant& value, KxVariant& result);

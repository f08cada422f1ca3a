/*
 * Loads model definitions from JSON, finds them by id or position, filters them by device and
 * coerces parameter values. A ModelDef owns its ParamDefs, and KxEdLibModelDefs owns the models
 * through two arrays, visible and hidden. setDevice moves models between these arrays while the id
 * index keeps all of them, so a lookup by id asks the filter again and a lookup by position reads
 * the visible array. Loading appends to the visible array without asking the filter, so setDevice
 * belongs after a load. Model pointers stay valid until the KxEdLibModelDefs object is destroyed;
 * positions change with the filter.
 */
#include "edlib/KxEdLibModelDefs.h"

#include "foundation/KxException.h"
#include "foundation/KxJson.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace {

constexpr std::uint32_t kModelBuckets = 1031;
constexpr std::uint32_t kParamBuckets = 31;

// These numbers are the ones stored under "valueType" in the model files, so they cannot be
// renumbered.
enum ValueType : std::int32_t {
    ValueInteger = 0,
    ValueFloat = 1,
    ValueBool = 2,
    ValueString = 3,
};

// Lives until the program ends, so that lookups can return a reference even for a missing key.
const KxVariant& sharedNull() {
    static const KxVariant null;
    return null;
}

// The reference points into the object and is good only as long as that member stays in place.
const KxVariant& member(const KxVariant::Dictionary& object, const char* key) {
    auto found = object.find(KxVariant(key));
    return found.isEnd() ? sharedNull() : found.value();
}

bool isUnsignedType(KxVariant::Type type) {
    return type == KxVariant::TypeUInt8 || type == KxVariant::TypeUInt16 || type == KxVariant::TypeUInt32 ||
           type == KxVariant::TypeUInt64;
}

// The integer's value when it lies in the signed 32-bit range.
bool integerAsInt32(const KxVariant& value, std::int32_t& result) {
    if (isUnsignedType(value.type())) {
        const std::uint64_t v = value.toUInt64();
        // Written even when the value does not fit, so result counts only if true is returned:
        // 4294967301 leaves 5 here and returns false.
        result = std::int32_t(v);
        return v <= std::uint64_t(INT32_MAX);
    }
    const std::int64_t v = value.toInt64();
    result = std::int32_t(v);
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Half away from zero, in double so that the half is exact; beyond 32 bits it saturates.
std::int32_t roundToInt32(float value) {
    // 2.5 gives 3 and -2.5 gives -3. In float, 0.49999997 + 0.5 would already round up to 1; in
    // double it stays below 1 and is cut to 0.
    const double rounded = std::trunc(value < 0 ? double(value) - 0.5 : double(value) + 0.5);
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined. Infinities end here too, but a NaN passes both tests, so callers must sort it out
    // first.
    if (rounded >= 2147483647.0) {
        return INT32_MAX;
    }
    if (rounded <= -2147483648.0) {
        return INT32_MIN;
    }
    return std::int32_t(rounded);
}

std::int32_t clampInt(std::int32_t v, const KxEdLibModelDefs::ParamDef& param) {
    const std::int32_t min = param.value("min").toInt32();
    const std::int32_t max = param.value("max").toInt32();
    return v < min ? min : (v > max ? max : v);
}

// A NaN compares false with both limits and would come back unchanged, so it must not get this
// far.
float clampFloat(float v, const KxEdLibModelDefs::ParamDef& param) {
    const float min = param.value("min").toFloat();
    const float max = param.value("max").toFloat();
    return v < min ? min : (v > max ? max : v);
}

// Large integers lose precision, since a float holds 24 significant bits: 16777217 becomes
// 16777216.
float integerAsFloat(const KxVariant& value) {
    return isUnsignedType(value.type()) ? float(value.toUInt64()) : float(value.toInt64());
}

bool isNaN(const KxVariant& value) {
    return value.type() == KxVariant::TypeFloat && std::isnan(value.toFloat());
}

} // namespace

const KxVariant& KxEdLibModelDefs::ParamDef::value(const char* key) const {
    return member(*this, key);
}

KxEdLibModelDefs::ModelDef::ModelDef(const KxVariant::Dictionary& object)
    : KxVariant::Dictionary(object), m_paramIndex(kParamBuckets) {
    const KxVariant& params = value("params");
    // A model without a "params" array is valid and simply has no parameters.
    if (params.type() != KxVariant::TypeArray) {
        return;
    }
    try {
        for (int i = 0; i < params.count(); ++i) {
            const KxVariant& element = params.itemAt(i);
            const KxVariant::Dictionary* fields = element.dictionaryValue();
            // An element that is not an object becomes an empty definition. Such elements share
            // the id of a missing "symbolicID", so at most one of them is kept.
            ParamDef* param = fields != nullptr ? new ParamDef(*fields) : new ParamDef();
            const KxString id = member(*param, "symbolicID").stringValue();
            ParamDef* present = nullptr;
            if (m_paramIndex.find(id, present)) {
                delete param; // the first definition of an id wins
                continue;
            }
            if (!m_params.append(param)) {
                delete param;
                throw eKxExceptionNoMemory;
            }
            if (!m_paramIndex.insert(id, param)) {
                // Taken out of the array before it is deleted, because the handler below deletes
                // whatever the array still holds.
                m_params.removeAt(m_params.count() - 1);
                delete param;
                throw eKxExceptionNoMemory;
            }
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the parameters
        // made so far are freed here.
        m_paramIndex.removeAll();
        for (int i = 0; i < m_params.count(); ++i) {
            delete m_params.at(i);
        }
        throw;
    }
}

KxEdLibModelDefs::ModelDef::~ModelDef() {
    for (int i = 0; i < m_params.count(); ++i) {
        delete m_params.at(i);
    }
}

const KxVariant& KxEdLibModelDefs::ModelDef::value(const char* key) const {
    return member(*this, key);
}

KxEdLibModelDefs::ParamDef* KxEdLibModelDefs::ModelDef::paramDef(const KxString& paramId) const {
    ParamDef* param = nullptr;
    return m_paramIndex.find(paramId, param) ? param : nullptr;
}

KxEdLibModelDefs::KxEdLibModelDefs() : m_modelIndex(kModelBuckets) {}

KxEdLibModelDefs::~KxEdLibModelDefs() {
    // A model sits in just one of the two arrays, so it is deleted once; the index only borrows
    // the pointers.
    for (KxArray<ModelDef*>* list : {&m_models, &m_hiddenModels}) {
        for (int i = 0; i < list->count(); ++i) {
            delete list->at(i);
        }
    }
}

bool KxEdLibModelDefs::loadFromBuffer(const KxBuffer& buffer) {
    KxVariant root;
    if (!KxJsonParse(buffer, root) || root.type() != KxVariant::TypeArray || root.count() == 0) {
        return false;
    }
    // The file's models are entered together at the end, so that a failure midway adds none.
    KxArray<ModelDef*> made;
    KxArray<KxString> ids;
    // Finds ids repeated within this file, which m_modelIndex cannot know before the models are
    // entered.
    KxHashTable<KxString, ModelDef*> fileIndex(kModelBuckets);
    int entered = 0;
    try {
        for (int i = 0; i < root.count(); ++i) {
            const KxVariant::Dictionary* object = root.itemAt(i).dictionaryValue();
            // Elements that are not objects are skipped and do not make the load fail.
            if (object == nullptr) {
                continue;
            }
            const KxString id = member(*object, "symbolicID").stringValue();
            ModelDef* present = nullptr;
            if (m_modelIndex.find(id, present) || fileIndex.find(id, present)) {
                continue; // the first definition of an id wins
            }
            ModelDef* model = new ModelDef(*object);
            if (!made.append(model)) {
                delete model;
                throw eKxExceptionNoMemory;
            }
            // The array made owns the model by now, so the handler below deletes it; deleting it
            // here as well would free it twice.
            if (!ids.append(id) || !fileIndex.insert(id, model)) {
                throw eKxExceptionNoMemory;
            }
        }
        for (; entered < made.count(); ++entered) {
            if (!m_modelIndex.insert(ids.at(entered), made.at(entered))) {
                throw eKxExceptionNoMemory;
            }
            if (!m_models.append(made.at(entered))) {
                // The rollback covers only the models counted in entered, and this one is not
                // counted yet, so its index entry is removed here.
                m_modelIndex.remove(ids.at(entered));
                throw eKxExceptionNoMemory;
            }
        }
    } catch (...) {
        // The entered models are the last ones in m_models, so removing from the end takes back
        // exactly these and leaves earlier loads alone.
        while (entered > 0) {
            --entered;
            m_modelIndex.remove(ids.at(entered));
            m_models.removeAt(m_models.count() - 1);
        }
        for (int i = 0; i < made.count(); ++i) {
            delete made.at(i);
        }
        throw;
    }
    return true;
}

bool KxEdLibModelDefs::allows(const ModelDef& model) const {
    if (m_device == -1) {
        return true;
    }
    const KxVariant& devices = model.value("devices");
    const KxVariant::Type type = devices.type();
    if ((type != KxVariant::TypeArray && type != KxVariant::TypeDictionary &&
         type != KxVariant::TypeBuffer) ||
        devices.count() == 0) {
        // A list that is missing, empty or a plain value sets no restriction, so the model suits
        // any device.
        return true;
    }
    if (type != KxVariant::TypeArray) {
        // A dictionary or buffer with content restricts the model but names no device, so it stays
        // hidden under any filter.
        return false;
    }
    for (int i = 0; i < devices.count(); ++i) {
        const std::uint32_t id = devices.itemAt(i).toUInt32();
        // An entry of 0 does not match, so filter 0 shows only unrestricted models. The comparison
        // is unsigned: a filter of -2 matches the entry 4294967294.
        if (id != 0 && id == std::uint32_t(m_device)) {
            return true;
        }
    }
    return false;
}

int KxEdLibModelDefs::setDevice(std::int32_t device) {
    m_device = device;
    // The models move between two arrays of the same owner, so an append that fails leaves the
    // model where it was.
    if (m_device != -1) {
        for (int i = 0; i < m_models.count();) {
            ModelDef* model = m_models.at(i);
            if (!allows(*model) && m_hiddenModels.append(model)) {
                // The next model moves into position i, so i is not advanced.
                m_models.removeAt(i);
            } else {
                ++i;
            }
        }
    }
    // Models hidden just above are tested again here, but the same filter refuses them and they
    // stay.
    for (int i = 0; i < m_hiddenModels.count();) {
        ModelDef* model = m_hiddenModels.at(i);
        if (allows(*model) && m_models.append(model)) {
            m_hiddenModels.removeAt(i);
        } else {
            ++i;
        }
    }
    return m_models.count();
}

KxEdLibModelDefs::ModelDef* KxEdLibModelDefs::modelDefAt(int index) const {
    return index >= 0 && index < m_models.count() ? m_models.at(index) : nullptr;
}

KxEdLibModelDefs::ModelDef* KxEdLibModelDefs::modelDef(const KxString& modelId) const {
    ModelDef* model = nullptr;
    // The index also holds hidden models, so finding the id is not enough.
    return m_modelIndex.find(modelId, model) && allows(*model) ? model : nullptr;
}

KxEdLibModelDefs::ParamDef* KxEdLibModelDefs::paramDef(const KxString& modelId,
                                                       const KxString& paramId) const {
    const ModelDef* model = modelDef(modelId);
    return model != nullptr ? model->paramDef(paramId) : nullptr;
}

bool KxEdLibModelDefs::getParamDefault(const KxString& modelId, const KxString& paramId,
                                       KxVariant& value) const {
    value = KxVariant();
    const ParamDef* param = paramDef(modelId, paramId);
    if (param != nullptr) {
        value = param->value("default");
    }
    return !value.isNull();
}

bool KxEdLibModelDefs::validateParamValue(const KxString& modelId, const KxString& paramId,
                                          const KxVariant& value, KxVariant& result) const {
    // An unknown or hidden model arrives there as null and gives false with a null result.
    return KxEdLibCoerceParamValue(modelDef(modelId), paramId, value, result);
}

bool KxEdLibCoerceParamValue(const KxEdLibModelDefs::ModelDef* model, const KxString& paramId,
                             const KxVariant& value, KxVariant& result) {
    // Cleared before value is read, so value and result must not be the same object.
    result = KxVariant();
    const KxEdLibModelDefs::ParamDef* param = model != nullptr ? model->paramDef(paramId) : nullptr;
    if (param == nullptr) {
        return false;
    }
    const KxVariant& fallback = param->value("default");
    const KxVariant::Type type = value.type();
    switch (param->value("valueType").toInt32()) {
    case ValueInteger: {
        std::int32_t v = 0;
        if (type == KxVariant::TypeBool) {
            v = value.toBool() ? 1 : 0;
        } else if (type == KxVariant::TypeFloat && !isNaN(value)) {
            v = roundToInt32(value.toFloat());
        } else if (!value.isInteger() || !integerAsInt32(value, v)) {
            // Reached by a NaN, by types that do not convert and by integers beyond 32 bits. The
            // default is returned without clamping.
            result = KxVariant(fallback.toInt32());
            return false;
        }
        // Rounding comes before clamping, and a clamped value still counts as accepted: with a max
        // of 10, 10.5 rounds to 11, becomes 10 and returns true.
        result = KxVariant(clampInt(v, *param));
        return true;
    }
    case ValueFloat:
        if ((type == KxVariant::TypeFloat && !isNaN(value)) || value.isInteger()) {
            result =
                KxVariant(clampFloat(value.isInteger() ? integerAsFloat(value) : value.toFloat(), *param));
            return true;
        }
        result = KxVariant(fallback.toFloat());
        return false;
    case ValueBool:
        if (type == KxVariant::TypeBool || value.isInteger()) {
            result = KxVariant(value.toBool());
            return true;
        }
        result = KxVariant(fallback.toBool());
        return false;
    case ValueString:
        // Values of other types are turned into text, so this case does not fall back to the
        // default.
        result = type == KxVariant::TypeString ? value : KxVariant(value.toString(false));
        return true;
    default:
        return true;
    }
}

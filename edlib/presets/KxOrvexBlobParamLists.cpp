// Parameter and extra-property lists of the device preset blob's records.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/internal/KxOrvexBlobMaps.h"

#include <map>

namespace {

// Converts a parameter group into a list of small records and back, each record holding a model
// slot under key 28, a parameter number under 29 and the value under 2. Ordinary parameters get
// their number from the symbol table for a model index, extra properties from a lookup by block
// type, so a list must be read with the same kind of index it was written with. Both writers ask
// the model whether it accepts a value before adding it, and both readers store through the
// preset's validation. A list becomes an array with its first record; when nothing qualifies, the
// caller's variant is left untouched.
void appendEntry(KxVariant& list, std::int32_t modelSlot, std::int32_t number, const KxVariant& value) {
    if (list.type() != KxVariant::TypeArray) {
        list.setToArray();
    }
    KxVariant entry;
    kxblob::put(entry, 0, 28, modelSlot);
    kxblob::put(entry, 1, 29, number);
    kxblob::put(entry, 2, 2, value);
    list.arrayValue()->append(entry);
}

// The model definition knows the parameter and gives the value a meaning.
bool modelAccepts(const KxEdLibModelDefs::ModelDef* model, const KxString& key, const KxVariant& value) {
    if (model == nullptr) {
        return false;
    }
    KxVariant checked;
    KxEdLibCoerceParamValue(model, key, value, checked);
    return !checked.isNull();
}

// Names starting with '@', such as "@position", describe the block's place or kind and are kept
// out of the ordinary parameter list.
bool isStructural(const KxString& key) {
    return !key.isEmpty() && key.c_str()[0] == '@';
}

} // namespace

KxErr KxOrvexBlobCodec::writeParamList(std::int32_t dsp, const KxString& groupKey,
                                       const KxEdLibModelDefs::ModelDef* model, std::int32_t modelIndex,
                                       std::int32_t modelSlot, KxVariant& list) {
    const KxEdLibParamGroup* source = m_preset.group(dsp, groupKey);
    // This check comes before the one on the model index, so a missing or empty group succeeds
    // even when its model is unknown. An unknown model is an error once there are parameters to
    // number.
    if (source == nullptr || source->count() == 0) {
        return 0;
    }
    if (modelIndex == -1) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    const OrvexSymbolTable* symbols = m_context != nullptr ? m_context->symbols : nullptr;
    // The map puts records in ascending index order, whatever order the group holds them in:
    // indices 7 and 2 are written as 2, 7. If two names share an index, the later one replaces the
    // earlier, so an index appears once.
    std::map<std::int32_t, KxVariant> byIndex;
    for (int i = 0; i < source->count(); ++i) {
        KxVariant key;
        KxVariant value;
        source->paramAt(i, key, value);
        const KxString name = key.stringValue();
        // Entries that cannot be written are left out without an error. With no symbol table that
        // is every entry, and the list stays as it came.
        if (name.isEmpty() || isStructural(name) || !modelAccepts(model, name, value) || symbols == nullptr) {
            continue;
        }
        const std::int32_t index = symbols->paramIndex(modelIndex, name);
        if (index != -1) {
            byIndex[index] = value;
        }
    }
    for (const auto& entry : byIndex) {
        appendEntry(list, modelSlot, entry.first, entry.second);
    }
    return 0;
}

KxErr KxOrvexBlobCodec::writeExtraParamList(std::int32_t dsp, const KxString& groupKey,
                                            const KxEdLibModelDefs::ModelDef* model, std::int32_t blockType,
                                            std::int32_t modelSlot, KxVariant& list) {
    const KxEdLibParamGroup* source = m_preset.group(dsp, groupKey);
    if (source == nullptr) {
        return 0;
    }
    for (int i = 0; i < source->count(); ++i) {
        KxVariant key;
        KxVariant value;
        source->paramAt(i, key, value);
        // The same name may be an extra property for one block type and not for another; -1 means
        // it is none for this one. Unlike the ordinary list, records follow the group's own order,
        // and '@' names are not filtered out.
        const int extraKey = KxOrvexBlockExtraParamId(key.stringValue(), blockType);
        if (extraKey != -1 && modelAccepts(model, key.stringValue(), value)) {
            appendEntry(list, modelSlot, extraKey, value);
        }
    }
    return 0;
}

KxErr KxOrvexBlobCodec::readParamList(std::int32_t dsp, const KxString& groupKey, std::int32_t modelIndex,
                                      const KxVariant& list) {
    const KxVariant::Array* entries = list.arrayValue();
    // Without an array or a symbol table there is nothing to assign, and the group keeps its
    // current values.
    if (!kxblob::isArray(list) || entries == nullptr || m_context == nullptr ||
        m_context->symbols == nullptr) {
        return 0;
    }
    for (int i = 0; i < entries->count(); ++i) {
        const KxVariant& entry = entries->at(i);
        // The model slot under key 28 is not looked at; the caller has already chosen the group
        // and model index this list belongs to.
        const std::uint32_t index = kxblob::get(entry, 29).toUInt32();
        // Indices beyond the signed range name no parameter.
        const char* name =
            index <= INT32_MAX ? m_context->symbols->paramSymbol(modelIndex, std::int32_t(index)) : nullptr;
        // A number the symbol table has no name for is skipped, and the entries after it are still
        // read.
        if (name != nullptr && name[0] != '\0') {
            m_preset.setValidatedParamValue(dsp, groupKey, name, kxblob::get(entry, 2), true);
        }
    }
    return 0;
}

KxErr KxOrvexBlobCodec::readExtraParamList(std::int32_t dsp, std::int32_t blockType, const KxString& groupKey,
                                           const KxVariant& list) {
    const KxVariant::Array* entries = list.arrayValue();
    if (!kxblob::isArray(list) || entries == nullptr) {
        return 0;
    }
    for (int i = 0; i < entries->count(); ++i) {
        const KxVariant& entry = entries->at(i);
        const std::uint32_t key = kxblob::get(entry, 29).toUInt32();
        // The number is tested as unsigned before the cast, so 0x80000000 and above gives no name
        // instead of turning into a negative key.
        const char* name = key <= INT32_MAX ? KxOrvexBlockExtraParamName(int(key), blockType) : nullptr;
        if (name != nullptr && name[0] != '\0') {
            m_preset.setValidatedParamValue(dsp, groupKey, name, kxblob::get(entry, 2), true);
        }
    }
    return 0;
}

// Block locations and parameter references of the device preset blob.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/internal/KxOrvexBlobMaps.h"

#include <cstdio>

namespace {

// These numbers are stored under key 4 of a location record; decodeLocation switches on them to
// decide which keys of the sub-record to read.
constexpr std::uint32_t kKindBlock = 1;
constexpr std::uint32_t kKindSplit = 2;
constexpr std::uint32_t kKindJoin = 3;
constexpr std::uint32_t kKindInput = 4;
constexpr std::uint32_t kKindOutput = 5;

bool isOneOf(const KxString& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names) {
        if (name == KxString(candidate)) {
            return true;
        }
    }
    return false;
}

// The 16 bytes hold "block", ten digits and the terminator, so every non-negative 32-bit number
// fits uncut.
KxString blockKey(int number) {
    char key[16];
    std::snprintf(key, sizeof key, "block%d", number);
    return KxString(key);
}

// The block class of the extra block property table: 2 for cabs, 7 for blocks with trails.
int extraBlockClass(const KxEdLibModelDefs::ModelDef& model) {
    // The category is tested first, so a model of category 2 gets class 2 even if it also defines
    // "@trails". A model matching neither test gets -1.
    if (model.value("category").toInt32() == 2) {
        return 2;
    }
    return model.paramDef("@trails") != nullptr ? 7 : -1;
}

} // namespace

// Fills kind and the sub-record for a group, and returns whether that group has a place in the
// preset. Both outputs are written even when the result is false, so the result is the only sign
// of a missing location. Any key that is not a split, join, input or output is treated as a block.
bool KxOrvexBlobCodec::encodeLocation(const KxString& groupKey, std::int32_t dsp, std::uint32_t& kind,
                                      KxVariant& subRecord) {
    kind = kKindBlock;
    subRecord = KxVariant();
    subRecord.setToDictionary();
    KxVariant topologyName;
    // The topology names sit in the "global" group, which is read with DSP -1 instead of the DSP
    // being encoded. Any non-zero dsp selects "@topology1".
    m_preset.getParamValue(-1, "global", dsp != 0 ? "@topology1" : "@topology0", topologyName);
    const KxString topology = topologyName.stringValue();
    const auto udsp = std::uint32_t(dsp);
    if (groupKey == KxString("split")) {
        kind = kKindSplit;
        kxblob::put(subRecord, 0, 19, udsp);
        // The tests list the topologies that lack the element, so a name outside the list counts
        // as having it. "SAB", for example, has a split but no join.
        return !isOneOf(topology, {"A", "AB", "ABJ"});
    }
    if (groupKey == KxString("join")) {
        kind = kKindJoin;
        kxblob::put(subRecord, 0, 20, udsp);
        return !isOneOf(topology, {"A", "AB", "SAB"});
    }
    const bool input = groupKey == KxString("inputA") || groupKey == KxString("inputB");
    const bool output = groupKey == KxString("outputA") || groupKey == KxString("outputB");
    if (input || output) {
        const bool second = groupKey == KxString("inputB") || groupKey == KxString("outputB");
        kind = input ? kKindInput : kKindOutput;
        kxblob::put(subRecord, 0, 23, udsp);
        kxblob::put(subRecord, 1, 17, std::uint32_t(second ? 1 : 0));
        // The A input and output exist in every topology; only the B ends depend on it. With
        // "SAB", inputB gives false while outputB gives true.
        if (!second) {
            return true;
        }
        return input ? !isOneOf(topology, {"A", "SAB", "SABJ"}) : !isOneOf(topology, {"A", "ABJ", "SABJ"});
    }
    KxVariant path;
    KxVariant position;
    const bool hasPath = m_preset.getParamValue(dsp, groupKey, "@path", path);
    const bool hasPosition = m_preset.getParamValue(dsp, groupKey, "@position", position);
    std::uint32_t zone = 0;
    std::uint32_t index = 0;
    // A block is stored by zone and index, not by its path and position, because decodeLocation
    // finds it again through a table addressed by DSP, zone and index.
    m_preset.zoneForPosition(dsp, path.toUInt32(), position.toUInt32(), zone, index);
    kxblob::put(subRecord, 0, 23, udsp);
    kxblob::put(subRecord, 1, 24, zone);
    kxblob::put(subRecord, 2, 25, index);
    return hasPath && hasPosition;
}

// Reverses encodeLocation: key 4 gives the kind and key 21 the sub-record. On failure dsp stays -1
// and groupKey stays empty. Blocks are decoded strictly, while the other kinds replace an unusable
// DSP number with 0.
bool KxOrvexBlobCodec::decodeLocation(const KxVariant& record, std::int32_t& dsp, KxString& groupKey) {
    dsp = -1;
    groupKey = KxString();
    if (!kxblob::isMap(record)) {
        return false;
    }
    const KxVariant& sub = kxblob::get(record, 21);
    switch (kxblob::get(record, 4).toUInt32()) {
    case kKindBlock: {
        std::uint32_t blockDsp = 0;
        std::uint32_t zone = 0;
        std::uint32_t index = 0;
        // The three limits are the last valid indexes of m_blockSlots, so these checks have to
        // stay ahead of the lookup below.
        if (!kxblob::number(kxblob::get(sub, 23), KxOrvexPreset::kDspCount - 1, blockDsp) ||
            !kxblob::number(kxblob::get(sub, 24), KxOrvexZoneCount - 1, zone) ||
            !kxblob::number(kxblob::get(sub, 25), KxOrvexZonePositions - 1, index)) {
            return false;
        }
        // The table holds the block's number, or a negative value where no block sits. Zone and
        // index thus lead back to a key such as "block3" only while the preset's table has that
        // block there.
        const std::int32_t slot = m_preset.m_blockSlots[blockDsp][zone][index];
        if (slot < 0) {
            return false;
        }
        dsp = std::int32_t(blockDsp);
        groupKey = blockKey(slot);
        return true;
    }
    case kKindSplit:
    case kKindJoin: {
        const bool split = kxblob::get(record, 4).toUInt32() == kKindSplit;
        const std::uint32_t number = kxblob::get(sub, split ? 19 : 20).toUInt32();
        // The number is unsigned, so one comparison covers the range: 1 stays 1, while 2 or more
        // becomes DSP 0.
        dsp = number < 2 ? std::int32_t(number) : 0;
        groupKey = split ? "split" : "join";
        return true;
    }
    case kKindInput:
    case kKindOutput: {
        const bool input = kxblob::get(record, 4).toUInt32() == kKindInput;
        const std::int32_t number = kxblob::get(sub, 23).toInt32();
        // Read as signed here, so the lower bound is needed as well; -1 and 2 both become DSP 0.
        dsp = number >= 0 && number < 2 ? number : 0;
        const bool second = kxblob::get(sub, 17).toUInt32() != 0;
        groupKey = input ? (second ? "inputB" : "inputA") : (second ? "outputB" : "outputA");
        return true;
    }
    default:
        return false;
    }
}

// Describes a parameter as a location record plus cabFlag, paramIndex and kind. Kind 1 means
// paramIndex belongs to the extra block property table, kind 0 that it comes from the symbol
// table. If no table knows the parameter, all outputs are reset before returning false.
bool KxOrvexBlobCodec::encodeParamRef(std::int32_t dsp, const KxString& groupKey, const KxString& paramKey,
                                      KxVariant& record, std::uint32_t& cabFlag, std::int32_t& paramIndex,
                                      std::uint32_t& kind) {
    cabFlag = 0;
    paramIndex = 0;
    kind = 0;
    record = KxVariant();
    record.setToDictionary();

    KxString locationGroup = groupKey;
    const bool cab = groupKey == KxString("cab0") || groupKey == KxString("cab1");
    if (cab) {
        cabFlag = 1;
        // A cab is located through the block that refers to it. If block3 has "@cab" set to
        // "cab1", then "cab1" is encoded as the location of block3 with cabFlag 1. The
        // lowest-numbered matching block wins.
        for (int number = 0; number < KxOrvexPreset::kBlockGroupCount; ++number) {
            KxVariant owner;
            if (m_preset.getParamValue(dsp, blockKey(number), "@cab", owner) &&
                owner.stringValue() == groupKey) {
                locationGroup = blockKey(number);
                break;
            }
        }
    }
    std::uint32_t locationKind = 0;
    KxVariant subRecord;
    encodeLocation(locationGroup, dsp, locationKind, subRecord);
    kxblob::put(record, 0, 4, locationKind);
    kxblob::put(record, 1, 21, subRecord);

    // "@enabled" needs no model, so it succeeds before the definitions are consulted, with
    // paramIndex and kind still 0.
    if (paramKey == KxString("@enabled")) {
        return true;
    }
    KxVariant modelName;
    // Uses groupKey, not locationGroup: for a cab, the parameter must be looked up in the cab's
    // own model, although the location is that of its block.
    m_preset.getParamValue(dsp, groupKey, "@model", modelName);
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    const KxEdLibModelDefs::ModelDef* model =
        definitions != nullptr ? definitions->modelDef(modelName.stringValue()) : nullptr;
    if (model != nullptr) {
        // The extra table is asked before the symbol table, so a name found in both is encoded
        // with kind 1.
        const int extraKey = KxOrvexBlockExtraParamId(paramKey, extraBlockClass(*model));
        if (extraKey != -1) {
            paramIndex = extraKey;
            kind = 1;
            return true;
        }
        if (m_context != nullptr && m_context->symbols != nullptr) {
            KxVariant stereo;
            m_preset.getParamValue(dsp, groupKey, "@stereo", stereo);
            // The symbol table is searched by device model name, which depends on the model's mono
            // and stereo flags and the group's "@stereo" value. decodeParamRef has to build the
            // name the same way, or an index would be applied to a different model's parameters.
            const KxString deviceModel =
                KxOrvexModelWithChannelSuffix(modelName.stringValue(), model->value("mono").toBool(),
                                              model->value("stereo").toBool(), stereo.toBool());
            const std::int32_t modelIndex = m_context->symbols->modelIndex(deviceModel);
            const std::int32_t index =
                modelIndex != -1 ? m_context->symbols->paramIndex(modelIndex, paramKey) : -1;
            if (index != -1) {
                paramIndex = index;
                return true;
            }
        }
    }
    cabFlag = 0;
    paramIndex = 0;
    kind = 0;
    record = KxVariant();
    return false;
}

// Works in a fixed order: location, then cab, then parameter, because the model that gives
// paramIndex its meaning is known only once groupKey is final.
bool KxOrvexBlobCodec::decodeParamRef(const KxVariant& record, std::uint32_t cabFlag, std::int32_t paramIndex,
                                      std::uint32_t kind, std::int32_t& dsp, KxString& groupKey,
                                      KxString& paramKey) {
    paramKey = KxString();
    if (!decodeLocation(record, dsp, groupKey)) {
        return false;
    }
    // decodeLocation has already filled dsp and groupKey by now, so every later failure must clear
    // them to avoid returning half a reference.
    const auto fail = [&]() {
        dsp = -1;
        groupKey = KxString();
        paramKey = KxString();
        return false;
    };
    // Undoes the cab step of encodeParamRef: the location names the block, and its "@cab" value
    // names the group that the rest of the method works on.
    if (cabFlag == 1) {
        KxVariant cab;
        if (!m_preset.getParamValue(dsp, groupKey, "@cab", cab) || cab.stringValue().isEmpty()) {
            return fail();
        }
        groupKey = cab.stringValue();
    }
    // An index of -1 refers to the group as a whole: the call succeeds with an empty paramKey and
    // needs no model.
    if (paramIndex == -1) {
        return true;
    }
    KxVariant modelName;
    m_preset.getParamValue(dsp, groupKey, "@model", modelName);
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    const KxEdLibModelDefs::ModelDef* model =
        definitions != nullptr ? definitions->modelDef(modelName.stringValue()) : nullptr;
    if (model == nullptr) {
        return fail();
    }
    if (kind == 0) {
        if (m_context == nullptr || m_context->symbols == nullptr) {
            return fail();
        }
        KxVariant stereo;
        m_preset.getParamValue(dsp, groupKey, "@stereo", stereo);
        const KxString deviceModel =
            KxOrvexModelWithChannelSuffix(modelName.stringValue(), model->value("mono").toBool(),
                                          model->value("stereo").toBool(), stereo.toBool());
        const std::int32_t modelIndex = m_context->symbols->modelIndex(deviceModel);
        const char* name =
            modelIndex != -1 ? m_context->symbols->paramSymbol(modelIndex, paramIndex) : nullptr;
        if (name == nullptr) {
            return fail();
        }
        paramKey = name;
        return true;
    }
    // The class passed here must match the one used for encoding, since the index is resolved
    // within that class.
    if (kind == 1) {
        const char* name = KxOrvexBlockExtraParamName(paramIndex, extraBlockClass(*model));
        if (name == nullptr) {
            return fail();
        }
        paramKey = name;
        return true;
    }
    return fail();
}

// Resolves the setting first and the location second. A globalGroup other than the two named here
// leaves the id unset and fails. If only the location fails, globalId already holds the setting
// found, so callers must go by the result.
bool KxOrvexBlobCodec::encodeGlobalParamRef(std::int32_t dsp, const KxString& locationGroup,
                                            const KxString& globalGroup, const KxString& paramKey,
                                            KxVariant& record, std::uint16_t& globalId) {
    globalId = KxOrvexNoSettingId;
    record = KxVariant();
    record.setToDictionary();
    if (globalGroup == KxString("global")) {
        globalId = KxOrvexGlobalParamId(paramKey.c_str());
    } else if (globalGroup == KxString("global_device")) {
        globalId = KxOrvexDeviceSettingId(paramKey.c_str());
    }
    if (globalId == KxOrvexNoSettingId) {
        return false;
    }
    std::uint32_t kind = 0;
    KxVariant subRecord;
    if (!encodeLocation(locationGroup, dsp, kind, subRecord)) {
        return false;
    }
    kxblob::put(record, 0, 4, kind);
    kxblob::put(record, 1, 21, subRecord);
    return true;
}

// Succeeds whenever the location decodes. An id that neither table knows still returns true, with
// globalGroup and paramKey empty, so callers have to test the key too. The global table is asked
// first.
bool KxOrvexBlobCodec::decodeGlobalParamRef(const KxVariant& record, std::uint16_t globalId,
                                            KxString& globalGroup, KxString& paramKey, std::int32_t& dsp,
                                            KxString& locationGroup) {
    globalGroup = KxString();
    paramKey = KxString();
    if (!decodeLocation(record, dsp, locationGroup)) {
        return false;
    }
    if (const char* name = KxOrvexGlobalParamName(globalId)) {
        globalGroup = "global";
        paramKey = name;
    } else if (const char* setting = KxOrvexDeviceSettingName(globalId)) {
        globalGroup = "global_device";
        paramKey = setting;
    }
    return true;
}

// The DSP sections of the device preset blob: topology, zone sizes, inputs, outputs, split, join
// and the blocks of every zone.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "edlib/presets/internal/KxOrvexBlobMaps.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint32_t kEffectLoopType = 6;
constexpr std::uint32_t kNoCab = 0xFFFFFFFF;
constexpr int kFirstCabCode = 16;
constexpr int kSecondCabCode = 18;

const char* const kInputModels[] = {"QS2_AppDSPFlow1Input", "QS2_AppDSPFlow2Input"};
const char* const kOutputModel = "QS2_AppDSPFlowOutput";
const char* const kInputKeys[] = {"inputA", "inputB"};
const char* const kOutputKeys[] = {"outputA", "outputB"};
// Keys of the zone map, zone 0 to 3.
constexpr int kZoneKeys[] = {11, 12, 13, 14};

KxString blockKey(int number) {
    char key[16];
    std::snprintf(key, sizeof key, "block%d", number);
    return KxString(key);
}

bool validDsp(std::int32_t dsp) {
    return dsp == 0 || dsp == 1;
}

bool hasSymbols(const KxOrvexPresetContext* context) {
    return context != nullptr && context->symbols != nullptr;
}

const KxEdLibModelDefs::ModelDef* modelDefinition(const KxString& model) {
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    return definitions != nullptr ? definitions->modelDef(model) : nullptr;
}

// The model symbol at a wire index; null for no symbol, an empty one included.
const char* modelSymbolAt(const KxOrvexPresetContext* context, std::uint32_t index) {
    if (index > INT32_MAX) {
        return nullptr;
    }
    const char* symbol = context->symbols->modelSymbol(std::int32_t(index));
    return symbol != nullptr && symbol[0] != '\0' ? symbol : nullptr;
}

const char* topologyParam(std::int32_t dsp) {
    return dsp != 0 ? "@topology1" : "@topology0";
}

} // namespace

KxErr KxOrvexPreset::readDspSection(const KxOrvexPresetContext* context, std::int32_t dsp,
                                    const KxVariant& section) {
    if (!validDsp(dsp) || !kxblob::isMap(section)) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    if (!hasSymbols(context)) {
        return KxERR_MSGPACK_NO_SYMBOL_TABLE;
    }
    initGroupWithModel(dsp, "inputA", kInputModels[0]);
    initGroupWithModel(dsp, "inputB", kInputModels[1]);
    initGroupWithModel(dsp, "outputA", kOutputModel);
    initGroupWithModel(dsp, "outputB", kOutputModel);
    initGroupWithModel(dsp, "split", "QS2_AppDSPFlowSplitY");
    initGroupWithModel(dsp, "join", "QS2_AppDSPFlowJoin");

    const KxVariant& codeEntry = kxblob::get(section, 15);
    std::uint32_t code = 0;
    if (codeEntry.isNull() || !kxblob::number(codeEntry, 0xFFFFFFFF, code)) {
        code = 0xFFFFFFFF;
    }
    const KxOrvexTopology* topology = KxOrvexTopologyByCode(code);
    if (topology != nullptr) {
        setParamValue(-1, "global", topologyParam(dsp), topology->name, true);
        setParamValue(dsp, "split", "@enabled", topology->hasSplit, true);
        setParamValue(dsp, "join", "@enabled", topology->hasJoin, true);
    }

    std::uint32_t sizes[KxOrvexZoneCount] = {0, 0, KxOrvexZonePositions, 0};
    if (!kxblob::number(kxblob::get(section, 31), KxOrvexZonePositions, sizes[0]) ||
        !kxblob::number(kxblob::get(section, 32), KxOrvexZonePositions, sizes[1]) ||
        !kxblob::number(kxblob::get(section, 33), KxOrvexZonePositions, sizes[3]) ||
        sizes[0] + sizes[1] + sizes[3] != KxOrvexZonePositions) {
        return KxERR_MSGPACK_BAD_ZONE_COUNTS;
    }
    for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
        zoneSizes[dsp][zone] = sizes[zone];
    }

    const KxVariant& inputs = kxblob::get(section, 17);
    const KxVariant& outputs = kxblob::get(section, 18);
    KxErr result = 0;
    if ((result = readInput(context, dsp, inputs.itemAt(0))) < 0 ||
        (result = readInput(context, dsp, inputs.itemAt(1))) < 0 ||
        (result = readOutput(context, dsp, outputs.itemAt(0))) < 0 ||
        (result = readOutput(context, dsp, outputs.itemAt(1))) < 0 ||
        (result = readSplit(context, dsp, kxblob::get(section, 19))) < 0 ||
        (result = readJoin(context, dsp, kxblob::get(section, 20))) < 0) {
        return result;
    }

    const KxVariant& zones = kxblob::get(section, 16);
    std::int32_t counter = 0;
    readZone(context, dsp, 1, kxblob::get(zones, kZoneKeys[1]), counter);
    if (code != 0) {
        readZone(context, dsp, 2, kxblob::get(zones, kZoneKeys[2]), counter);
    }
    if (code == 1 || code == 2) {
        readZone(context, dsp, 0, kxblob::get(zones, kZoneKeys[0]), counter);
    }
    if (code == 1 || code == 3) {
        readZone(context, dsp, 3, kxblob::get(zones, kZoneKeys[3]), counter);
    }
    return 0;
}

KxErr KxOrvexPreset::readZone(const KxOrvexPresetContext* context, std::int32_t dsp, std::uint32_t zone,
                              const KxVariant& blocks, std::int32_t& blockCounter) {
    const KxVariant::Array* elements = blocks.arrayValue();
    if (!validDsp(dsp) || zone >= KxOrvexZoneCount || !kxblob::isArray(blocks) || elements == nullptr) {
        return 0;
    }
    for (int i = 0; i < elements->count(); ++i) {
        // The preset has sixteen block groups; a device listing more names no group for them.
        if (blockCounter < 0 || blockCounter >= kBlockGroupCount) {
            break;
        }
        const KxVariant& element = elements->at(i);
        if (element.isNull()) {
            continue;
        }
        std::uint32_t index = 0;
        if (!kxblob::number(kxblob::get(kxblob::get(element, 21), 25), KxOrvexZonePositions - 1, index)) {
            continue;
        }
        const KxString key = blockKey(blockCounter);
        if (readBlock(context, dsp, key, element) < 0) {
            // The next block takes this number; a half-made group would stand in no place.
            KxEdLibPresetV5::removeGroup(dsp, key, false);
            continue;
        }
        std::uint32_t position = index;
        if (zone == 1) {
            position += zoneSizes[dsp][0];
        } else if (zone == 3) {
            position += zoneSizes[dsp][0] + zoneSizes[dsp][1];
        }
        setParamValue(dsp, key, "@path", std::uint32_t(zone == 2 ? 1 : 0), true);
        setParamValue(dsp, key, "@position", position, true);
        blockSlots[dsp][zone][index] = blockCounter;
        ++blockCounter;
    }
    return 0;
}

KxErr KxOrvexPreset::readBlock(const KxOrvexPresetContext* context, std::int32_t dsp,
                               const KxString& groupKey, const KxVariant& record) {
    if (!kxblob::isMap(record) || !hasSymbols(context)) {
        return 0;
    }
    const KxVariant& modelRef = kxblob::get(record, 22);
    const std::uint32_t code = kxblob::get(modelRef, 5).toUInt32();
    if (code < 1 || code > 22) {
        return 0;
    }
    const std::uint32_t modelIndex = kxblob::get(modelRef, 26).toUInt32();
    const char* symbol = modelSymbolAt(context, modelIndex);
    if (symbol == nullptr) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    KxString model(symbol);
    const bool stereo = KxOrvexStripChannelSuffix(model);
    initGroupWithModel(dsp, groupKey, model);
    const auto type = std::uint32_t(KxOrvexBlockTypeForDeviceCode(int(code)));
    setParamValue(dsp, groupKey, "@type", type, true);
    readParamList(context, dsp, groupKey, std::int32_t(modelIndex), kxblob::get(kxblob::get(record, 6), 0));
    readExtraParamList(context, dsp, std::int32_t(type), groupKey, kxblob::get(kxblob::get(record, 7), 0));
    setValidatedParamValue(dsp, groupKey, "@enabled", kxblob::get(record, 30).toBool(), true);

    if (code == kFirstCabCode || code == kSecondCabCode) {
        const std::uint32_t cabIndex = kxblob::get(modelRef, 27).toUInt32();
        const char* cabSymbol = modelSymbolAt(context, cabIndex);
        if (cabSymbol == nullptr) {
            return KxERR_MSGPACK_BAD_MODEL;
        }
        const KxString cab = isGroupPopulated(dsp, "cab0") ? "cab1" : "cab0";
        initGroupWithModel(dsp, cab, cabSymbol);
        readParamList(context, dsp, cab, std::int32_t(cabIndex), kxblob::get(kxblob::get(record, 6), 1));
        readExtraParamList(context, dsp, 2, cab, kxblob::get(kxblob::get(record, 7), 1));
        setParamValue(dsp, groupKey, "@cab", cab, true);
    }
    KxVariant hasStereo;
    if (getParamValue(dsp, groupKey, "@stereo", hasStereo)) {
        setValidatedParamValue(dsp, groupKey, "@stereo", stereo, true);
    }
    return 0;
}

KxErr KxOrvexPreset::readInput(const KxOrvexPresetContext* context, std::int32_t dsp,
                               const KxVariant& record) {
    if (!kxblob::isMap(record) || !hasSymbols(context)) {
        return 0;
    }
    const int which = kxblob::get(record, 3).toUInt32() == 1 ? 1 : 0;
    const KxString key = kInputKeys[which];
    initGroupWithModel(dsp, key, kInputModels[which]);
    setValidatedParamValue(dsp, key, "@input", kxblob::get(record, 9).toInt32(), true);
    const std::int32_t modelIndex = context->symbols->modelIndex(kInputModels[which]);
    if (modelIndex != -1) {
        readParamList(context, dsp, key, modelIndex, kxblob::get(kxblob::get(record, 6), 0));
    }
    return 0;
}

KxErr KxOrvexPreset::readOutput(const KxOrvexPresetContext* context, std::int32_t dsp,
                                const KxVariant& record) {
    if (!kxblob::isMap(record) || !hasSymbols(context)) {
        return 0;
    }
    const std::int32_t modelIndex = context->symbols->modelIndex(kOutputModel);
    if (modelIndex == -1) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    const KxString key = kOutputKeys[kxblob::get(record, 3).toUInt32() == 1 ? 1 : 0];
    initGroupWithModel(dsp, key, kOutputModel);
    setValidatedParamValue(dsp, key, "@output", kxblob::get(record, 10).toInt32(), true);
    readParamList(context, dsp, key, modelIndex, kxblob::get(kxblob::get(record, 6), 0));
    return 0;
}

KxErr KxOrvexPreset::readSplit(const KxOrvexPresetContext* context, std::int32_t dsp,
                               const KxVariant& record) {
    if (!validDsp(dsp) || !kxblob::isMap(record) || !hasSymbols(context)) {
        return 0;
    }
    const std::uint32_t modelIndex = kxblob::get(record, 0).toUInt32();
    const char* symbol = modelSymbolAt(context, modelIndex);
    if (symbol == nullptr) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    initGroupWithModel(dsp, "split", symbol);
    setParamValue(dsp, "split", "@enabled", !kxblob::get(record, 38).toBool(), true);
    setParamValue(dsp, "split", "@position", zoneSizes[dsp][0], true);
    readParamList(context, dsp, "split", std::int32_t(modelIndex), kxblob::get(kxblob::get(record, 6), 0));
    return 0;
}

KxErr KxOrvexPreset::readJoin(const KxOrvexPresetContext* context, std::int32_t dsp,
                              const KxVariant& record) {
    if (!validDsp(dsp) || !kxblob::isMap(record) || !hasSymbols(context)) {
        return 0;
    }
    const std::uint32_t modelIndex = kxblob::get(record, 0).toUInt32();
    const char* symbol = modelSymbolAt(context, modelIndex);
    if (symbol == nullptr) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    initGroupWithModel(dsp, "join", symbol);
    setParamValue(dsp, "join", "@enabled", !kxblob::get(record, 38).toBool(), true);
    setParamValue(dsp, "join", "@position", zoneSizes[dsp][0] + zoneSizes[dsp][1], true);
    readParamList(context, dsp, "join", std::int32_t(modelIndex), kxblob::get(kxblob::get(record, 6), 0));
    return 0;
}

KxErr KxOrvexPreset::writeDspSection(const KxOrvexPresetContext* context, std::int32_t dsp,
                                     KxVariant& section) {
    section = KxVariant();
    section.setToDictionary();
    if (!validDsp(dsp)) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    if (!hasSymbols(context)) {
        return KxERR_MSGPACK_NO_SYMBOL_TABLE;
    }
    std::uint16_t loopModel = 0xFFFF;
    for (int number = 0; number < kBlockGroupCount; ++number) {
        KxVariant type;
        if (!getParamValue(dsp, blockKey(number), "@type", type) || type.toUInt32() != kEffectLoopType) {
            continue;
        }
        KxVariant modelValue;
        KxVariant stereo;
        getParamValue(dsp, blockKey(number), "@model", modelValue);
        getParamValue(dsp, blockKey(number), "@stereo", stereo);
        KxString name = modelValue.stringValue();
        if (const KxEdLibModelDefs::ModelDef* model = modelDefinition(name)) {
            name = KxOrvexModelWithChannelSuffix(name, model->value("mono").toBool(),
                                                 model->value("stereo").toBool(), stereo.toBool());
        }
        const std::int32_t index = context->symbols->modelIndex(name);
        if (index >= 0 && index < 0xFFFF) {
            loopModel = std::uint16_t(index);
        }
        break;
    }
    kxblob::put(section, 0, 34, loopModel);

    KxVariant topologyName;
    getParamValue(-1, "global", topologyParam(dsp), topologyName);
    const KxOrvexTopology* topology = KxOrvexTopologyByName(topologyName.stringValue());
    if (topology == nullptr) {
        return KxERR_MSGPACK_BAD_TOPOLOGY;
    }
    topologies[dsp] = topology->code;
    kxblob::put(section, 1, 15, std::uint16_t(topology->code));

    KxVariant split;
    KxVariant join;
    getParamValue(dsp, "split", "@position", split);
    getParamValue(dsp, "join", "@position", join);
    std::uint32_t sizes[KxOrvexZoneCount];
    const KxErr sized = KxOrvexZoneSizes(topology->code, split.toUInt32(), join.toUInt32(), sizes);
    if (sized < 0) {
        return sized;
    }
    for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
        zoneSizes[dsp][zone] = sizes[zone];
    }

    writeZones(context, dsp, kxblob::put(section, 2, 16, KxVariant()));
    KxVariant& inputs = kxblob::put(section, 3, 17, KxVariant());
    KxVariant& outputs = kxblob::put(section, 4, 18, KxVariant());
    inputs.setToArray();
    outputs.setToArray();
    for (std::uint32_t which = 0; which < 2; ++which) {
        KxVariant record;
        writeInput(context, dsp, which, record);
        inputs.arrayValue()->append(record);
        writeOutput(context, dsp, which, record);
        outputs.arrayValue()->append(record);
    }
    writeSplit(context, dsp, topology->hasSplit, kxblob::put(section, 5, 19, KxVariant()));
    writeJoin(context, dsp, topology->hasJoin, kxblob::put(section, 6, 20, KxVariant()));
    kxblob::put(section, 7, 31, sizes[0]);
    kxblob::put(section, 8, 33, sizes[3]);
    kxblob::put(section, 9, 32, sizes[1]);
    return 0;
}

KxErr KxOrvexPreset::writeZones(const KxOrvexPresetContext* context, std::int32_t dsp, KxVariant& zoneMap) {
    zoneMap = KxVariant();
    zoneMap.setToDictionary();
    if (!validDsp(dsp)) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
        for (std::uint32_t index = 0; index < KxOrvexZonePositions; ++index) {
            blockSlots[dsp][zone][index] = -1;
        }
    }
    for (int number = 0; number < kBlockGroupCount; ++number) {
        KxVariant path;
        KxVariant position;
        std::uint32_t zone = 0;
        std::uint32_t index = 0;
        if (getParamValue(dsp, blockKey(number), "@path", path) &&
            getParamValue(dsp, blockKey(number), "@position", position) &&
            zoneForPosition(dsp, path.toUInt32(), position.toUInt32(), zone, index) &&
            zone < KxOrvexZoneCount && index < KxOrvexZonePositions) {
            blockSlots[dsp][zone][index] = number;
        }
    }
    const KxOrvexTopology* topology = KxOrvexTopologyByCode(topologies[dsp]);
    if (topology == nullptr) {
        return KxERR_MSGPACK_BAD_TOPOLOGY;
    }
    for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
        KxVariant& entry = kxblob::put(zoneMap, int(zone), kZoneKeys[zone], KxVariant());
        if ((topology->zones & (1u << zone)) != 0) {
            entry.setToArray();
            const KxErr result = writeZoneBlocks(context, dsp, zone, entry);
            if (result < 0) {
                return result;
            }
        }
    }
    return 0;
}

KxErr KxOrvexPreset::writeZoneBlocks(const KxOrvexPresetContext* context, std::int32_t dsp,
                                     std::uint32_t zone, KxVariant& blocks) const {
    if (!kxblob::isArray(blocks) || !validDsp(dsp) || zone >= KxOrvexZoneCount) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    const std::uint32_t size = std::min(zoneSizes[dsp][zone], KxOrvexZonePositions);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t index = 0; index < size; ++index) {
            const std::int32_t slot = blockSlots[dsp][zone][index];
            if (slot < 0) {
                continue;
            }
            KxVariant type;
            getParamValue(dsp, blockKey(slot), "@type", type);
            if ((type.toUInt32() == kEffectLoopType) != (pass == 0)) {
                continue;
            }
            KxVariant record;
            const KxErr result = writeBlock(context, dsp, zone, index, blockKey(slot), record);
            if (result < 0) {
                if (pass == 0) {
                    break;
                }
                return result;
            }
            if (record.count() > 0) {
                blocks.arrayValue()->append(record);
            }
        }
    }
    return 0;
}

KxErr KxOrvexPreset::writeBlock(const KxOrvexPresetContext* context, std::int32_t dsp, std::uint32_t zone,
                                std::uint32_t zoneIndex, const KxString& groupKey, KxVariant& record) const {
    record = KxVariant();
    record.setToDictionary();
    if (!isGroupPopulated(dsp, groupKey)) {
        return 0;
    }
    if (!hasSymbols(context)) {
        return KxERR_MSGPACK_NO_SYMBOL_TABLE;
    }
    KxVariant enabled;
    KxVariant type;
    KxVariant modelValue;
    KxVariant stereo;
    getParamValue(dsp, groupKey, "@enabled", enabled);
    getParamValue(dsp, groupKey, "@type", type);
    getParamValue(dsp, groupKey, "@model", modelValue);
    getParamValue(dsp, groupKey, "@stereo", stereo);
    const KxString modelName = modelValue.stringValue();
    const int code = KxOrvexDeviceBlockCode(int(type.toUInt32()), modelName, stereo.toBool());
    const KxEdLibModelDefs::ModelDef* model = modelDefinition(modelName);
    if (model == nullptr) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    const std::int32_t modelIndex = context->symbols->modelIndex(KxOrvexModelWithChannelSuffix(
        modelName, model->value("mono").toBool(), model->value("stereo").toBool(), stereo.toBool()));
    if (modelIndex == -1) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    KxString cab;
    const KxEdLibModelDefs::ModelDef* cabModel = nullptr;
    std::int32_t cabIndex = -1;
    KxVariant cabValue;
    if ((code == kFirstCabCode || code == kSecondCabCode) && getParamValue(dsp, groupKey, "@cab", cabValue)) {
        cab = cabValue.stringValue();
        KxVariant cabModelName;
        getParamValue(dsp, cab, "@model", cabModelName);
        cabModel = modelDefinition(cabModelName.stringValue());
        if (cabModel == nullptr) {
            return KxERR_MSGPACK_BAD_MODEL;
        }
        cabIndex = context->symbols->modelIndex(cabModelName.stringValue());
    }

    kxblob::put(record, 0, 30, enabled.toBool());
    KxVariant& address = kxblob::put(record, 1, 21, KxVariant());
    kxblob::put(address, 0, 23, std::uint32_t(dsp));
    kxblob::put(address, 1, 24, zone);
    kxblob::put(address, 2, 25, zoneIndex);
    KxVariant& modelRef = kxblob::put(record, 2, 22, KxVariant());
    kxblob::put(modelRef, 0, 5, std::uint32_t(code));
    kxblob::put(modelRef, 1, 26, std::uint32_t(modelIndex));
    kxblob::put(modelRef, 2, 27, cabIndex == -1 ? kNoCab : std::uint32_t(cabIndex));
    KxVariant& params = kxblob::put(record, 3, 6, KxVariant());
    KxVariant& extras = kxblob::put(record, 4, 7, KxVariant());
    params.setToDictionary();
    extras.setToDictionary();
    const auto blockType = std::int32_t(type.toUInt32());
    KxErr result =
        writeParamList(context, dsp, groupKey, model, modelIndex, 0, kxblob::put(params, 0, 0, KxVariant()));
    if (result >= 0) {
        result = writeExtraParamList(context, dsp, groupKey, model, blockType, 0,
                                     kxblob::put(extras, 0, 0, KxVariant()));
    }
    KxVariant& cabExtras = kxblob::put(extras, 0, 1, KxVariant());
    if (result >= 0 && cabIndex != -1) {
        result =
            writeParamList(context, dsp, cab, cabModel, cabIndex, 1, kxblob::put(params, 0, 1, KxVariant()));
        if (result >= 0) {
            result = writeExtraParamList(context, dsp, cab, cabModel, 2, 1, cabExtras);
        }
    }
    return result;
}

namespace {

// An input or output record: its DSP, which of the two it is, its route and its parameters.
KxErr writeEndpoint(const KxOrvexPreset& preset, const KxOrvexPresetContext* context, std::int32_t dsp,
                    std::uint32_t which, const char* const keys[2], const char* routeParam, int routeId,
                    KxVariant& record) {
    record = KxVariant();
    record.setToDictionary();
    const KxString key = keys[which != 0 ? 1 : 0];
    KxVariant modelValue;
    preset.getParamValue(dsp, key, "@model", modelValue);
    const KxEdLibModelDefs::ModelDef* model = modelDefinition(modelValue.stringValue());
    const std::int32_t modelIndex =
        hasSymbols(context) ? context->symbols->modelIndex(modelValue.stringValue()) : -1;
    if (model == nullptr || modelIndex == -1) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    KxVariant route;
    preset.getParamValue(dsp, key, routeParam, route);
    kxblob::put(record, 0, 23, dsp);
    kxblob::put(record, 1, 3, std::uint32_t(which != 0 ? 1 : 0));
    kxblob::put(record, 2, routeId, route.toInt32());
    KxVariant& params = kxblob::put(record, 3, 6, KxVariant());
    params.setToDictionary();
    return preset.writeParamList(context, dsp, key, model, modelIndex, 0,
                                 kxblob::put(params, 0, 0, KxVariant()));
}

} // namespace

KxErr KxOrvexPreset::writeInput(const KxOrvexPresetContext* context, std::int32_t dsp, std::uint32_t which,
                                KxVariant& record) const {
    return writeEndpoint(*this, context, dsp, which, kInputKeys, "@input", 9, record);
}

KxErr KxOrvexPreset::writeOutput(const KxOrvexPresetContext* context, std::int32_t dsp, std::uint32_t which,
                                 KxVariant& record) const {
    return writeEndpoint(*this, context, dsp, which, kOutputKeys, "@output", 10, record);
}

namespace {

// The split and join records share their form.
KxErr writeFlowPoint(const KxOrvexPreset& preset, const KxOrvexPresetContext* context, std::int32_t dsp,
                     const KxString& key, bool used, KxVariant& record) {
    record = KxVariant();
    record.setToDictionary();
    KxVariant enabled;
    KxVariant modelValue;
    preset.getParamValue(dsp, key, "@enabled", enabled);
    preset.getParamValue(dsp, key, "@model", modelValue);
    const KxEdLibModelDefs::ModelDef* model = modelDefinition(modelValue.stringValue());
    const std::int32_t modelIndex =
        hasSymbols(context) ? context->symbols->modelIndex(modelValue.stringValue()) : -1;
    if (model == nullptr || modelIndex == -1) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    kxblob::put(record, 0, 0, std::uint32_t(modelIndex));
    KxVariant& params = kxblob::put(record, 1, 6, KxVariant());
    params.setToDictionary();
    const KxErr result = preset.writeParamList(context, dsp, key, model, modelIndex, 0,
                                               kxblob::put(params, 0, 0, KxVariant()));
    kxblob::put(record, 2, 30, used);
    kxblob::put(record, 3, 38, !enabled.toBool());
    return result;
}

} // namespace

KxErr KxOrvexPreset::writeSplit(const KxOrvexPresetContext* context, std::int32_t dsp, bool used,
                                KxVariant& record) const {
    return writeFlowPoint(*this, context, dsp, "split", used, record);
}

KxErr KxOrvexPreset::writeJoin(const KxOrvexPresetContext* context, std::int32_t dsp, bool used,
                               KxVariant& record) const {
    return writeFlowPoint(*this, context, dsp, "join", used, record);
}

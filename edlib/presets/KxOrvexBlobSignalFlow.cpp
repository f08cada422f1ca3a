// The DSP sections of the device preset blob: topology, zone sizes, inputs, outputs, split, join
// and the blocks of every zone.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/internal/KxOrvexBlobMaps.h"

#include <algorithm>
#include <cstdio>

namespace {

// Blocks of this @type get special treatment twice on the way out: writeDspSection looks for one
// to fill key 34, and writeZoneBlocks puts them ahead of the other blocks of their zone.
constexpr std::uint32_t kEffectLoopType = 6;
// Written under key 27 of a block's model reference when the block has no cab index. It is above
// INT32_MAX, so modelSymbolAt turns it into null when it is looked up as a model index.
constexpr std::uint32_t kNoCab = 0xFFFFFFFF;
// Device codes 16 and 18 mark the blocks that carry a second model, the cab. Code 17 lies between
// them but is not one of them, so these must stay two equality tests and not become a range.
constexpr int kFirstCabCode = 16;
constexpr int kSecondCabCode = 18;

const char* const kInputModels[] = {"QS2_AppDSPFlow1Input", "QS2_AppDSPFlow2Input"};
const char* const kOutputModel = "QS2_AppDSPFlowOutput";
const char* const kInputKeys[] = {"inputA", "inputB"};
const char* const kOutputKeys[] = {"outputA", "outputB"};
// Keys of the zone map, zone 0 to 3.
constexpr int kZoneKeys[] = {11, 12, 13, 14};

// The buffer fits any non-negative number: five letters, up to ten digits and the terminator make
// exactly 16 bytes. Readers and writers both build group names here, so the two directions agree
// on the spelling.
KxString blockKey(int number) {
    char key[16];
    std::snprintf(key, sizeof key, "block%d", number);
    return KxString(key);
}

// The DSP number indexes m_zoneSizes, m_blockSlots and m_topologies directly, so the methods that
// touch those tables test it first.
bool validDsp(std::int32_t dsp) {
    return dsp == 0 || dsp == 1;
}

bool hasSymbols(const KxOrvexPresetContext* context) {
    return context != nullptr && context->symbols != nullptr;
}

// Null covers a missing definition table as well as a model the table does not resolve, so callers
// need one check before they read the "mono" and "stereo" values.
const KxEdLibModelDefs::ModelDef* modelDefinition(const KxString& model) {
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    return definitions != nullptr ? definitions->modelDef(model) : nullptr;
}

// The model symbol at a wire index; null for no symbol, an empty one included.
const char* modelSymbolAt(const KxOrvexPresetContext* context, std::uint32_t index) {
    // The symbol table takes a signed index. Without this test 0xFFFFFFFF would be cast to -1 and
    // passed on. The context and its symbols are used unchecked below, so callers must have passed
    // hasSymbols first.
    if (index > INT32_MAX) {
        return nullptr;
    }
    const char* symbol = context->symbols->modelSymbol(std::int32_t(index));
    return symbol != nullptr && symbol[0] != '\0' ? symbol : nullptr;
}

// Both topology names live in the "global" group under DSP -1, not in the group of the DSP they
// describe, which is why the DSP number has to be part of the parameter name.
const char* topologyParam(std::int32_t dsp) {
    return dsp != 0 ? "@topology1" : "@topology0";
}

} // namespace

// The order of the steps matters. Default groups come first, then the topology, then the zone
// sizes, because the split, the join and the block positions are computed from those sizes.
// Structural errors end the read with a negative code, while a faulty block is dropped inside
// readZone and does not fail the section.
KxErr KxOrvexBlobCodec::readDspSection(std::int32_t dsp, const KxVariant& section) {
    if (!validDsp(dsp) || !kxblob::isMap(section)) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    if (!hasSymbols(m_context)) {
        return KxERR_MSGPACK_NO_SYMBOL_TABLE;
    }
    // These defaults stand in for records that are absent: readInput, readOutput and readFlowPoint
    // return success without touching the preset when their record is not a map. A record that is
    // present initialises its group again with its own model.
    m_preset.initGroupWithModel(dsp, "inputA", kInputModels[0]);
    m_preset.initGroupWithModel(dsp, "inputB", kInputModels[1]);
    m_preset.initGroupWithModel(dsp, "outputA", kOutputModel);
    m_preset.initGroupWithModel(dsp, "outputB", kOutputModel);
    m_preset.initGroupWithModel(dsp, "split", "QS2_AppDSPFlowSplitY");
    m_preset.initGroupWithModel(dsp, "join", "QS2_AppDSPFlowJoin");

    const KxVariant& codeEntry = kxblob::get(section, 15);
    std::uint32_t code = 0;
    // A missing or unreadable code becomes 0xFFFFFFFF and does not fail the section. By the tests
    // at the end of this method, such a section still has zones 1 and 2 read, but not zones 0 and
    // 3.
    if (codeEntry.isNull() || !kxblob::number(codeEntry, 0xFFFFFFFF, code)) {
        code = 0xFFFFFFFF;
    }
    const KxOrvexTopology* topology = KxOrvexTopologyByCode(code);
    if (topology != nullptr) {
        m_preset.setParamValue(-1, "global", topologyParam(dsp), topology->name, true);
        m_preset.setParamValue(dsp, "split", "@enabled", topology->hasSplit, true);
        m_preset.setParamValue(dsp, "join", "@enabled", topology->hasJoin, true);
    }

    // The blob carries three sizes: key 31 for zone 0, 32 for zone 1 and 33 for zone 3. Those
    // zones share path 0 and must add up to exactly KxOrvexZonePositions. Zone 2 is alone on path
    // 1, so it gets the full length here and takes no part in the sum.
    std::uint32_t sizes[KxOrvexZoneCount] = {0, 0, KxOrvexZonePositions, 0};
    if (!kxblob::number(kxblob::get(section, 31), KxOrvexZonePositions, sizes[0]) ||
        !kxblob::number(kxblob::get(section, 32), KxOrvexZonePositions, sizes[1]) ||
        !kxblob::number(kxblob::get(section, 33), KxOrvexZonePositions, sizes[3]) ||
        sizes[0] + sizes[1] + sizes[3] != KxOrvexZonePositions) {
        return KxERR_MSGPACK_BAD_ZONE_COUNTS;
    }
    // The sizes are stored after the check, so a rejected section leaves the preset's earlier
    // sizes in place. They must be in m_zoneSizes before readSplit, readJoin and readZone run,
    // since those read them from there.
    for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
        m_preset.m_zoneSizes[dsp][zone] = sizes[zone];
    }

    const KxVariant& inputs = kxblob::get(section, 17);
    const KxVariant& outputs = kxblob::get(section, 18);
    KxErr result = 0;
    // The chain stops at the first negative result and returns it. The place of a record in its
    // array does not decide between A and B; readInput and readOutput take that from key 3 of the
    // record.
    if ((result = readInput(dsp, inputs.itemAt(0))) < 0 || (result = readInput(dsp, inputs.itemAt(1))) < 0 ||
        (result = readOutput(dsp, outputs.itemAt(0))) < 0 ||
        (result = readOutput(dsp, outputs.itemAt(1))) < 0 ||
        (result = readSplit(dsp, kxblob::get(section, 19))) < 0 ||
        (result = readJoin(dsp, kxblob::get(section, 20))) < 0) {
        return result;
    }

    const KxVariant& zones = kxblob::get(section, 16);
    // One counter runs through all zones of the DSP, so block numbers follow reading order, not
    // signal order. With code 1, three blocks in zone 1 and two in zone 2, zone 1 takes block0 to
    // block2, zone 2 takes block3 and block4, and zone 0 starts at block5.
    std::int32_t counter = 0;
    readZone(dsp, 1, kxblob::get(zones, kZoneKeys[1]), counter);
    if (code != 0) {
        readZone(dsp, 2, kxblob::get(zones, kZoneKeys[2]), counter);
    }
    // Code 1 reads all four zones, code 2 leaves out zone 3, code 3 leaves out zone 0, and code 0
    // reads zone 1 alone.
    if (code == 1 || code == 2) {
        readZone(dsp, 0, kxblob::get(zones, kZoneKeys[0]), counter);
    }
    if (code == 1 || code == 3) {
        readZone(dsp, 3, kxblob::get(zones, kZoneKeys[3]), counter);
    }
    return 0;
}

// Returns 0 in every case: an unusable zone or block is passed over, not reported. blockCounter is
// the number of the next free block group and goes up only when a block has been placed, so
// skipped elements leave no gaps in the numbering.
KxErr KxOrvexBlobCodec::readZone(std::int32_t dsp, std::uint32_t zone, const KxVariant& blocks,
                                 std::int32_t& blockCounter) {
    const KxVariant::Array* elements = blocks.arrayValue();
    if (!validDsp(dsp) || zone >= KxOrvexZoneCount || !kxblob::isArray(blocks) || elements == nullptr) {
        return 0;
    }
    for (int i = 0; i < elements->count(); ++i) {
        // The preset has sixteen block groups; a device listing more names no group for them.
        if (blockCounter < 0 || blockCounter >= KxOrvexPreset::kBlockGroupCount) {
            break;
        }
        const KxVariant& element = elements->at(i);
        if (element.isNull()) {
            continue;
        }
        std::uint32_t index = 0;
        // The index counts from the start of the zone and later selects an entry of m_blockSlots,
        // hence the limit of KxOrvexZonePositions - 1. The test comes before readBlock, so an
        // element without a usable index creates no group.
        if (!kxblob::number(kxblob::get(kxblob::get(element, 21), 25), KxOrvexZonePositions - 1, index)) {
            continue;
        }
        const KxString key = blockKey(blockCounter);
        if (readBlock(dsp, key, element) < 0) {
            // The next block takes this number; a half-made group would stand in no place.
            m_preset.KxEdLibPresetV5::removeGroup(dsp, key, false);
            continue;
        }
        // The preset stores positions along a whole path, and zones 0, 1 and 3 lie end to end on
        // path 0. With sizes 2 and 4 for zones 0 and 1, index 1 becomes position 3 in zone 1 and
        // position 7 in zone 3. In zone 2 it stays 1, but on path 1.
        std::uint32_t position = index;
        if (zone == 1) {
            position += m_preset.m_zoneSizes[dsp][0];
        } else if (zone == 3) {
            position += m_preset.m_zoneSizes[dsp][0] + m_preset.m_zoneSizes[dsp][1];
        }
        m_preset.setParamValue(dsp, key, "@path", std::uint32_t(zone == 2 ? 1 : 0), true);
        m_preset.setParamValue(dsp, key, "@position", position, true);
        // This remembers which block number sits at the zone address. Snapshot entries name blocks
        // by DSP, zone and index, and readSnapshotSection needs this table to turn them back into
        // block numbers.
        m_preset.m_blockSlots[dsp][zone][index] = blockCounter;
        ++blockCounter;
    }
    return 0;
}

// Builds one block group, and for a cab block a second group beside it. A negative result tells
// readZone to remove the block group and reuse its number, so it is returned when the model or the
// cab has no symbol.
KxErr KxOrvexBlobCodec::readBlock(std::int32_t dsp, const KxString& groupKey, const KxVariant& record) {
    if (!kxblob::isMap(record) || !hasSymbols(m_context)) {
        return 0;
    }
    const KxVariant& modelRef = kxblob::get(record, 22);
    const std::uint32_t code = kxblob::get(modelRef, 5).toUInt32();
    // Codes outside 1 to 22 are turned away before they reach the lookup that maps a device code
    // to a block type.
    if (code < 1 || code > 22) {
        return 0;
    }
    const std::uint32_t modelIndex = kxblob::get(modelRef, 26).toUInt32();
    const char* symbol = modelSymbolAt(m_context, modelIndex);
    if (symbol == nullptr) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    KxString model(symbol);
    // The symbol names a mono or stereo variant, while the preset keeps the plain model name and a
    // separate @stereo flag, so the suffix must come off before the group is initialised. The
    // parameter list is still read with modelIndex, which refers to the variant the record named.
    const bool stereo = KxOrvexStripChannelSuffix(model);
    m_preset.initGroupWithModel(dsp, groupKey, model);
    const auto type = std::uint32_t(KxOrvexBlockTypeForDeviceCode(int(code)));
    m_preset.setParamValue(dsp, groupKey, "@type", type, true);
    readParamList(dsp, groupKey, std::int32_t(modelIndex), kxblob::get(kxblob::get(record, 6), 0));
    readExtraParamList(dsp, std::int32_t(type), groupKey, kxblob::get(kxblob::get(record, 7), 0));
    m_preset.setValidatedParamValue(dsp, groupKey, "@enabled", kxblob::get(record, 30).toBool(), true);

    if (code == kFirstCabCode || code == kSecondCabCode) {
        const std::uint32_t cabIndex = kxblob::get(modelRef, 27).toUInt32();
        const char* cabSymbol = modelSymbolAt(m_context, cabIndex);
        if (cabSymbol == nullptr) {
            return KxERR_MSGPACK_BAD_MODEL;
        }
        // The first cab takes cab0, and once that group is populated the next one takes cab1. The
        // cab's own parameters are in entry 1 of the maps under keys 6 and 7, while entry 0
        // belongs to the block itself.
        const KxString cab = m_preset.isGroupPopulated(dsp, "cab0") ? "cab1" : "cab0";
        m_preset.initGroupWithModel(dsp, cab, cabSymbol);
        readParamList(dsp, cab, std::int32_t(cabIndex), kxblob::get(kxblob::get(record, 6), 1));
        readExtraParamList(dsp, 2, cab, kxblob::get(kxblob::get(record, 7), 1));
        // This is the link from the block to its cab group. writeBlock follows it to find the cab
        // model and parameters again.
        m_preset.setParamValue(dsp, groupKey, "@cab", cab, true);
    }
    KxVariant hasStereo;
    // The flag is set only if initialising the group already gave it an @stereo parameter, so
    // models without one do not gain it here.
    if (m_preset.getParamValue(dsp, groupKey, "@stereo", hasStereo)) {
        m_preset.setValidatedParamValue(dsp, groupKey, "@stereo", stereo, true);
    }
    return 0;
}

KxErr KxOrvexBlobCodec::readInput(std::int32_t dsp, const KxVariant& record) {
    if (!kxblob::isMap(record) || !hasSymbols(m_context)) {
        return 0;
    }
    // Any value other than 1 selects input A, which keeps the index within the two-entry tables.
    const int which = kxblob::get(record, 3).toUInt32() == 1 ? 1 : 0;
    const KxString key = kInputKeys[which];
    m_preset.initGroupWithModel(dsp, key, kInputModels[which]);
    m_preset.setValidatedParamValue(dsp, key, "@input", kxblob::get(record, 9).toInt32(), true);
    // The record holds no model index, so it is looked up by the fixed model name. If the symbol
    // table lacks that name, the route is kept, the parameters are skipped and the result is still
    // success.
    const std::int32_t modelIndex = m_context->symbols->modelIndex(kInputModels[which]);
    if (modelIndex != -1) {
        readParamList(dsp, key, modelIndex, kxblob::get(kxblob::get(record, 6), 0));
    }
    return 0;
}

KxErr KxOrvexBlobCodec::readOutput(std::int32_t dsp, const KxVariant& record) {
    if (!kxblob::isMap(record) || !hasSymbols(m_context)) {
        return 0;
    }
    const std::int32_t modelIndex = m_context->symbols->modelIndex(kOutputModel);
    // Unlike readInput, a missing output symbol is an error here, and it is returned before the
    // group is changed.
    if (modelIndex == -1) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    const KxString key = kOutputKeys[kxblob::get(record, 3).toUInt32() == 1 ? 1 : 0];
    m_preset.initGroupWithModel(dsp, key, kOutputModel);
    m_preset.setValidatedParamValue(dsp, key, "@output", kxblob::get(record, 10).toInt32(), true);
    readParamList(dsp, key, modelIndex, kxblob::get(kxblob::get(record, 6), 0));
    return 0;
}

KxErr KxOrvexBlobCodec::readSplit(std::int32_t dsp, const KxVariant& record) {
    // The split sits where zone 0 ends, so its position is the size of that zone. The join sits
    // where zone 1 ends: with sizes 2 and 4 the split is at 2 and the join at 6.
    return validDsp(dsp) ? readFlowPoint(dsp, "split", m_preset.m_zoneSizes[dsp][0], record) : 0;
}

KxErr KxOrvexBlobCodec::readJoin(std::int32_t dsp, const KxVariant& record) {
    return validDsp(dsp) ? readFlowPoint(dsp, "join",
                                         m_preset.m_zoneSizes[dsp][0] + m_preset.m_zoneSizes[dsp][1], record)
                         : 0;
}

KxErr KxOrvexBlobCodec::readFlowPoint(std::int32_t dsp, const char* key, std::uint32_t position,
                                      const KxVariant& record) {
    if (!kxblob::isMap(record) || !hasSymbols(m_context)) {
        return 0;
    }
    const std::uint32_t modelIndex = kxblob::get(record, 0).toUInt32();
    const char* symbol = modelSymbolAt(m_context, modelIndex);
    if (symbol == nullptr) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    m_preset.initGroupWithModel(dsp, key, symbol);
    // Key 38 holds the inverse of @enabled, and writeFlowPoint negates it again on the way out. A
    // record that is present replaces the value readDspSection took from the topology.
    m_preset.setParamValue(dsp, key, "@enabled", !kxblob::get(record, 38).toBool(), true);
    m_preset.setParamValue(dsp, key, "@position", position, true);
    readParamList(dsp, key, std::int32_t(modelIndex), kxblob::get(kxblob::get(record, 6), 0));
    return 0;
}

// In the put calls the first number is the entry's place in the map and the second is the key that
// the reading methods look up. The two are independent: key 33 is written at place 8, ahead of key
// 32 at place 9.
KxErr KxOrvexBlobCodec::writeDspSection(std::int32_t dsp, KxVariant& section) {
    section = KxVariant();
    section.setToDictionary();
    if (!validDsp(dsp)) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    if (!hasSymbols(m_context)) {
        return KxERR_MSGPACK_NO_SYMBOL_TABLE;
    }
    // 0xFFFF means that no effect loop model was found. The range test below leaves that value out
    // for real indices, so the two cannot be confused. The search ends at the first effect loop
    // block, even if its model has no usable index.
    std::uint16_t loopModel = 0xFFFF;
    for (int number = 0; number < KxOrvexPreset::kBlockGroupCount; ++number) {
        KxVariant type;
        if (!m_preset.getParamValue(dsp, blockKey(number), "@type", type) ||
            type.toUInt32() != kEffectLoopType) {
            continue;
        }
        KxVariant modelValue;
        KxVariant stereo;
        m_preset.getParamValue(dsp, blockKey(number), "@model", modelValue);
        m_preset.getParamValue(dsp, blockKey(number), "@stereo", stereo);
        KxString name = modelValue.stringValue();
        // The symbol table lists channel variants, so the suffix removed by readBlock is put back
        // from the definition and the @stereo flag. Without a definition the plain name is looked
        // up.
        if (const KxEdLibModelDefs::ModelDef* model = modelDefinition(name)) {
            name = KxOrvexModelWithChannelSuffix(name, model->value("mono").toBool(),
                                                 model->value("stereo").toBool(), stereo.toBool());
        }
        const std::int32_t index = m_context->symbols->modelIndex(name);
        if (index >= 0 && index < 0xFFFF) {
            loopModel = std::uint16_t(index);
        }
        break;
    }
    kxblob::put(section, 0, 34, loopModel);

    KxVariant topologyName;
    m_preset.getParamValue(-1, "global", topologyParam(dsp), topologyName);
    const KxOrvexTopology* topology = KxOrvexTopologyByName(topologyName.stringValue());
    if (topology == nullptr) {
        return KxERR_MSGPACK_BAD_TOPOLOGY;
    }
    // writeZones takes the topology from m_topologies and not from an argument, so it has to be
    // stored before that call.
    m_preset.m_topologies[dsp] = topology->code;
    kxblob::put(section, 1, 15, std::uint16_t(topology->code));

    KxVariant split;
    KxVariant join;
    m_preset.getParamValue(dsp, "split", "@position", split);
    m_preset.getParamValue(dsp, "join", "@position", join);
    std::uint32_t sizes[KxOrvexZoneCount];
    // This reverses readSplit and readJoin: the sizes are worked out from the two positions and
    // the topology. They go into m_zoneSizes before writeZones, because writeZoneBlocks uses them
    // as its loop limits.
    const KxErr sized = KxOrvexZoneSizes(topology->code, split.toUInt32(), join.toUInt32(), sizes);
    if (sized < 0) {
        return sized;
    }
    for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
        m_preset.m_zoneSizes[dsp][zone] = sizes[zone];
    }

    writeZones(dsp, kxblob::put(section, 2, 16, KxVariant()));
    KxVariant& inputs = kxblob::put(section, 3, 17, KxVariant());
    KxVariant& outputs = kxblob::put(section, 4, 18, KxVariant());
    inputs.setToArray();
    outputs.setToArray();
    for (std::uint32_t which = 0; which < 2; ++which) {
        // One variant serves both calls. writeEndpoint begins by replacing it with an empty map,
        // so no field of the input record carries over into the output record.
        KxVariant record;
        writeInput(dsp, which, record);
        inputs.arrayValue()->append(record);
        writeOutput(dsp, which, record);
        outputs.arrayValue()->append(record);
    }
    // The split and join entries are written for every topology. Whether the topology uses them is
    // passed along and ends up under key 30.
    writeSplit(dsp, topology->hasSplit, kxblob::put(section, 5, 19, KxVariant()));
    writeJoin(dsp, topology->hasJoin, kxblob::put(section, 6, 20, KxVariant()));
    kxblob::put(section, 7, 31, sizes[0]);
    kxblob::put(section, 8, 33, sizes[3]);
    kxblob::put(section, 9, 32, sizes[1]);
    return 0;
}

KxErr KxOrvexBlobCodec::writeZones(std::int32_t dsp, KxVariant& zoneMap) {
    zoneMap = KxVariant();
    zoneMap.setToDictionary();
    if (!validDsp(dsp)) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    // The slots are rebuilt from the current @path and @position values. Without clearing them
    // first, a block that was moved or removed would still be found at its old address.
    for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
        for (std::uint32_t index = 0; index < KxOrvexZonePositions; ++index) {
            m_preset.m_blockSlots[dsp][zone][index] = -1;
        }
    }
    for (int number = 0; number < KxOrvexPreset::kBlockGroupCount; ++number) {
        KxVariant path;
        KxVariant position;
        std::uint32_t zone = 0;
        std::uint32_t index = 0;
        // The order of the conditions matters: zoneForPosition fills zone and index, and the
        // bounds on them are tested afterwards. Blocks without a path or position get no slot. If
        // two blocks claim the same address, the higher number replaces the lower.
        if (m_preset.getParamValue(dsp, blockKey(number), "@path", path) &&
            m_preset.getParamValue(dsp, blockKey(number), "@position", position) &&
            m_preset.zoneForPosition(dsp, path.toUInt32(), position.toUInt32(), zone, index) &&
            zone < KxOrvexZoneCount && index < KxOrvexZonePositions) {
            m_preset.m_blockSlots[dsp][zone][index] = number;
        }
    }
    const KxOrvexTopology* topology = KxOrvexTopologyByCode(m_preset.m_topologies[dsp]);
    if (topology == nullptr) {
        return KxERR_MSGPACK_BAD_TOPOLOGY;
    }
    for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
        KxVariant& entry = kxblob::put(zoneMap, int(zone), kZoneKeys[zone], KxVariant());
        // Bit n of the mask stands for zone n, so a mask of 6 selects zones 1 and 2. A zone that
        // is not selected keeps its key with a null value, so the map has four entries after a
        // successful run.
        if ((topology->zones & (1u << zone)) != 0) {
            entry.setToArray();
            const KxErr result = writeZoneBlocks(dsp, zone, entry);
            if (result < 0) {
                return result;
            }
        }
    }
    return 0;
}

KxErr KxOrvexBlobCodec::writeZoneBlocks(std::int32_t dsp, std::uint32_t zone, KxVariant& blocks) {
    if (!kxblob::isArray(blocks) || !validDsp(dsp) || zone >= KxOrvexZoneCount) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    const std::uint32_t size = std::min(m_preset.m_zoneSizes[dsp][zone], KxOrvexZonePositions);
    // The first pass writes effect loop blocks and the second the rest, so loops lead the array
    // wherever they sit in the zone. No position is lost by this, because each record carries its
    // own index under key 25.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t index = 0; index < size; ++index) {
            const std::int32_t slot = m_preset.m_blockSlots[dsp][zone][index];
            if (slot < 0) {
                continue;
            }
            KxVariant type;
            m_preset.getParamValue(dsp, blockKey(slot), "@type", type);
            if ((type.toUInt32() == kEffectLoopType) != (pass == 0)) {
                continue;
            }
            KxVariant record;
            const KxErr result = writeBlock(dsp, zone, index, blockKey(slot), record);
            if (result < 0) {
                // A failing effect loop ends only the first pass and the other blocks are still
                // written. A failure in the second pass ends the zone with an error.
                if (pass == 0) {
                    break;
                }
                return result;
            }
            // writeBlock reports an unpopulated group as success with an empty map, and such a
            // record is left out.
            if (record.count() > 0) {
                blocks.arrayValue()->append(record);
            }
        }
    }
    return 0;
}

// The fields are added once the block and cab models are resolved, so those failures leave an
// empty map. A later failure while writing parameters leaves a partly filled one, which
// writeZoneBlocks does not append.
KxErr KxOrvexBlobCodec::writeBlock(std::int32_t dsp, std::uint32_t zone, std::uint32_t zoneIndex,
                                   const KxString& groupKey, KxVariant& record) {
    record = KxVariant();
    record.setToDictionary();
    if (!m_preset.isGroupPopulated(dsp, groupKey)) {
        return 0;
    }
    if (!hasSymbols(m_context)) {
        return KxERR_MSGPACK_NO_SYMBOL_TABLE;
    }
    KxVariant enabled;
    KxVariant type;
    KxVariant modelValue;
    KxVariant stereo;
    m_preset.getParamValue(dsp, groupKey, "@enabled", enabled);
    m_preset.getParamValue(dsp, groupKey, "@type", type);
    m_preset.getParamValue(dsp, groupKey, "@model", modelValue);
    m_preset.getParamValue(dsp, groupKey, "@stereo", stereo);
    const KxString modelName = modelValue.stringValue();
    const int code = KxOrvexDeviceBlockCode(int(type.toUInt32()), modelName, stereo.toBool());
    const KxEdLibModelDefs::ModelDef* model = modelDefinition(modelName);
    if (model == nullptr) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    const std::int32_t modelIndex = m_context->symbols->modelIndex(KxOrvexModelWithChannelSuffix(
        modelName, model->value("mono").toBool(), model->value("stereo").toBool(), stereo.toBool()));
    if (modelIndex == -1) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    KxString cab;
    const KxEdLibModelDefs::ModelDef* cabModel = nullptr;
    std::int32_t cabIndex = -1;
    KxVariant cabValue;
    // A cab is looked up only for codes 16 and 18 with an @cab link. A cab model without a
    // definition is an error, but one without a symbol index is not: cabIndex stays -1, key 27
    // gets kNoCab and the cab parameters are left out.
    if ((code == kFirstCabCode || code == kSecondCabCode) &&
        m_preset.getParamValue(dsp, groupKey, "@cab", cabValue)) {
        cab = cabValue.stringValue();
        KxVariant cabModelName;
        m_preset.getParamValue(dsp, cab, "@model", cabModelName);
        cabModel = modelDefinition(cabModelName.stringValue());
        if (cabModel == nullptr) {
            return KxERR_MSGPACK_BAD_MODEL;
        }
        cabIndex = m_context->symbols->modelIndex(cabModelName.stringValue());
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
        writeParamList(dsp, groupKey, model, modelIndex, 0, kxblob::put(params, 0, 0, KxVariant()));
    if (result >= 0) {
        result =
            writeExtraParamList(dsp, groupKey, model, blockType, 0, kxblob::put(extras, 0, 0, KxVariant()));
    }
    // Entry 1 of the extras is present even without a cab, with a null value. Entry 1 of the
    // parameters is added only when there is a cab index.
    KxVariant& cabExtras = kxblob::put(extras, 0, 1, KxVariant());
    if (result >= 0 && cabIndex != -1) {
        result = writeParamList(dsp, cab, cabModel, cabIndex, 1, kxblob::put(params, 0, 1, KxVariant()));
        if (result >= 0) {
            result = writeExtraParamList(dsp, cab, cabModel, 2, 1, cabExtras);
        }
    }
    return result;
}

// An input or output record: its DSP, which of the two it is, its route and its parameters.
KxErr KxOrvexBlobCodec::writeEndpoint(std::int32_t dsp, std::uint32_t which, bool input, KxVariant& record) {
    record = KxVariant();
    record.setToDictionary();
    const KxString key = (input ? kInputKeys : kOutputKeys)[which != 0 ? 1 : 0];
    KxVariant modelValue;
    m_preset.getParamValue(dsp, key, "@model", modelValue);
    const KxEdLibModelDefs::ModelDef* model = modelDefinition(modelValue.stringValue());
    // A missing symbol table is folded into index -1, so the single test below covers it together
    // with an unknown model.
    const std::int32_t modelIndex =
        hasSymbols(m_context) ? m_context->symbols->modelIndex(modelValue.stringValue()) : -1;
    if (model == nullptr || modelIndex == -1) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    KxVariant route;
    m_preset.getParamValue(dsp, key, input ? "@input" : "@output", route);
    kxblob::put(record, 0, 23, dsp);
    kxblob::put(record, 1, 3, std::uint32_t(which != 0 ? 1 : 0));
    kxblob::put(record, 2, input ? 9 : 10, route.toInt32());
    KxVariant& params = kxblob::put(record, 3, 6, KxVariant());
    params.setToDictionary();
    return writeParamList(dsp, key, model, modelIndex, 0, kxblob::put(params, 0, 0, KxVariant()));
}

KxErr KxOrvexBlobCodec::writeInput(std::int32_t dsp, std::uint32_t which, KxVariant& record) {
    return writeEndpoint(dsp, which, true, record);
}

KxErr KxOrvexBlobCodec::writeOutput(std::int32_t dsp, std::uint32_t which, KxVariant& record) {
    return writeEndpoint(dsp, which, false, record);
}

// The position is not part of the record, since the reader recovers it from the zone sizes. The
// result of the parameter list is held back until the last two flags are in place, so a failure
// there still leaves a record with all four keys.
KxErr KxOrvexBlobCodec::writeFlowPoint(std::int32_t dsp, const char* key, bool used, KxVariant& record) {
    record = KxVariant();
    record.setToDictionary();
    KxVariant enabled;
    KxVariant modelValue;
    m_preset.getParamValue(dsp, key, "@enabled", enabled);
    m_preset.getParamValue(dsp, key, "@model", modelValue);
    const KxEdLibModelDefs::ModelDef* model = modelDefinition(modelValue.stringValue());
    const std::int32_t modelIndex =
        hasSymbols(m_context) ? m_context->symbols->modelIndex(modelValue.stringValue()) : -1;
    if (model == nullptr || modelIndex == -1) {
        return KxERR_MSGPACK_BAD_MODEL;
    }
    kxblob::put(record, 0, 0, std::uint32_t(modelIndex));
    KxVariant& params = kxblob::put(record, 1, 6, KxVariant());
    params.setToDictionary();
    const KxErr result =
        writeParamList(dsp, key, model, modelIndex, 0, kxblob::put(params, 0, 0, KxVariant()));
    kxblob::put(record, 2, 30, used);
    kxblob::put(record, 3, 38, !enabled.toBool());
    return result;
}

KxErr KxOrvexBlobCodec::writeSplit(std::int32_t dsp, bool used, KxVariant& record) {
    return writeFlowPoint(dsp, "split", used, record);
}

KxErr KxOrvexBlobCodec::writeJoin(std::int32_t dsp, bool used, KxVariant& record) {
    return writeFlowPoint(dsp, "join", used, record);
}

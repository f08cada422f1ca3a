// The edit buffer of SimUnitServices: the preset taken apart into the unit's slots and written
// back from them before every export.

#include "sim/floorunit/SimUnitServices.h"

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "edlib/presets/KxOrvexTopology.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "foundation/KxBuffer.h"
#include "platform/win32/WinDebug.h"
#include "sim/floorunit/SimUnitStateFolder.h"
#include "sim/floorunit/internal/SimLocked.h"

#include <cstdio>

namespace {

// As a block's cabModel this means that it has no cab. It has to be tested before any symbol
// lookup, because the casts to a signed index would turn it into -1.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
// The controller whose assignments carry a MIDI CC number.
constexpr std::uint32_t kMidiController = 18;
// Footswitch f has the command slot f + 6.
constexpr int kFirstSwitchSlot = 6;
const char* const kInputKeys[] = {"inputA", "inputB"};
const char* const kOutputKeys[] = {"outputA", "outputB"};
const char* const kFlowKeys[] = {"split", "join"};

KxString blockKey(int number) {
    char key[16];
    std::snprintf(key, sizeof key, "block%d", number);
    return KxString(key);
}

// The DSP of an input (0-3), output (4-7), split (8, 9) or join (10, 11).
std::uint32_t blockDsp(int id) {
    // Inputs and outputs come in pairs per DSP, splits and joins singly: id 6 gives 6 % 4 / 2 = 1,
    // id 5 gives 0, id 9 gives 1 and id 10 gives 0.
    return id < 8 ? std::uint32_t(id % 4 / 2) : std::uint32_t(id % 2);
}

KxString dspKey(std::uint32_t dsp) {
    return dsp == 0 ? KxString("dsp0") : KxString("dsp1");
}

KxString snapshotKey(int number) {
    char key[16];
    std::snprintf(key, sizeof key, "snapshot%d", number);
    return KxString(key);
}

const char* topologyParam(std::uint32_t dsp) {
    return dsp == 0 ? "@topology0" : "@topology1";
}

// Turns a decoded value into what the preset stores. Integers end up in 32 bits: an unsigned value
// up to 0x7FFFFFFF becomes a signed variant, a larger one an unsigned variant, so 0x80000000 does
// not turn negative. Nil, raw values, arrays and maps give an empty variant.
KxVariant variantOf(const SimMsgValue& value) {
    switch (value.type) {
    case SimMsgValue::Type::Float:
        return KxVariant(value.f);
    case SimMsgValue::Type::Bool:
        return KxVariant(value.boolean);
    case SimMsgValue::Type::Signed:
        return KxVariant(static_cast<std::int32_t>(value.i));
    case SimMsgValue::Type::Unsigned:
        return value.u <= 0x7FFFFFFF ? KxVariant(static_cast<std::int32_t>(value.u))
                                     : KxVariant(static_cast<std::uint32_t>(value.u));
    default:
        return KxVariant();
    }
}

// The way back from variantOf, with the sign choosing the type: -3 becomes Signed, 3 goes through
// SimUnitState::number as unsigned. A variant that is no float, bool or integer, such as a model
// name, returns false and leaves out as nil, which is how takeParams passes over text properties.
bool valueOf(const KxVariant& value, SimMsgValue& out) {
    out = SimMsgValue();
    if (value.type() == KxVariant::TypeFloat) {
        out = SimUnitState::number(value.toFloat());
    } else if (value.type() == KxVariant::TypeBool) {
        out.type = SimMsgValue::Type::Bool;
        out.boolean = value.toBool();
    } else if (value.isInteger() && value.toInt64() < 0) {
        out.type = SimMsgValue::Type::Signed;
        out.i = value.toInt64();
    } else if (value.isInteger()) {
        out = SimUnitState::number(std::uint64_t(value.toUInt32()));
    } else {
        return false;
    }
    return true;
}

// The device's name of a block's model: with its channel suffix when the definitions give one.
KxString deviceModelName(const KxString& model, bool stereo) {
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    const KxEdLibModelDefs::ModelDef* definition =
        definitions != nullptr ? definitions->modelDef(model) : nullptr;
    // Without definitions, or for a model they do not list, the name goes on unchanged and the
    // symbol table decides whether it is known.
    if (definition == nullptr) {
        return model;
    }
    return KxOrvexModelWithChannelSuffix(model, definition->value("mono").toBool(),
                                         definition->value("stereo").toBool(), stereo);
}

} // namespace

// Translates a slot id into the DSP and group name under which the preset keeps that slot, plus
// the group of its cab if it has one. Id 11, for example, is kind 2 and gives dsp 1 and "join". On
// false, cab has been emptied but dsp and key are untouched, so callers must test the result
// before they use them.
bool SimUnitServices::groupOf(int id, std::int32_t& dsp, KxString& key, KxString& cab) const {
    cab = KxString();
    if (id < 0 || id >= kBlockIds || !m_blocks[id].present) {
        return false;
    }
    if (id < SimBlockAddress::kFirstBlockId) {
        const int kind = id / 4;
        dsp = std::int32_t(blockDsp(id));
        key = kind == 0 ? kInputKeys[id % 2] : kind == 1 ? kOutputKeys[id % 2] : kFlowKeys[(id - 8) / 2];
        return true;
    }
    // A block placed since the last compose() has no group number yet and so no place in the
    // preset. compose() gives it one; until then every lookup that goes through here fails for it.
    if (m_blocks[id].group < 0) {
        return false;
    }
    dsp = (id - SimBlockAddress::kFirstBlockId) / 16;
    key = blockKey(m_blocks[id].group);
    KxVariant stored;
    if (m_editBuffer->getParamValue(dsp, key, "@cab", stored)) {
        cab = stored.stringValue();
    }
    return true;
}

// Finds the preset's name for a parameter that the unit addresses by number; slot 0 is the block
// itself, slot 1 its cab. Null means that the parameter cannot be written to the preset, and
// callers skip it. The range test on id stands before the cab test because that one already reads
// m_blocks.
const char* SimUnitServices::paramName(int id, const Param& param) const {
    const OrvexSymbolTable* symbols = m_options.context.symbols;
    if (symbols == nullptr || id < 0 || id >= kBlockIds || param.slot > 1 ||
        (param.slot == 1 && (id < SimBlockAddress::kFirstBlockId || m_blocks[id].cabModel == kNone))) {
        return nullptr;
    }
    const Block& block = m_blocks[id];
    std::int32_t model = std::int32_t(param.slot == 0 ? block.model : block.cabModel);
    // Type 2 goes with cab properties and has to agree with the kind takeParams passes for a cab,
    // otherwise an id read from one name would be written back under another.
    int type = param.slot == 0 ? KxOrvexBlockTypeForDeviceCode(int(block.blockCode)) : 2;
    if (id < SimBlockAddress::kFirstBlockId) {
        // Inputs, outputs, the split and the join name their model in their group.
        std::int32_t dsp = 0;
        KxString key, cab;
        KxVariant name;
        if (!groupOf(id, dsp, key, cab) || !m_editBuffer->getParamValue(dsp, key, "@model", name)) {
            return nullptr;
        }
        // The model is looked up from the group and not from block.model, since for inputs and
        // outputs that field holds the @input or @output number. Type -1 likewise matches what
        // takeParams passes for these slots.
        model = symbols->modelIndex(name.stringValue());
        type = -1;
    }
    const char* name = param.byModel ? symbols->paramSymbol(model, std::int32_t(param.index))
                                     : KxOrvexBlockExtraParamName(int(param.index), type);
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

// Takes the lock and leaves the work to blockAt, which takes none itself and so suits code that
// already holds it.
int SimUnitServices::blockIdAt(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index) {
    SimLocked lock(&m_lock);
    return blockAt(dsp, segment, index);
}

SimBlockAddress::Flow SimUnitServices::flow(std::uint32_t dsp) {
    SimLocked lock(&m_lock);
    return dsp < 2 ? m_flows[dsp] : SimBlockAddress::Flow();
}

// An address of segment and index has a meaning only together with the DSP's current flow, so the
// result should not be kept across a change of topology, split or join. Returns -1 when the DSP is
// above 1, which is tested before m_flows is indexed, or when the flow has no such place.
int SimUnitServices::blockAt(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index) const {
    std::uint32_t path = 0;
    std::uint32_t position = 0;
    if (dsp > 1 || !SimBlockAddress::toPosition(m_flows[dsp], segment, index, path, position)) {
        return -1;
    }
    return SimBlockAddress::blockId(dsp, path, position);
}

// Looks for a present block on path 1 of the DSP and lets SimBlockAddress adjust the flow to the
// answer. It reads the slots as they are now, so it has to run after a block was added, moved or
// removed. The DSP is not checked here and must be 0 or 1.
void SimUnitServices::followPathB(std::uint32_t dsp) {
    bool used = false;
    for (std::uint32_t position = 0; position < SimBlockAddress::kPositions; ++position) {
        used = used || m_blocks[SimBlockAddress::blockId(dsp, 1, position)].present;
    }
    SimBlockAddress::followPathB(m_flows[dsp], used);
}

// Puts the slots back to an empty unit: default flows, no blocks, assignments, commands or cursor.
// The preset object and m_state are left alone, so on its own this does not empty the preset; a
// following compose() would carry the empty slots into it.
void SimUnitServices::resetEditBuffer() {
    for (int id = 0; id < kBlockIds; ++id) {
        Block block;
        block.present = id < 12;
        // The fixed slots get their kind from their id: 4 for inputs, 5 for outputs, 2 for splits,
        // 3 for joins. The remaining slots start at 0, and takeApart gives them 1 when it finds a
        // block. Id 9, for example, falls under id < 10 and becomes a split.
        block.kind = id < 4 ? 4 : id < 8 ? 5 : id < 10 ? 2 : id < 12 ? 3 : 0;
        m_blocks[id] = block;
    }
    for (SimBlockAddress::Flow& flow : m_flows) {
        flow = SimBlockAddress::Flow();
    }
    for (Footswitch& footswitch : m_footswitches) {
        footswitch = Footswitch();
    }
    m_controllers.clear();
    for (Command& command : m_commands) {
        command = Command();
    }
    m_cursor = SimMsgValue();
}

// Without a symbol table the blob cannot be taken apart, so the slots are merely reset and the
// import counts as done; exportEditBuffer then hands out the stored blob. With one, a blob that
// does not import returns false before takeApart runs, and the slots keep their contents.
bool SimUnitServices::importEditBuffer(const std::vector<std::uint8_t>& blob) {
    if (m_options.context.symbols == nullptr) {
        resetEditBuffer();
        return true;
    }
    if (m_editBuffer->importDevicePreset(&m_options.context, blob.data(),
                                         static_cast<std::uint32_t>(blob.size()), true) < 0) {
        return false;
    }
    takeApart();
    return true;
}

// The slots are authoritative between exports, so compose() has to run before the preset is
// serialised or recent edits would be absent from the blob. If the export fails, the last stored
// blob is returned, and edited() therefore keeps it.
std::vector<std::uint8_t> SimUnitServices::exportEditBuffer() {
    if (m_options.context.symbols == nullptr) {
        return m_state.editBlob;
    }
    compose();
    KxBuffer buffer;
    if (m_editBuffer->exportDevicePreset(&m_options.context, buffer) < 0) {
        OutputDebugStringA("SimUnitServices - the edit buffer does not export; the last blob stays");
        return m_state.editBlob;
    }
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

// The value is kept as it came, with its type and width. A setting that is also a preset global
// goes on to storeGlobal, which marks the preset as modified and saves; any other is saved here
// without touching the modified flag.
void SimUnitServices::storeSetting(std::uint16_t id, const SimMsgValue& value) {
    m_state.settings[id] = value;
    const char* name = KxOrvexGlobalParamName(id);
    if (name == nullptr) {
        save();
        return;
    }
    storeGlobal(name, variantOf(value));
}

// Looks first at what was stored, then at the setting's known default, and falls back to an
// unsigned 0, so a caller gets an answer for an unknown id too.
SimMsgValue SimUnitServices::settingValue(std::uint16_t id) const {
    const auto found = m_state.settings.find(id);
    if (found != m_state.settings.end()) {
        return found->second;
    }
    KxVariant fallback;
    SimMsgValue value;
    const char* name = KxOrvexDeviceSettingName(id);
    if (name != nullptr && KxOrvexDeviceSettingDefault(name, fallback) && valueOf(fallback, value)) {
        return value;
    }
    return SimUnitState::number(std::uint64_t(0));
}

void SimUnitServices::storeGlobal(const char* name, const KxVariant& value) {
    // A global parameter is the preset's, and its current snapshot keeps it.
    m_editBuffer->setParamValue(-1, "global", name, value, true);
    // The snapshot setters below are given no snapshot number, so the preset must name the unit's
    // current snapshot before they are called.
    m_editBuffer->setParamValue(-1, "global", "@current_snapshot", m_state.snapshot, true);
    if (std::strcmp(name, "@tempo") == 0) {
        m_editBuffer->setSnapshotTempo(value.type() == KxVariant::TypeFloat ? value.toFloat() : 0.0f);
    } else {
        m_editBuffer->setSnapshotControllerValue(-1, "global", name, value);
    }
    edited();
}

// Records the state in the preset's snapshot and nowhere else: the block's own enabled flag, the
// blob and the saved state are left to the caller. A slot that groupOf cannot resolve, such as a
// block still without a group, is ignored.
void SimUnitServices::switchInSnapshot(int id, bool enabled) {
    std::int32_t dsp = 0;
    KxString key;
    KxString cab;
    if (!groupOf(id, dsp, key, cab)) {
        return;
    }
    // The current snapshot keeps the block's state, as the unit's snapshots do.
    m_editBuffer->setParamValue(-1, "global", "@current_snapshot", m_state.snapshot, true);
    m_editBuffer->setSnapshotBlockEnabled(dsp, key, enabled);
}

void SimUnitServices::switchAssignmentInSnapshot(std::uint32_t footswitch, const FootswitchEntry& entry) {
    m_editBuffer->setParamValue(-1, "global", "@current_snapshot", m_state.snapshot, true);
    // Type 3 is an assignment to the footswitch's command slot, which has a snapshot entry of its
    // own and no parameter path. Footswitch 2 uses slot 8.
    if (entry.type == 3) {
        if (const char* slot = KxOrvexCommandSlotName(footswitch + 6)) {
            m_editBuffer->setSnapshotCommandEnabled(slot, entry.enabled);
        }
        return;
    }
    // The entry is turned into the same key that m_controllers uses, with type 4 marking a global
    // parameter, so that controllerPath yields the very path under which compose() stores the
    // assignment.
    KxString path;
    if (!controllerPath(
            ControllerKey{entry.type == 4, entry.blockId, entry.cabFlag, entry.byModel, entry.paramIndex},
            path)) {
        return;
    }
    int dsp = -1;
    KxString group;
    KxString param;
    KxString rest;
    // Takes the path apart again for the setter: "dsp1.block3.X" gives 1, "block3" and "X", while
    // a path that starts with "global" gives a negative DSP.
    KxOrvexSplitParamPath(path, dsp, group, param, rest);
    m_editBuffer->setSnapshotControllerEnabled(dsp, group, param, entry.enabled);
}

void SimUnitServices::storeParamInSnapshot(int id, const Param& param) {
    // Setting 73 stored as an unsigned 1 keeps parameter edits out of the snapshot. When it is
    // absent or has another value they go in.
    const auto off = m_state.settings.find(73);
    if (off != m_state.settings.end() && off->second.u == 1) {
        return;
    }
    KxString path;
    if (!controllerPath(ControllerKey{false, std::uint32_t(id), param.slot, param.byModel, param.index},
                        path)) {
        return;
    }
    int dsp = -1;
    KxString group;
    KxString name;
    KxString rest;
    KxOrvexSplitParamPath(path, dsp, group, name, rest);
    m_editBuffer->setParamValue(-1, "global", "@current_snapshot", m_state.snapshot, true);
    m_editBuffer->setSnapshotControllerValue(dsp, group, name, variantOf(param.value));
}

// To be called after a change to the slots or the preset. The blob has to be renewed before
// save(), otherwise the saved state would hold the new settings beside the old preset.
void SimUnitServices::edited() {
    m_state.modified = true;
    m_state.editBlob = exportEditBuffer();
    save();
}

// Rebuilds the slot's parameter list from the preset. The old list is cleared first, so it ends up
// empty when the slot has no group, the group has no model or there are no symbols. Block and cab
// values share the one list and are told apart by their slot number.
void SimUnitServices::takeParams(int id) {
    Block& block = m_blocks[id];
    block.params.clear();
    const OrvexSymbolTable* symbols = m_options.context.symbols;
    std::int32_t dsp = 0;
    KxString key, cab;
    KxVariant model;
    if (symbols == nullptr || !groupOf(id, dsp, key, cab) ||
        !m_editBuffer->getParamValue(dsp, key, "@model", model)) {
        return;
    }
    const KxOrvexPreset& preset = *m_editBuffer;
    // Model parameters by their place in the model's list, block properties ("@mic", "@trails")
    // by their id; cab values under cab flag 1.
    const auto take = [&](const KxString& group, std::uint32_t slot, std::int32_t index, int kind) {
        KxArray<KxVariant> names;
        preset.getParamNames(dsp, group, names, false);
        for (int at = 0; at < names.count(); ++at) {
            const KxString name = names.at(at).toString();
            KxVariant stored;
            Param param;
            param.slot = slot;
            // Text values such as the model name do not convert and are passed over; they have
            // fields of their own in the slots.
            if (!preset.getParamValue(dsp, group, name, stored) || !valueOf(stored, param.value)) {
                continue;
            }
            // The @ decides which numbering applies, and byModel records the choice. Both are
            // needed later: property 3 and model parameter 3 are different parameters, and
            // paramName can find the name again only from the pair.
            const bool extra = name.c_str()[0] == '@';
            const std::int32_t number =
                extra ? KxOrvexBlockExtraParamId(name, kind) : symbols->paramIndex(index, name);
            if (number < 0) {
                continue;
            }
            param.index = std::uint32_t(number);
            param.byModel = !extra;
            block.params.push_back(param);
        }
    };
    if (id < SimBlockAddress::kFirstBlockId) {
        take(key, 0, symbols->modelIndex(model.stringValue()), -1);
        return;
    }
    take(key, 0, std::int32_t(block.model), KxOrvexBlockTypeForDeviceCode(int(block.blockCode)));
    // Both halves are required: the group to read the values from and the model index to number
    // them by.
    if (!cab.isEmpty() && block.cabModel != kNone) {
        take(cab, 1, std::int32_t(block.cabModel), 2);
    }
}

// compose() has to come first: it gives the new block a group and fills that with the model's
// defaults, which takeParams then reads into the slot. compose() also writes whatever parameters
// the slot still holds, so those of a former model must be cleared before this is called, or they
// would land on the new model's parameters by position.
void SimUnitServices::freshBlock(int id) {
    if (m_options.context.symbols != nullptr) {
        compose();
        takeParams(id);
    }
}

// Builds the preset's path for an assignment target, "global.name" or, say, "dsp0.block3.name".
// The key holds, in order, the global flag, block id, cab flag, byModel and parameter index. False
// means that the preset has no name for the target at present.
bool SimUnitServices::controllerPath(const ControllerKey& key, KxString& path) const {
    if (std::get<0>(key)) {
        // The name lookup takes a 16-bit id. Without the range test, 0x10005 would be cut to 5 and
        // give the name of another parameter.
        const char* name =
            std::get<4>(key) <= 0xFFFF ? KxOrvexGlobalParamName(std::uint16_t(std::get<4>(key))) : nullptr;
        if (name == nullptr) {
            return false;
        }
        path = KxString("global.") + name;
        return true;
    }
    // Param and the key order their fields differently, so elements 2, 4 and 3 go in as slot,
    // index and byModel.
    const Param param{std::get<2>(key), std::get<4>(key), std::get<3>(key), SimMsgValue()};
    const int id = int(std::get<1>(key));
    const char* name = paramName(id, param);
    std::int32_t dsp = 0;
    KxString group, cab;
    if (name == nullptr || !groupOf(id, dsp, group, cab) || (param.slot == 1 && cab.isEmpty())) {
        return false;
    }
    path = dspKey(std::uint32_t(dsp)) + "." + (param.slot == 0 ? group : cab) + "." + name;
    return true;
}

// The reverse of controllerPath, used while a preset is taken apart. For block parameters it
// searches the slots, so blocks, groups and models must already be in place, and it needs the
// symbol table. On false the key must not be used.
bool SimUnitServices::controllerTarget(const KxString& path, ControllerKey& key) const {
    int pathDsp = -1;
    KxString group, name, unused;
    KxOrvexSplitParamPath(path, pathDsp, group, name, unused);
    if (pathDsp < 0) {
        const std::uint16_t global = KxOrvexGlobalParamId(name.c_str());
        if (group != "global" || global == KxOrvexNoSettingId) {
            return false;
        }
        // The input block the assignment goes through: the stored one, else the one the
        // parameter applies to.
        KxVariant storedDsp, storedInput;
        std::int32_t dsp = -1;
        KxString input;
        if (m_editBuffer->getParamValue(-1, "controller", path + ".@globaldsp", storedDsp) &&
            m_editBuffer->getParamValue(-1, "controller", path + ".@globalblock", storedInput)) {
            dsp = storedDsp.toInt32();
            input = storedInput.stringValue();
        }
        // A stored input counts only when both halves are valid. A missing or odd one is replaced
        // by the lookup, so the key does not depend on damaged properties.
        if ((dsp != 0 && dsp != 1) || (input != kInputKeys[0] && input != kInputKeys[1])) {
            m_editBuffer->findInputBlock(global, dsp, input);
        }
        // The input is packed into the block id field as 2 * dsp + side: DSP 1 with inputB gives
        // 3, which compose() unpacks with blockDsp(3) = 1 and 3 % 2 = 1. If no input was found and
        // dsp is still -1, the unsigned result is far above 3 and compose() writes no input.
        key =
            ControllerKey{true, std::uint32_t(2 * dsp + (input == kInputKeys[1] ? 1 : 0)), 0, false, global};
        return true;
    }
    // The slot whose block or cab group the path names.
    int id = -1;
    bool inCab = false;
    // Goes through the 16 slots of the path's DSP and stops at the first whose block or cab group
    // bears the name. The bound by kBlockIds keeps a DSP number above 1 from running past the
    // slots.
    for (int slot = SimBlockAddress::kFirstBlockId + 16 * pathDsp;
         slot < SimBlockAddress::kFirstBlockId + 16 * (pathDsp + 1) && slot < kBlockIds && id < 0; ++slot) {
        std::int32_t groupDsp = 0;
        KxString key, cab;
        if (groupOf(slot, groupDsp, key, cab) && (key == group || (!cab.isEmpty() && cab == group))) {
            id = slot;
            inCab = key != group;
        }
    }
    if (id < 0) {
        return false;
    }
    const Block& block = m_blocks[id];
    const bool extra = name.c_str()[0] == '@';
    const std::int32_t index =
        extra
            ? KxOrvexBlockExtraParamId(name, inCab ? 2 : KxOrvexBlockTypeForDeviceCode(int(block.blockCode)))
            : m_options.context.symbols->paramIndex(std::int32_t(inCab ? block.cabModel : block.model), name);
    // A negative index means that the model or the property table does not know the name, so there
    // is no number by which the unit could address it.
    if (index < 0) {
        return false;
    }
    key = ControllerKey{false, std::uint32_t(id), inCab ? 1u : 0u, !extra, std::uint32_t(index)};
    return true;
}

// Reads the properties of one assignment. Enabled and LED colour belong to the entry, while
// momentary, label and custom colour belong to the footswitch and are shared by its entries, so
// the assignment read last decides them. A missing property leaves its field as it was. The prefix
// is empty for a command slot, whose group holds the properties directly.
void SimUnitServices::takeSwitch(const KxString& group, const KxString& prefix, Footswitch& footswitch,
                                 FootswitchEntry* entry) const {
    KxVariant property;
    if (entry != nullptr && m_editBuffer->getParamValue(-1, group, prefix + "@fs_enabled", property)) {
        entry->enabled = property.toBool();
    }
    if (entry != nullptr && m_editBuffer->getParamValue(-1, group, prefix + "@fs_ledcolor", property)) {
        entry->colour = property.toUInt32();
    }
    if (m_editBuffer->getParamValue(-1, group, prefix + "@fs_momentary", property)) {
        footswitch.momentary = property.toBool();
    }
    if (m_editBuffer->getParamValue(-1, group, prefix + "@fs_customlabel", property)) {
        footswitch.hasLabel = true;
        footswitch.label = property.toString().c_str();
    }
    if (m_editBuffer->getParamValue(-1, group, prefix + "@fs_customcolor", property)) {
        footswitch.hasColour = true;
        footswitch.colour = property.toUInt32();
    }
}

void SimUnitServices::composeSwitch(const KxString& group, const KxString& prefix,
                                    const Footswitch& footswitch, const FootswitchEntry* entry) {
    KxOrvexPreset& preset = *m_editBuffer;
    if (entry != nullptr) {
        preset.setParamValue(-1, group, prefix + "@fs_enabled", entry->enabled, true);
        preset.setParamValue(-1, group, prefix + "@fs_ledcolor", entry->colour, true);
    }
    preset.setParamValue(-1, group, prefix + "@fs_momentary", footswitch.momentary, true);
    // Label and colour are removed before they are set again, because an absent property is the
    // way to say that there is none; otherwise a label cleared in the unit would live on in the
    // preset.
    preset.removeParam(-1, group, prefix + "@fs_customlabel");
    preset.removeParam(-1, group, prefix + "@fs_customcolor");
    if (footswitch.hasLabel) {
        preset.setParamValue(-1, group, prefix + "@fs_customlabel", footswitch.label.c_str(), true);
    }
    if (footswitch.hasColour) {
        preset.setParamValue(-1, group, prefix + "@fs_customcolor", footswitch.colour, true);
    }
}

// Fills m_controllers from the preset's assignments and hangs those made to footswitches on their
// switches. It resolves paths through the slots, so takeApart calls it after both DSPs are done.
void SimUnitServices::takeControllers() {
    for (const char* prefix : {"dsp0", "dsp1", "global"}) {
        KxOrvexPreset::AssignmentMap assignments;
        m_editBuffer->collectControllerAssignmentsOf(prefix, assignments);
        for (auto it = assignments.begin(); !it.isEnd(); ++it) {
            for (int at = 0; at < it.value().count(); ++at) {
                const KxString& path = it.value().at(at);
                ControllerKey key;
                // An assignment whose target cannot be resolved does not enter the unit. compose()
                // rebuilds the controller section from m_controllers alone, so it is gone from the
                // preset after the next export.
                if (!controllerTarget(path, key)) {
                    continue;
                }
                const KxString properties = path + ".";
                Controller controller;
                controller.controller = it.key();
                KxVariant value;
                if (m_editBuffer->getParamValue(-1, "controller", properties + "@cc", value)) {
                    controller.cc = value.toUInt32();
                }
                if (m_editBuffer->getParamValue(-1, "controller", properties + "@min", value)) {
                    valueOf(value, controller.min);
                }
                if (m_editBuffer->getParamValue(-1, "controller", properties + "@max", value)) {
                    valueOf(value, controller.max);
                }
                // One target has one controller: if the preset assigns the same parameter twice,
                // the one read later replaces the earlier.
                m_controllers[key] = controller;
                if (!footswitchTakes(key, controller.controller)) {
                    continue;
                }
                placeOnFootswitch(key, controller.controller);
                // The twelve controller numbers from kFirstFootswitchController on stand for
                // footswitches 0 to 11. Reading into entries.back() relies on placeOnFootswitch
                // having put this target's entry last.
                if (controller.controller >= kFirstFootswitchController &&
                    controller.controller < kFirstFootswitchController + 12) {
                    Footswitch& footswitch =
                        m_footswitches[controller.controller - kFirstFootswitchController];
                    takeSwitch("controller", properties, footswitch, &footswitch.entries.back());
                }
            }
        }
    }
}

// Replaces the slots with the contents of the preset; importEditBuffer calls it after a successful
// import and with a symbol table, which is dereferenced unchecked. The order matters: flows and
// blocks first, then the parameters and footswitch entries that refer to blocks, then controllers,
// and commands after those.
void SimUnitServices::takeApart() {
    resetEditBuffer();
    const OrvexSymbolTable& symbols = *m_options.context.symbols;
    KxOrvexPreset& preset = *m_editBuffer;
    const auto modelOf = [&](std::int32_t dsp, const KxString& group, std::uint32_t& index) {
        KxVariant model;
        preset.getParamValue(dsp, group, "@model", model);
        const std::int32_t found = symbols.modelIndex(model.stringValue());
        // An unknown model is stored as index 0 for a split or join, whereas for a cab the false
        // result keeps cabModel unchanged.
        index = found < 0 ? 0 : std::uint32_t(found);
        return found >= 0;
    };
    for (std::uint32_t dsp = 0; dsp < 2; ++dsp) {
        const auto d = std::int32_t(dsp);
        KxVariant value;
        preset.getParamValue(-1, "global", topologyParam(dsp), value);
        const KxOrvexTopology* topology = KxOrvexTopologyByName(value.stringValue());
        SimBlockAddress::Flow& flow = m_flows[dsp];
        flow.topology = topology != nullptr ? topology->code : 0;
        // Positions are taken only if the topology has the point in question; otherwise the flow
        // keeps its default even though the preset may store a number.
        if (preset.getParamValue(d, "split", "@position", value) && flow.hasSplit()) {
            flow.split = value.toUInt32();
        }
        if (preset.getParamValue(d, "join", "@position", value) && flow.hasJoin()) {
            flow.join = value.toUInt32();
        }
        // The flow is the basis of address translation, so one that does not fit is replaced as a
        // whole, topology included, and not repaired in part.
        if (!SimBlockAddress::fits(flow)) {
            OutputDebugStringA(
                "SimUnitServices - a preset's split and join do not fit path A; the flow is \"A\"");
            flow = SimBlockAddress::Flow();
        }
        for (std::uint32_t side = 0; side < 2; ++side) {
            // For inputs and outputs the model field holds the selected source or destination. The
            // slot is 2 * dsp + side, plus 4 for outputs: outputB of DSP 1 is slot 7.
            if (preset.getParamValue(d, kInputKeys[side], "@input", value)) {
                m_blocks[2 * dsp + side].model = value.toUInt32();
            }
            if (preset.getParamValue(d, kOutputKeys[side], "@output", value)) {
                m_blocks[4 + 2 * dsp + side].model = value.toUInt32();
            }
        }
        modelOf(d, "split", m_blocks[8 + dsp].model);
        modelOf(d, "join", m_blocks[10 + dsp].model);
        for (int number = 0; number < KxOrvexPreset::kBlockGroupCount; ++number) {
            const KxString key = blockKey(number);
            KxVariant model, type, path, position, stereo, enabled, cab;
            if (!preset.getParamValue(d, key, "@model", model) ||
                !preset.getParamValue(d, key, "@path", path) ||
                !preset.getParamValue(d, key, "@position", position)) {
                continue;
            }
            const int id = SimBlockAddress::blockId(dsp, path.toUInt32(), position.toUInt32());
            preset.getParamValue(d, key, "@stereo", stereo);
            // The preset stores the plain model name and a stereo flag, while the symbol table is
            // asked for the device's name, which may carry a channel suffix. compose() strips that
            // suffix again.
            const std::int32_t modelIndex =
                symbols.modelIndex(deviceModelName(model.stringValue(), stereo.toBool()));
            // The group is skipped when its position is off the grid, its slot is already taken or
            // its model is unknown. So of two groups at one position the lower number wins, and
            // compose() later removes the other as not owned. The id is tested before it is used
            // as an index.
            if (id < 0 || m_blocks[id].present || modelIndex < 0) {
                continue;
            }
            preset.getParamValue(d, key, "@type", type);
            Block& block = m_blocks[id];
            block.present = true;
            block.kind = 1;
            block.group = number;
            block.model = std::uint32_t(modelIndex);
            block.blockCode = std::uint32_t(
                KxOrvexDeviceBlockCode(int(type.toUInt32()), model.stringValue(), stereo.toBool()));
            // A block whose group does not say whether it is enabled counts as enabled.
            block.enabled = !preset.getParamValue(d, key, "@enabled", enabled) || enabled.toBool();
            if (preset.getParamValue(d, key, "@cab", cab) && !cab.stringValue().isEmpty()) {
                std::uint32_t index = 0;
                if (modelOf(d, cab.stringValue(), index)) {
                    block.cabModel = index;
                }
            }
        }
        // Runs after the DSP's groups were read, since takeParams needs the group number, model,
        // block code and cab that were just set.
        for (int id = 0; id < kBlockIds; ++id) {
            if (id < SimBlockAddress::kFirstBlockId
                    ? blockDsp(id) == dsp
                    : (id - SimBlockAddress::kFirstBlockId) / 16 == int(dsp)) {
                takeParams(id);
            }
        }
        KxOrvexPreset::AssignmentMap footswitches;
        preset.collectFootswitchAssignments(d, footswitches);
        for (int index = 0; index < kFootswitches; ++index) {
            const KxArray<KxString>& paths = footswitches[std::uint32_t(index)];
            for (int at = 0; at < paths.count(); ++at) {
                for (int id = SimBlockAddress::kFirstBlockId; id < kBlockIds; ++id) {
                    // The path is compared with the one each present block would have,
                    // "dsp0.block3" for group 3 of DSP 0. A footswitch takes at most 8 entries
                    // here; further assignments are left out.
                    if (m_blocks[id].present && (id - SimBlockAddress::kFirstBlockId) / 16 == int(dsp) &&
                        dspKey(dsp) + "." + blockKey(m_blocks[id].group) == paths.at(at) &&
                        m_footswitches[index].entries.size() < 8) {
                        FootswitchEntry entry;
                        entry.blockId = std::uint32_t(id);
                        takeSwitch("footswitch", paths.at(at) + ".", m_footswitches[index], &entry);
                        m_footswitches[index].entries.push_back(entry);
                    }
                }
            }
        }
    }
    // Assignment paths may name either DSP, so this waits until both are complete. Coming after
    // the block entries, it also places controller entries behind them on a footswitch.
    takeControllers();
    for (int slot = 0; slot < kCommandSlots; ++slot) {
        const char* name = KxOrvexCommandSlotName(unsigned(slot));
        KxVariant type;
        // Type 0 is an empty command slot, and the default command from the reset stays.
        if (name == nullptr || !preset.getParamValue(-1, name, "@command", type) || type.toUInt32() == 0) {
            continue;
        }
        Command& command = m_commands[slot];
        command.type = type.toUInt32();
        const char* const* fields = nullptr;
        int count = 0, snapshotField = -1;
        KxOrvexCommandTypeFields(int(command.type), fields, count, snapshotField);
        // The number of values follows from the command type, and a field the preset lacks stays
        // 0.
        command.values.assign(std::size_t(count), 0);
        for (int k = 0; k < count; ++k) {
            KxVariant value;
            if (preset.getParamValue(-1, name, fields[k], value)) {
                command.values[std::size_t(k)] = value.toUInt8();
            }
        }
        // Slots from 6 on belong to footswitches, so slot 8 fills the properties of footswitch 2.
        // Being read last, these override the momentary, label and colour found with its other
        // assignments.
        if (slot >= kFirstSwitchSlot && slot < kFirstSwitchSlot + kFootswitches) {
            takeSwitch(name, KxString(), m_footswitches[slot - kFirstSwitchSlot], &command.switchEntry);
        }
    }
    for (int snapshot = 0; snapshot < SimUnitState::kSnapshots; ++snapshot) {
        KxVariant name;
        if (preset.getParamValue(-1, snapshotKey(snapshot), "@name", name)) {
            m_state.snapshotNames[std::size_t(snapshot)] = name.toString().c_str();
        }
    }
    KxVariant current;
    // A missing or too large number leaves the unit on the snapshot it had, which keeps the index
    // valid for the names.
    if (preset.getParamValue(-1, "global", "@current_snapshot", current) &&
        current.toUInt32() < SimUnitState::kSnapshots) {
        m_state.snapshot = current.toUInt32();
    }
}

// Writes the slots into the preset; it needs a symbol table, which is not checked here. It changes
// the slots too, because new blocks receive their group numbers. Groups are settled first, since
// parameters, footswitch entries and controller paths are all written under group names.
void SimUnitServices::compose() {
    const OrvexSymbolTable& symbols = *m_options.context.symbols;
    KxOrvexPreset& preset = *m_editBuffer;
    for (std::uint32_t dsp = 0; dsp < 2; ++dsp) {
        const auto d = std::int32_t(dsp);
        const SimBlockAddress::Flow& flow = m_flows[dsp];
        const KxOrvexTopology* topology = KxOrvexTopologyByCode(flow.topology);
        preset.setParamValue(-1, "global", topologyParam(dsp), topology != nullptr ? topology->name : "A",
                             true);
        preset.setParamValue(d, "split", "@position", flow.afterSplit(), true);
        preset.setParamValue(d, "join", "@position", flow.afterJoin(), true);
        for (std::uint32_t side = 0; side < 2; ++side) {
            preset.setParamValue(d, kInputKeys[side], "@input", std::int32_t(m_blocks[2 * dsp + side].model),
                                 true);
            preset.setParamValue(d, kOutputKeys[side], "@output",
                                 std::int32_t(m_blocks[4 + 2 * dsp + side].model), true);
        }
        for (int point = 0; point < 2; ++point) {
            const char* symbol = symbols.modelSymbol(std::int32_t(m_blocks[8 + 2 * point + int(dsp)].model));
            KxVariant model;
            preset.getParamValue(d, kFlowKeys[point], "@model", model);
            if (symbol != nullptr && symbol[0] != '\0' && model.stringValue() != symbol) {
                // Filling the group with a new model's defaults would replace the position written
                // above, so it is saved and put back. An unchanged model skips this and keeps its
                // values.
                KxVariant position;
                preset.getParamValue(d, kFlowKeys[point], "@position", position);
                preset.initGroupWithModel(d, kFlowKeys[point], symbol);
                preset.setParamValue(d, kFlowKeys[point], "@position", position, true);
            }
        }
        // The groups of this DSP's present blocks; every other block and cab group goes.
        bool owned[KxOrvexPreset::kBlockGroupCount] = {};
        // All numbers in use are marked before any is handed out, so a new block cannot take the
        // group of a block in a later slot.
        for (std::uint32_t word = 0; word < 16; ++word) {
            const Block& block = m_blocks[SimBlockAddress::kFirstBlockId + 16 * dsp + word];
            if (block.present && block.group >= 0) {
                owned[block.group] = true;
            }
        }
        for (int number = 0; number < KxOrvexPreset::kBlockGroupCount; ++number) {
            if (!owned[number] && preset.isGroupPopulated(d, blockKey(number))) {
                preset.removeGroup(d, blockKey(number), false);
            }
        }
        // Both cab groups are dropped and built anew on each run. Their values are not lost: the
        // slots hold them as parameters with slot 1 and write them back below.
        preset.KxEdLibPresetV5::removeGroup(d, "cab0", false);
        preset.KxEdLibPresetV5::removeGroup(d, "cab1", false);
        for (std::uint32_t word = 0; word < 16; ++word) {
            Block& block = m_blocks[SimBlockAddress::kFirstBlockId + 16 * dsp + word];
            if (!block.present) {
                continue;
            }
            if (block.group < 0) {
                for (int number = 0; number < KxOrvexPreset::kBlockGroupCount && block.group < 0; ++number) {
                    // Takes the lowest free number: with 0 and 1 owned, the block gets 2. If none
                    // is free, the group stays -1 and the block stays in the unit but out of the
                    // preset.
                    block.group = owned[number] ? -1 : number;
                }
                if (block.group < 0) {
                    continue;
                }
                owned[block.group] = true;
            }
            const KxString key = blockKey(block.group);
            const char* symbol = symbols.modelSymbol(std::int32_t(block.model));
            KxString model(symbol != nullptr ? symbol : "");
            // Removes the channel suffix from the device's name, so that model can be compared
            // with the stored plain name, and tells which channel form it was.
            const bool stereo = KxOrvexStripChannelSuffix(model);
            KxVariant stored;
            preset.getParamValue(d, key, "@model", stored);
            // The group is rebuilt only when the model differs. For the same model it is kept,
            // along with any properties the slots do not hold.
            if (stored.stringValue() != model) {
                // A new model starts from its defaults; assignments to the old one's parameters go.
                preset.removeBlockControllerAssignments(d, key);
                preset.KxEdLibPresetV5::removeGroup(d, key, false);
                preset.initGroupWithModel(d, key, model);
            }
            const auto type = std::uint32_t(KxOrvexBlockTypeForDeviceCode(int(block.blockCode)));
            preset.setParamValue(d, key, "@type", type, true);
            // A slot number within the DSP holds path and position: 11 is path 1, position 3.
            // takeApart gets the slot back from the two through SimBlockAddress::blockId.
            preset.setParamValue(d, key, "@path", word / 8, true);
            preset.setParamValue(d, key, "@position", word % 8, true);
            preset.setParamValue(d, key, "@enabled", block.enabled, true);
            // The stereo flag is updated only where the group has one; the property is not added
            // to other models.
            if (preset.getParamValue(d, key, "@stereo", stored)) {
                preset.setParamValue(d, key, "@stereo", stereo, true);
            }
            // Removed first, so that a block which lost its cab no longer points at a cab group.
            preset.removeParam(d, key, "@cab");
            KxString cab;
            const char* cabSymbol =
                block.cabModel == kNone ? nullptr : symbols.modelSymbol(std::int32_t(block.cabModel));
            if (cabSymbol != nullptr && cabSymbol[0] != '\0') {
                // Works because both groups were removed before this loop: the first block with a
                // cab finds cab0 empty and takes it, the next one takes cab1.
                cab = preset.isGroupPopulated(d, "cab0") ? "cab1" : "cab0";
                preset.initGroupWithModel(d, cab, cabSymbol);
                preset.setParamValue(d, key, "@cab", cab, true);
            }
        }
        // This comes after the groups exist, because setting up a group writes defaults that would
        // overwrite the values. It covers inputs, outputs, split and join as well as blocks. A
        // parameter without a name stays in its slot and is not written.
        for (int id = 0; id < kBlockIds; ++id) {
            std::int32_t groupDsp = 0;
            KxString key, cab;
            if (!groupOf(id, groupDsp, key, cab) || groupDsp != d) {
                continue;
            }
            for (const Param& param : m_blocks[id].params) {
                const char* name = paramName(id, param);
                const KxString group = param.slot == 0 ? key : cab;
                if (name != nullptr && !group.isEmpty()) {
                    preset.setParamValue(d, group, name, variantOf(param.value), true);
                }
            }
        }
        // Footswitch block entries under the groups' names.
        preset.removeParam(-1, "footswitch", dspKey(dsp));
        for (std::uint32_t index = 0; index < std::uint32_t(kFootswitches); ++index) {
            const Footswitch& footswitch = m_footswitches[index];
            for (const FootswitchEntry& entry : footswitch.entries) {
                // An id out of range borrows block 0 just to have something to refer to; the tests
                // below skip such an entry before the block is used.
                const Block& block = m_blocks[entry.blockId < std::uint32_t(kBlockIds) ? entry.blockId : 0];
                // Only block entries belong here; controller and command entries are written
                // further down. The separate test against kFirstBlockId is needed because division
                // rounds toward zero: an id one below it gives -1 / 16 = 0 and would pass for DSP
                // 0.
                if (entry.type != 1 ||
                    (int(entry.blockId) - SimBlockAddress::kFirstBlockId) / 16 != int(dsp) ||
                    int(entry.blockId) < SimBlockAddress::kFirstBlockId || block.group < 0) {
                    continue;
                }
                const KxString prefix = dspKey(dsp) + "." + blockKey(block.group) + ".";
                // The stored index counts from 1, so m_footswitches[0] is written as 1.
                preset.setParamValue(-1, "footswitch", prefix + "@fs_index", KxVariant(index + 1), true);
                composeSwitch("footswitch", prefix, footswitch, &entry);
            }
        }
    }
    // Controller assignments of block parameters ("dsp%d.group.param") and of global parameters
    // ("global.param", with the input block the request named, if it named one); their footswitch
    // entries' properties beside them. A global id the preset has no name for stays in the unit.
    for (const char* prefix : {"dsp0", "dsp1", "global"}) {
        // The section is emptied first, so that assignments removed in the unit disappear from the
        // preset as well.
        preset.removeParam(-1, "controller", prefix);
    }
    for (const auto& assignment : m_controllers) {
        const ControllerKey& target = assignment.first;
        KxString path;
        // The target may be unnameable only for now, so the assignment is left out of the preset
        // but kept in m_controllers.
        if (!controllerPath(target, path)) {
            continue;
        }
        const KxString prefix = path + ".";
        const Controller& controller = assignment.second;
        preset.setParamValue(-1, "controller", prefix + "@controller", KxVariant(controller.controller),
                             true);
        if (controller.controller == kMidiController) {
            preset.setParamValue(-1, "controller", prefix + "@cc", KxVariant(controller.cc), true);
        }
        preset.setParamValue(-1, "controller", prefix + "@min", variantOf(controller.min), true);
        preset.setParamValue(-1, "controller", prefix + "@max", variantOf(controller.max), true);
        const std::uint32_t input = std::get<1>(target);
        // Values 0 to 3 name an input, for example 3 for inputB of DSP 1. Anything above means
        // that none is known, and the two properties are then absent.
        if (std::get<0>(target) && input < 4) {
            preset.setParamValue(-1, "controller", prefix + "@globaldsp",
                                 KxVariant(std::int32_t(blockDsp(int(input)))), true);
            preset.setParamValue(-1, "controller", prefix + "@globalblock", kInputKeys[input % 2], true);
        }
        if (controller.controller < kFirstFootswitchController ||
            controller.controller >= kFirstFootswitchController + 12) {
            continue;
        }
        const Footswitch& footswitch = m_footswitches[controller.controller - kFirstFootswitchController];
        for (const FootswitchEntry& entry : footswitch.entries) {
            // A footswitch can hold several entries, and the properties under this path must come
            // from the one with the same target.
            if (sameTarget(entry, target)) {
                composeSwitch("controller", prefix, footswitch, &entry);
            }
        }
    }
    // The command slots: the type and the fields the type has.
    for (int slot = 0; slot < kCommandSlots; ++slot) {
        const char* name = KxOrvexCommandSlotName(unsigned(slot));
        const Command& command = m_commands[slot];
        // An empty command is written only over a slot the preset already has, to clear an old
        // command there; a slot that was never used gets no group.
        if (name == nullptr || (command.type == 0 && !preset.isGroupPopulated(-1, name))) {
            continue;
        }
        preset.setParamValue(-1, name, "@command", KxVariant(command.type), true);
        const char* const* fields = nullptr;
        int count = 0, snapshotField = -1;
        KxOrvexCommandTypeFields(int(command.type), fields, count, snapshotField);
        for (int k = 0; k < count && std::size_t(k) < command.values.size(); ++k) {
            preset.setParamValue(-1, name, fields[k], KxVariant(std::uint8_t(command.values[std::size_t(k)])),
                                 true);
        }
        // A footswitch's command slot holds its properties, also when it has no other entries.
        if (command.type != 0 && slot >= kFirstSwitchSlot && slot < kFirstSwitchSlot + kFootswitches) {
            composeSwitch(name, KxString(), m_footswitches[slot - kFirstSwitchSlot], &command.switchEntry);
        }
    }
    for (int snapshot = 0; snapshot < SimUnitState::kSnapshots; ++snapshot) {
        const KxString key = snapshotKey(snapshot);
        // Names go only to snapshots the preset contains, since writing one would otherwise create
        // a group with nothing but a name.
        if (preset.isGroupPopulated(-1, key)) {
            preset.setParamValue(-1, key, "@name", m_state.snapshotNames[std::size_t(snapshot)].c_str(),
                                 true);
        }
    }
    preset.setParamValue(-1, "global", "@current_snapshot", m_state.snapshot, true);
}

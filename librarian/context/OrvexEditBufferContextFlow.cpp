// The signal-flow edits of the edit buffer (insert, move and remove blocks, the split and the
// join) and the model changes of its blocks, with the lookups between the edit buffer's groups
// and the unit's block ids and addresses.

#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/OrvexEditorService.h"
#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "librarian/OrvexEditorLibrarian.h"
#include "librarian/context/internal/OrvexContextGroups.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr const char* kGlobal = "global";
// Bounds of the signal-flow grid: two paths per dsp, with eight cells numbered 0 to 7 on each.
constexpr int kPaths = 2;
constexpr std::uint32_t kPositions = 8;
// Stands where a position goes in the word pathEdit sends. A split or join may sit at 0 to 8, so 9
// is the first value that cannot be mistaken for a place.
constexpr std::uint32_t kRemoveWord = 9;

using orvexcontext::blockKey;
using orvexcontext::factsOf;
using orvexcontext::isCabGroup;
using orvexcontext::ModelFacts;
using orvexcontext::readInt;
using orvexcontext::readParam;
using orvexcontext::readString;

void writeInt(KxOrvexPreset& preset, std::int32_t dsp, const KxString& group, const char* param,
              std::int32_t value) {
    preset.setParamValue(dsp, KxVariant(group), KxVariant(param), KxVariant(value), true);
}

// Both topologies live in the global group under dsp -1, one key per dsp, which is why the dsp
// picks the parameter name here and not the first argument.
KxString topologyIn(const KxOrvexPreset& preset, int dsp) {
    return readString(preset, -1, KxString(kGlobal), dsp == 0 ? "@topology0" : "@topology1");
}

// A missing symbol table gives the same -1 as an unknown name, so callers need one test for both.
// It also means that an index other than -1 proves the table pointer is not null.
std::int32_t modelIndexOf(const OrvexSymbolTable* symbols, const KxString& name) {
    return symbols != nullptr ? symbols->modelIndex(name) : -1;
}

} // namespace

// The code is the place in the table: A is 0, SABJ 1, SAB 2, ABJ 3 and AB 4. The switches and
// comparisons below use these numbers directly, so reordering the table would change which edits
// are allowed. Codes 1 and 2 have a split, codes 1 and 3 have a join.
std::int32_t OrvexEditBufferContext::topologyCode(const KxString& topology) {
    static const char* const kTopologies[] = {"A", "SABJ", "SAB", "ABJ", "AB"};
    for (std::int32_t code = 0; code < 5; ++code) {
        if (std::strcmp(topology.c_str(), kTopologies[code]) == 0) {
            return code;
        }
    }
    // An unknown or empty topology has no split and no join for the code below, and insertBlock
    // treats it like A through its test for 0 or less.
    return -1;
}

// Records the outcome on the way out, so that m_lastResult matches what the edit returned, early
// refusals and dry runs included.
std::int32_t OrvexEditBufferContext::finish(std::int32_t result) {
    m_lastResult = result;
    return result;
}

// Reads the live edit buffer without taking a lock; the edits below call it with m_modelLock held.
KxString OrvexEditBufferContext::topologyOf(int dsp) {
    return topologyIn(m_editBuffer, dsp);
}

// A group counts when it has a model and its path is 1. The edits use a count of 1 to recognise
// the last block of path B, whose departure changes the topology, so they take the count before
// the block is moved or removed.
std::int32_t OrvexEditBufferContext::pathBCount(int dsp) {
    std::int32_t count = 0;
    for (int index = 0; index < KxOrvexPreset::kBlockGroupCount; ++index) {
        const KxString key = blockKey(index);
        KxVariant model;
        if (readParam(m_editBuffer, dsp, key, "@model", model) &&
            readInt(m_editBuffer, dsp, key, "@path", -1) == 1) {
            ++count;
        }
    }
    return count;
}

// A block and its cab are two entries with one id, so the loop goes on after the first match;
// stopping there would leave the other entry with a stale id. A new id of -1 means that there is
// none to take over, and the map stays as it is.
void OrvexEditBufferContext::renumberBlockId(int dsp, std::int32_t from, std::int32_t to) {
    if (to == -1 || to == from) {
        return;
    }
    for (auto& entry : m_blockIdMap[dsp]) {
        if (entry.second == from) {
            entry.second = to;
        }
    }
}

// The cab flag is set even when the lookup fails. An id of -1 stands for no block, so a stored -1
// is reported in the same way as a missing entry.
bool OrvexEditBufferContext::blockIdForGroup(int dsp, const KxString& group, std::int32_t& blockId,
                                             bool& cab) {
    blockId = -1;
    cab = isCabGroup(group);
    if (dsp < 0 || dsp > 1) {
        return false;
    }
    const auto found = m_blockIdMap[dsp].find(group.c_str());
    if (found != m_blockIdMap[dsp].end()) {
        blockId = found->second;
    }
    return blockId != -1;
}

// An id alone is ambiguous, because a block shares its id with its cab; the flag tells which of
// the two groups is wanted. When nothing matches, dsp and group keep the values the caller gave
// them.
bool OrvexEditBufferContext::groupForBlockId(std::int32_t blockId, bool cab, int& dsp, KxString& group) {
    if (blockId == -1) {
        return false;
    }
    for (int d = 0; d < 2; ++d) {
        for (const auto& entry : m_blockIdMap[d]) {
            const KxString name(entry.first.c_str());
            if (entry.second == blockId && isCabGroup(name) == cab) {
                dsp = d;
                group = name;
                return true;
            }
        }
    }
    return false;
}

// Builds the name under which the symbol table is searched: a model with mono and stereo forms
// gets the suffix that its @stereo flag asks for, and a block without that flag counts as not
// stereo. A model without a definition keeps its plain name.
KxString OrvexEditBufferContext::deviceModelName(int dsp, const KxString& group) {
    const KxString model = readString(m_editBuffer, dsp, group, "@model");
    const ModelFacts facts = factsOf(m_librarian->modelDefs(), model);
    if (!facts.defined) {
        return model;
    }
    KxVariant stereo;
    const bool wantStereo = readParam(m_editBuffer, dsp, group, "@stereo", stereo) && stereo.toBool();
    return KxOrvexModelWithChannelSuffix(model, facts.mono, facts.stereoKey, wantStereo);
}

// A cab group has class 2 whatever its @type says. For other groups the caller chooses what a
// missing @type means, and the two callers differ: 7 when translating from the unit, 0 when
// translating towards it.
std::int32_t OrvexEditBufferContext::extraParamClass(int dsp, const KxString& group, std::int32_t untyped) {
    return isCabGroup(group) ? 2 : readInt(m_editBuffer, dsp, group, "@type", untyped);
}

// Turns an id and parameter index from the unit into a group and a name. Indexes above INT32_MAX
// are refused first because both lookups take a signed number and a larger one would turn
// negative. An empty name is treated as not found.
bool OrvexEditBufferContext::paramNameForDeviceParam(std::int32_t blockId, bool cab, bool bySymbol,
                                                     std::uint32_t paramIndex, int& dsp, KxString& group,
                                                     KxString& name) {
    name = KxString();
    if (!groupForBlockId(blockId, cab, dsp, group) || paramIndex > std::uint32_t(INT32_MAX)) {
        return false;
    }
    const char* found = nullptr;
    if (bySymbol) {
        const OrvexSymbolTable* symbols = m_presetContext.symbols;
        found = symbols != nullptr ? symbols->paramSymbol(symbols->modelIndex(deviceModelName(dsp, group)),
                                                          std::int32_t(paramIndex))
                                   : nullptr;
    } else {
        // The unit reports a block-level value of a group without a type (an input, an output)
        // as one of an effect with trails.
        found = KxOrvexBlockExtraParamName(int(paramIndex), extraParamClass(dsp, group, 7));
    }
    if (found == nullptr || *found == '\0') {
        return false;
    }
    name = KxString(found);
    return true;
}

// The opposite direction of paramNameForDeviceParam. The result is true when both the block and
// the parameter are known, but paramIndex is filled in even if the block is not, so a caller can
// tell the two failures apart.
bool OrvexEditBufferContext::deviceParamForName(int dsp, const KxString& group, const KxString& param,
                                                std::int32_t& blockId, bool& cab, bool& bySymbol,
                                                std::int32_t& paramIndex) {
    // The parameter is named even when the block is not found: offline a write still checks it.
    const bool known = blockIdForGroup(dsp, group, blockId, cab);
    // Names that begin with @ are values of the block itself and have fixed ids per class; other
    // names belong to the model and are found through its symbol table entry.
    bySymbol = param.c_str()[0] != '@';
    if (!bySymbol) {
        paramIndex = KxOrvexBlockExtraParamId(param, extraParamClass(dsp, group, 0));
    } else {
        const OrvexSymbolTable* symbols = m_presetContext.symbols;
        const std::int32_t model = modelIndexOf(symbols, deviceModelName(dsp, group));
        // Using symbols without a null test is sound here, as modelIndexOf gives -1 when the table
        // is missing.
        paramIndex = model != -1 ? symbols->paramIndex(model, param) : -1;
    }
    return known && paramIndex != -1;
}

// The block id has to belong to a known block, although the result names a setting outside of it.
// Ids above 0xFFFF are refused before the narrowing cast; otherwise 0x10001 would be looked up as
// 1.
bool OrvexEditBufferContext::globalParamNameForDeviceParam(std::int32_t blockId, std::uint32_t paramId,
                                                           KxString& group, KxString& name) {
    int dsp = 0;
    KxString block;
    if (!groupForBlockId(blockId, false, dsp, block) || paramId > 0xFFFF) {
        return false;
    }
    // Device settings are tried first, so an id known to both tables comes out as a global_device
    // setting.
    if (const char* setting = KxOrvexDeviceSettingName(std::uint16_t(paramId))) {
        group = KxString("global_device");
        name = KxString(setting);
        return true;
    }
    if (const char* global = KxOrvexGlobalParamName(std::uint16_t(paramId))) {
        group = KxString("global");
        name = KxString(global);
        return true;
    }
    return false;
}

// The unit does not count cells along a path; it divides the flow into segments. Path A is segment
// 0 before the split, 1 between split and join and 3 after the join, while path B as a whole is
// segment 2. The index starts again at 0 in each. With SABJ, split 2 and join 6, position 1
// becomes segment 0 index 1, position 4 segment 1 index 2, and position 7 segment 3 index 1.
bool OrvexEditBufferContext::deviceAddressForPosition(int dsp, std::uint32_t path, std::uint32_t position,
                                                      std::uint32_t& segment, std::uint32_t& index) {
    if (path >= 2) {
        return false;
    }
    const std::int32_t code = topologyCode(topologyOf(dsp));
    index = position;
    if (path == 1) {
        segment = 2;
        return true;
    }
    const std::uint32_t split = std::uint32_t(readInt(m_editBuffer, dsp, KxString("split"), "@position", 0));
    const std::uint32_t join = std::uint32_t(readInt(m_editBuffer, dsp, KxString("join"), "@position", 0));
    segment = 1;
    // Shared by the topologies that have a split. A block exactly at the split position already
    // lies behind it: with split 2, position 2 gives segment 1 index 0.
    const auto afterSplit = [&] {
        if (position < split) {
            segment = 0;
        } else {
            index = position - split;
        }
    };
    switch (code) {
    case 2:
        afterSplit();
        break;
    case 3:
        if (position >= join) {
            segment = 3;
            index = position - join;
        }
        break;
    // With both markers the join is tested first, since a position behind the join is behind the
    // split as well and would otherwise end up in segment 1.
    case 1:
        if (position >= join) {
            segment = 3;
            index = position - join;
        } else {
            afterSplit();
        }
        break;
    // Without a split or join, path A is one stretch: segment 1, with the index equal to the
    // position.
    default:
        break;
    }
    return true;
}

// Goes from a segment back to a cell by adding the place where the segment begins: with split 2,
// segment 1 index 2 is position 4, and with join 6, segment 3 index 1 is position 7. Segments 0
// and 2 begin at the start of their path, so their index is the position already.
void OrvexEditBufferContext::positionForDeviceAddress(int dsp, std::uint32_t segment, std::uint32_t index,
                                                      std::uint32_t& path, std::uint32_t& position) {
    path = segment == 2 ? 1 : 0;
    position = index;
    if (segment == 1) {
        position += std::uint32_t(readInt(m_editBuffer, dsp, KxString("split"), "@position", 0));
    } else if (segment == 3) {
        position += std::uint32_t(readInt(m_editBuffer, dsp, KxString("join"), "@position", 0));
    }
}

// Moves a block to an occupied or free cell and pushes neighbours aside when needed. It works on
// the preset it is given, so that moveBlock can try the move on a copy. The cases without room are
// found before the first write, so a false result leaves the preset as it was, and moveBlock
// relies on that when it returns without restoring.
bool OrvexEditBufferContext::reorderPath(KxOrvexPreset& preset, int dsp, std::uint32_t oldPath,
                                         std::uint32_t oldPosition, std::uint32_t newPath,
                                         std::uint32_t newPosition, bool insertBefore) {
    // Holds the group key of the block in each cell; an empty string is a free cell. Blocks with a
    // path or position outside the grid are left out and are therefore not moved.
    KxString grid[kPaths][kPositions];
    for (int index = 0; index < KxOrvexPreset::kBlockGroupCount; ++index) {
        const KxString key = blockKey(index);
        KxVariant model;
        const std::int32_t path = readInt(preset, dsp, key, "@path", -1);
        const std::int32_t position = readInt(preset, dsp, key, "@position", -1);
        if (readParam(preset, dsp, key, "@model", model) && path >= 0 && path < kPaths && position >= 0 &&
            position < std::int32_t(kPositions)) {
            grid[path][position] = key;
        }
    }
    const std::int32_t code = topologyCode(topologyIn(preset, dsp));
    // A split or join takes part only if the topology has it. Otherwise the value is -1 and its
    // stored position is not touched. Position 8, behind the last cell, is valid for a marker
    // though not for a block.
    const auto marker = [&](const char* group, bool present) {
        const std::int32_t position = readInt(preset, dsp, KxString(group), "@position", -1);
        return present && position >= 0 && position < 9 ? position : -1;
    };
    std::int32_t split = marker("split", code == 1 || code == 2);
    std::int32_t join = marker("join", code == 1 || code == 3);

    KxString moving;
    // The block is lifted out of the grid before room is looked for, so its own old cell counts as
    // free. A move within one path therefore finds room even when the other seven cells are full;
    // lack of room can arise only on a change to a full path.
    if (oldPath < kPaths && oldPosition < kPositions) {
        moving = grid[oldPath][oldPosition];
        grid[oldPath][oldPosition] = KxString();
    }
    if (moving.isEmpty() || newPath >= kPaths || newPosition >= kPositions) {
        return false;
    }
    // Neighbours that are shifted are on newPath already, so writing the path again changes
    // nothing for them; for the moving block this is the actual change of path.
    const auto place = [&](const KxString& group, std::uint32_t position) {
        writeInt(preset, dsp, group, "@path", std::int32_t(newPath));
        writeInt(preset, dsp, group, "@position", std::int32_t(position));
    };
    KxString* cells = grid[newPath];
    // No neighbour has to give way, so split and join keep their places too. This also covers a
    // block dropped on its own cell, which was emptied above.
    if (cells[newPosition].isEmpty()) {
        place(moving, newPosition);
        return true;
    }
    std::int32_t target = std::int32_t(newPosition);
    // Looks for the nearest free cell, starting at the first bound and including both. The
    // direction follows from the bounds: 3 to 7 searches upwards, 3 to 0 downwards.
    const auto freeFrom = [&](std::int32_t from, std::int32_t to) {
        const std::int32_t step = from <= to ? 1 : -1;
        for (std::int32_t i = from; from <= to ? i <= to : i >= to; i += step) {
            if (cells[i].isEmpty()) {
                return i;
            }
        }
        return std::int32_t(-1);
    };
    // Closes the free cell below the target: the blocks above it up to the target each go one cell
    // down, which frees the target. With cell 1 free and target 4, the blocks of 2, 3 and 4 end up
    // in 1, 2 and 3. Going upwards, each cell is read before it is overwritten.
    const auto shiftDown = [&](std::int32_t from) {
        for (std::int32_t j = from; j < target; ++j) {
            cells[j] = cells[j + 1];
            place(cells[j], std::uint32_t(j));
            if (newPath == 0) {
                split = split == j ? j - 1 : split;
                join = join == j ? j - 1 : join;
            }
        }
    };
    // The mirror case with the free cell above the target: with cell 5 free and target 2, the
    // blocks of 4, 3 and 2 go to 5, 4 and 3. It has to run from the free cell downwards, or the
    // first copy would overwrite a block that has not been moved yet.
    const auto shiftUp = [&](std::int32_t from) {
        for (std::int32_t j = from; j > target; --j) {
            cells[j] = cells[j - 1];
            place(cells[j], std::uint32_t(j));
            // Markers are positions on path A, so a shift on path B leaves them alone. On path A a
            // split at 4 goes to 5 together with the blocks around it, which keeps the same blocks
            // in front of it. As j falls, a marker that was raised is not met a second time.
            if (newPath == 0) {
                split = split == j ? j + 1 : split;
                join = join == j ? j + 1 : join;
            }
        }
    };
    const std::int32_t last = std::int32_t(kPositions) - 1;
    // Inserting before a block prefers to push it and its followers up, and the moving block takes
    // the target itself.
    if (insertBefore) {
        std::int32_t found = freeFrom(target, last);
        if (found >= 0) {
            shiftUp(found);
        } else if ((found = freeFrom(target - 1, 0)) >= 0 && target > 0) {
            // There is no room above, so the blocks below give way and the moving block takes the
            // cell under the target. With cell 2 free, 3 to 7 full and target 5, the blocks of 3
            // and 4 go to 2 and 3, and the block lands in 4, still in front of the one in 5.
            target -= 1;
            shiftDown(found);
        } else {
            return false;
        }
    } else {
        // Inserting after a block prefers room below: the block in the target goes down with its
        // neighbours and the moving block takes its cell, right behind it.
        std::int32_t found = freeFrom(target, 0);
        if (found >= 0) {
            shiftDown(found);
        } else {
            // With no room below, the block in the target stays and the next cell is opened
            // instead. For target 7 that would be 8, outside the path, so the search is skipped
            // and the move fails.
            target += 1;
            found = target <= last ? freeFrom(target, last) : -1;
            if (found < 0) {
                return false;
            }
            shiftUp(found);
        }
    }
    // A marker that the topology lacks is still -1 here, so its stored position survives the
    // reorder.
    if (split != -1) {
        writeInt(preset, dsp, KxString("split"), "@position", split);
    }
    if (join != -1) {
        writeInt(preset, dsp, KxString("join"), "@position", join);
    }
    place(moving, std::uint32_t(target));
    return true;
}

// Besides the models of category 11, three models count by name whatever their category. After
// such a model arrives, insertBlock and setBlockModel reload the assignments.
bool OrvexEditBufferContext::isPedalModel(const KxString& model) {
    const ModelFacts facts = factsOf(m_librarian->modelDefs(), model);
    if (facts.defined && facts.category == 11) {
        return true;
    }
    return model == KxString("QS2_VolPanPan") || model == KxString("QS2_VolPanVol") ||
           model == KxString("QS2_PitchPitchSweep");
}

// A dsp has two cab groups, and the first free one is taken. The block's @cab holds the name of
// that group, which is how removeBlock and setBlockModel find the cab again. An empty result means
// that both are in use. Entering the cab's block id in the map is left to the caller.
KxString OrvexEditBufferContext::createCabGroup(int dsp, const KxString& blockGroup,
                                                const KxString& cabModel) {
    for (const char* name : {"cab0", "cab1"}) {
        const KxString cab(name);
        if (!m_editBuffer.isGroupPopulated(dsp, cab)) {
            m_editBuffer.initGroupWithModel(dsp, cab, cabModel);
            m_editBuffer.setParamValue(dsp, KxVariant(blockGroup), KxVariant("@cab"), KxVariant(cab), true);
            return cab;
        }
    }
    return KxString();
}

// Writes the values the unit reported for a block into the edit buffer. They come as numbers:
// model parameters get their names from the symbol table, block-level ones from the block class. A
// number without a name is skipped. An empty group or cabGroup leaves that half out, and
// setCabModel uses this to write the cab alone.
void OrvexEditBufferContext::applyBlockInfo(int dsp, int blockType, const KxString& group,
                                            const KxString& cabGroup, const BlockInfo& info) {
    const OrvexSymbolTable* symbols = m_presetContext.symbols;
    const auto write = [&](const KxString& target, std::int32_t model,
                           const KxArray<BlockInfo::Param>& params, const KxArray<BlockInfo::Param>& extras,
                           int type) {
        for (int i = 0; i < params.count(); ++i) {
            const char* name =
                symbols != nullptr ? symbols->paramSymbol(model, std::int32_t(params.at(i).index)) : nullptr;
            if (name != nullptr) {
                m_editBuffer.setParamValue(dsp, KxVariant(target), KxVariant(name), params.at(i).value, true);
            }
        }
        for (int i = 0; i < extras.count(); ++i) {
            const char* name = KxOrvexBlockExtraParamName(int(extras.at(i).index), type);
            if (name != nullptr) {
                m_editBuffer.setParamValue(dsp, KxVariant(target), KxVariant(name), extras.at(i).value, true);
            }
        }
    };
    if (!group.isEmpty()) {
        // A cab group's owner comes without a name; its enabled flag is the block's own.
        m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@enabled"), KxVariant(info.enabled),
                                   true);
        write(group, info.model, info.params, info.extraParams, blockType);
    }
    // The cab's block-level values are named with class 2, whatever the type of the block that
    // owns it.
    if (!cabGroup.isEmpty()) {
        write(cabGroup, info.cabModel, info.cabParams, info.cabExtraParams, 2);
    }
}

// Works in three stages: check everything and choose a group under m_modelLock, call the unit
// under m_serviceLock, then record the result under m_modelLock again. The two locks are not held
// together. The edit buffer changes only after the unit has accepted the block, so a failure
// leaves nothing to undo. group stays empty on failure and on a dry run.
std::int32_t OrvexEditBufferContext::insertBlock(int dsp, const KxString& model, std::uint32_t path,
                                                 std::uint32_t position, KxString& group, bool variant,
                                                 bool dryRun) {
    group = KxString();
    if (dsp < 0 || dsp > 1) {
        return finish(kBadEdit);
    }
    const ModelFacts facts = factsOf(m_librarian->modelDefs(), model);
    if (!facts.defined) {
        return finish(kBadEdit);
    }
    const KxString fullName = KxOrvexModelWithChannelSuffix(model, facts.mono, facts.stereoKey, variant);
    const int type = KxOrvexBlockTypeForCategory(facts.category, facts.trails, variant);
    std::int32_t modelIndex = -1;
    std::int32_t counts[kCountSize] = {};
    const OrvexSymbolTable* symbols = nullptr;
    {
        // The counts are copied so that the limits can be checked without holding the lock.
        std::lock_guard<KxMutex> lock(m_modelLock);
        symbols = m_presetContext.symbols;
        modelIndex = modelIndexOf(symbols, fullName);
        std::memcpy(counts, m_blockCounts, sizeof counts);
    }
    if (modelIndex == -1 || type == -1) {
        return finish(kBadEdit);
    }
    const std::uint32_t code = std::uint32_t(KxOrvexDeviceBlockCode(type, fullName, variant));
    const std::int32_t amps = counts[kAmps + dsp];
    const std::int32_t cabs = counts[kCabs + dsp];
    // The type tells what a block uses up: 1 an amp, 2 a cab, 3 one of both, 4 two cabs, 5 impulse
    // response size and 6 a looper. A dsp holds up to two amps, two cabs and a size of 2, while
    // the looper count is shared by both dsps. Type 3 is refused with one amp and two cabs
    // present, since 2 + 1 exceeds 2; type 4 needs a dsp without cabs.
    const bool limited = (type == 1 && amps + 1 > 2) || (type == 2 && cabs + 1 > 2) ||
                         (type == 3 && (amps + 1 > 2 || cabs + 1 > 2)) || (type == 4 && cabs + 2 > 2) ||
                         (type == 5 && counts[kIrWeight + dsp] + KxOrvexImpulseResponseSize(model) > 2) ||
                         (type == 6 && counts[kLoopers] + 1 > 1);
    if (limited) {
        return finish(kLimitReached);
    }
    KxString cabModel;
    std::int32_t cabIndex = -1;
    // Types 3 and 4 arrive with a cab. Type 3 takes the one linked to its model, type 4 starts
    // without a link, and an empty name falls back to kDefaultCab. The symbol index is resolved
    // now because the unit needs it in the same call as the block.
    if (type == 3 || type == 4) {
        cabModel = type == 3 ? facts.cablink : KxString();
        if (cabModel.isEmpty()) {
            cabModel = kDefaultCab;
        }
        cabIndex = modelIndexOf(symbols, cabModel);
        if (cabIndex == -1) {
            return finish(kBadEdit);
        }
    }
    std::uint32_t segment = 0;
    std::uint32_t index = 0;
    KxString target;
    bool opensPathB = false;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        // A block on path B while the topology is A or unreadable makes the unit open that path.
        // This has to be noted before the insert, as the topology is written afterwards.
        opensPathB = path == 1 && topologyCode(topologyOf(dsp)) <= 0;
        if (!deviceAddressForPosition(dsp, path, position, segment, index)) {
            return finish(kBadEdit);
        }
        // The first unpopulated block group is chosen before the unit is called, so that a dsp
        // with no free group refuses the insert while the unit is still unchanged.
        for (int i = 0; i < KxOrvexPreset::kBlockGroupCount && target.isEmpty(); ++i) {
            if (!m_editBuffer.isGroupPopulated(dsp, blockKey(i))) {
                target = blockKey(i);
            }
        }
    }
    if (target.isEmpty()) {
        return finish(kBadEdit);
    }
    // A dry run has passed the model, limit, address and group checks by now. The connection is
    // not among them, so it can give 0 while offline.
    if (dryRun) {
        return finish(0);
    }
    BlockInfo info;
    std::int32_t result = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        result = servicesConnected() ? m_editorService->insertBlock(std::uint32_t(dsp), segment, index, code,
                                                                    modelIndex, cabIndex, info)
                                     : kOffline;
    }
    if (result < 0) {
        return finish(result);
    }
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        m_editBuffer.initGroupWithModel(dsp, target, model);
        const std::int32_t blockId = std::int32_t(info.blockId);
        m_blockIdMap[dsp][target.c_str()] = blockId;
        KxString cabGroup;
        // The cab gets the block's own id. Lookups tell the two apart by the kind of group, and
        // renumberBlockId updates both.
        if (!cabModel.isEmpty()) {
            cabGroup = createCabGroup(dsp, target, cabModel);
            if (!cabGroup.isEmpty()) {
                m_blockIdMap[dsp][cabGroup.c_str()] = blockId;
            }
        }
        // The stored type is what setBlockModel later subtracts from the counts when this block is
        // replaced, and it selects the names of the block-level parameters.
        m_editBuffer.setParamValue(dsp, KxVariant(target), KxVariant("@type"), KxVariant(std::uint32_t(type)),
                                   true);
        writeInt(m_editBuffer, dsp, target, "@path", std::int32_t(path));
        writeInt(m_editBuffer, dsp, target, "@position", std::int32_t(position));
        // Models without a stereo form get no @stereo flag, which readers take as not stereo.
        if (facts.stereo) {
            m_editBuffer.setParamValue(dsp, KxVariant(target), KxVariant("@stereo"), KxVariant(variant),
                                       true);
        }
        // Comes after the group was set up from its model, so that the values the unit reported
        // are the last ones written.
        applyBlockInfo(dsp, type, target, cabGroup, info);
        m_editBuffer.setSnapshotBlockEnabled(dsp, target, info.enabled);
        if (opensPathB) {
            // The unit opens path B as the block arrives; its notice of that is the insert's echo.
            m_editBuffer.setParamValue(-1, KxVariant(kGlobal),
                                       KxVariant(dsp == 0 ? "@topology0" : "@topology1"), KxVariant("AB"),
                                       true);
        }
        // Has to follow the model changes, because the limit checks of the next insert or model
        // change start from these counts.
        updateBlockCounts();
    }
    group = target;
    if (isPedalModel(model)) {
        reloadAssignments(false);
    }
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("dsp") = KxVariant(std::int32_t(dsp));
    payload.valueForKey("blockID") = KxVariant(target);
    payload.valueForKey("onDevice") = KxVariant(false);
    post("EditBuffer_OrvexBlockAdded", payload);
    return finish(0);
}

// The common route of the six split and join edits: check the range, check that the topology
// permits the edit, send one word to the unit, then bring the edit buffer in line. Unless it is a
// dry run, an edit that passes the range check posts both the will-change and the did-change
// notice, even when it is refused or fails.
std::int32_t OrvexEditBufferContext::pathEdit(PathEdit edit, int dsp, std::uint32_t position, bool dryRun) {
    const bool split =
        edit == PathEdit::MoveSplit || edit == PathEdit::AddSplit || edit == PathEdit::RemoveSplit;
    const bool removal = edit == PathEdit::RemoveSplit || edit == PathEdit::RemoveJoin;
    // Position 8 puts the marker behind the last cell. A removal has no position, so none is
    // checked.
    if (dsp < 0 || dsp > 1 || (!removal && position > 8)) {
        return finish(kBadEdit);
    }
    if (!dryRun) {
        postContents("EditBuffer_OrvexSignalFlowWillChange", false, nullptr);
    }
    std::int32_t code = -1;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        code = topologyCode(topologyOf(dsp));
    }
    bool allowed = false;
    // Moving or removing needs the marker to be there, and adding needs it to be absent: a split
    // can be added to AB or ABJ, a join to AB or SAB. Topology A allows none of the six, as it has
    // no path B to split off or join.
    switch (edit) {
    case PathEdit::MoveSplit:
    case PathEdit::RemoveSplit:
        allowed = code == 2 || code == 1;
        break;
    case PathEdit::MoveJoin:
    case PathEdit::RemoveJoin:
        allowed = code == 3 || code == 1;
        break;
    case PathEdit::AddSplit:
        allowed = code == 4 || code == 3;
        break;
    case PathEdit::AddJoin:
        allowed = code == 2 || code == 4;
        break;
    }
    std::int32_t result = kBadEdit;
    if (allowed) {
        // The dsp takes the upper part in steps of 16 and the position the lower one: dsp 1 with
        // position 3 is 19, and a removal on dsp 1 is 25. Adding and moving send the same word, so
        // the topology check above is what keeps them apart.
        const std::uint32_t word = std::uint32_t(dsp) * 16 + (removal ? kRemoveWord : position);
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (dryRun) {
            result = 0;
        } else if (!servicesConnected()) {
            result = kOffline;
        } else {
            result = split ? m_editorService->moveSplit(word) : m_editorService->moveJoin(word);
        }
    }
    if (dryRun) {
        return finish(result);
    }
    if (result >= 0) {
        // A move changes one number, which is written here directly. Adding or removing changes
        // the topology itself; that is left to sync(true), whose result becomes the result of the
        // edit.
        if (edit == PathEdit::MoveSplit || edit == PathEdit::MoveJoin) {
            std::lock_guard<KxMutex> lock(m_modelLock);
            writeInt(m_editBuffer, dsp, KxString(split ? "split" : "join"), "@position",
                     std::int32_t(position));
            result = 0;
        } else {
            result = sync(true);
        }
    }
    postContents("EditBuffer_OrvexSignalFlowDidChange", false, &result);
    return finish(result);
}

std::int32_t OrvexEditBufferContext::addSplit(int dsp, std::uint32_t position, bool dryRun) {
    return pathEdit(PathEdit::AddSplit, dsp, position, dryRun);
}

std::int32_t OrvexEditBufferContext::addJoin(int dsp, std::uint32_t position, bool dryRun) {
    return pathEdit(PathEdit::AddJoin, dsp, position, dryRun);
}

std::int32_t OrvexEditBufferContext::moveSplit(int dsp, std::uint32_t position, bool dryRun) {
    return pathEdit(PathEdit::MoveSplit, dsp, position, dryRun);
}

std::int32_t OrvexEditBufferContext::moveJoin(int dsp, std::uint32_t position, bool dryRun) {
    return pathEdit(PathEdit::MoveJoin, dsp, position, dryRun);
}

// The 0 is a filler, since pathEdit ignores the position of a removal.
std::int32_t OrvexEditBufferContext::removeSplit(int dsp, bool dryRun) {
    return pathEdit(PathEdit::RemoveSplit, dsp, 0, dryRun);
}

std::int32_t OrvexEditBufferContext::removeJoin(int dsp, bool dryRun) {
    return pathEdit(PathEdit::RemoveJoin, dsp, 0, dryRun);
}

// Takes one of three routes. A free target cell is a single move on the unit. An occupied one is a
// reorder in the edit buffer that is sent as a whole. A plain move that opens or empties path B is
// followed by sync(true), because the topology changes with it.
std::int32_t OrvexEditBufferContext::moveBlock(int dsp, const KxString& group, std::uint32_t path,
                                               std::uint32_t position, bool insertBefore, bool dryRun) {
    if (dsp < 0 || dsp > 1) {
        return finish(kBadEdit);
    }
    // Pairs the will-change notice below with a did-change notice on each later exit; a plain
    // finish after that point would leave listeners waiting for the second one.
    const auto done = [&](std::int32_t result) {
        if (!dryRun) {
            postContents("EditBuffer_OrvexSignalFlowDidChange", false, &result);
        }
        return finish(result);
    };
    if (!dryRun) {
        postContents("EditBuffer_OrvexSignalFlowWillChange", false, nullptr);
    }
    std::int32_t blockId = -1;
    std::int32_t oldPath = -1;
    std::int32_t oldPosition = -1;
    std::int32_t pathB = 0;
    bool taken = false;
    KxString topology;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        bool cab = false;
        if (!blockIdForGroup(dsp, group, blockId, cab)) {
            return done(kBadEdit);
        }
        topology = topologyOf(dsp);
        oldPath = readInt(m_editBuffer, dsp, group, "@path", -1);
        oldPosition = readInt(m_editBuffer, dsp, group, "@position", -1);
        // A missing path or position reads as -1, so a group without a place in the grid cannot be
        // moved.
        if (oldPath < 0 || oldPosition < 0) {
            return done(kBadEdit);
        }
        pathB = pathBCount(dsp);
        // The block itself is not excluded, so a move to its own cell counts as taken and goes the
        // reorder way, where reorderPath puts it back into the cell it has just emptied.
        for (int index = 0; index < KxOrvexPreset::kBlockGroupCount; ++index) {
            const KxString key = blockKey(index);
            KxVariant model;
            taken = taken || (readParam(m_editBuffer, dsp, key, "@model", model) &&
                              readInt(m_editBuffer, dsp, key, "@path", -1) == std::int32_t(path) &&
                              readInt(m_editBuffer, dsp, key, "@position", -1) == std::int32_t(position));
        }
    }
    // True when the last block of path B goes to path A, after which the topology falls back to A.
    const bool leavesPathB = topology != KxString("A") && pathB == 1 && oldPath == 1 && path == 0;
    if (taken) {
        if (dryRun) {
            std::lock_guard<KxMutex> lock(m_modelLock);
            // The trial runs on a copy, so a dry run can say whether a cell can be freed without
            // touching the live edit buffer.
            KxOrvexPreset copy(m_editBuffer);
            return done(reorderPath(copy, dsp, std::uint32_t(oldPath), std::uint32_t(oldPosition), path,
                                    position, insertBefore)
                            ? 0
                            : kNoFreeCell);
        }
        {
            // The reorder is written to the unit as a whole edit buffer; offline it is not made.
            std::lock_guard<KxMutex> services(m_serviceLock);
            if (!servicesConnected()) {
                return done(kOffline);
            }
        }
        KxOrvexPreset before(0, 0);
        bool dirty = false;
        {
            std::lock_guard<KxMutex> lock(m_modelLock);
            // The reorder is made in the edit buffer before the unit has agreed to it, so the
            // earlier content and its dirty flag are kept for the case that the unit refuses.
            before = m_editBuffer;
            dirty = m_editBuffer.isDirty();
            if (!reorderPath(m_editBuffer, dsp, std::uint32_t(oldPath), std::uint32_t(oldPosition), path,
                             position, insertBefore)) {
                return done(kNoFreeCell);
            }
            // The whole edit buffer is about to be sent, so it must already carry the new
            // topology.
            if (leavesPathB) {
                m_editBuffer.setParamValue(-1, KxVariant(kGlobal),
                                           KxVariant(dsp == 0 ? "@topology0" : "@topology1"), KxVariant("A"),
                                           true);
            }
        }
        // Called with neither lock held; the service lock of the connection test and the model
        // lock of the reorder both ended with their blocks.
        const std::int32_t result = sync(false);
        if (result < 0) {
            // The unit did not take the reordered edit buffer: the edit buffer stays as the unit has it.
            std::lock_guard<KxMutex> lock(m_modelLock);
            m_editBuffer = before;
            m_editBuffer.setDirty(dirty);
            updateBlockCounts();
        }
        return done(result);
    }
    if (dryRun) {
        return done(0);
    }
    std::int32_t newId = -1;
    std::int32_t result = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        // A cell is one number here: 16 per dsp, 8 per path, plus the position. Dsp 1, path 1,
        // position 3 is 27. Segments play no part, unlike in insertBlock and removeBlock.
        const std::uint32_t from =
            std::uint32_t(dsp) * 16 + std::uint32_t(oldPath) * 8 + std::uint32_t(oldPosition);
        const std::uint32_t to = std::uint32_t(dsp) * 16 + path * 8 + position;
        result = servicesConnected() ? m_editorService->moveBlock(from, to, newId) : kOffline;
    }
    if (result < 0) {
        return done(result);
    }
    // The first block on path B or the last one leaving it changes the topology, so the edit
    // buffer is not patched by hand but brought up to date by sync(true).
    if ((topology == KxString("A") && path == 1) || leavesPathB) {
        return done(sync(true));
    }
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        // The unit may give the moved block another id. Its cab entry follows, since it holds the
        // same old id, and a returned -1 keeps the id as it is.
        renumberBlockId(dsp, blockId, newId);
        writeInt(m_editBuffer, dsp, group, "@path", std::int32_t(path));
        writeInt(m_editBuffer, dsp, group, "@position", std::int32_t(position));
    }
    return done(0);
}

// Finds the block on the unit by its segment and index and not by its id, so a group without a
// path and position is refused. As with an insert, the edit buffer is changed after the unit has
// agreed.
std::int32_t OrvexEditBufferContext::removeBlock(int dsp, const KxString& group, bool dryRun) {
    if (dsp < 0 || dsp > 1) {
        return finish(kBadEdit);
    }
    std::uint32_t segment = 0;
    std::uint32_t index = 0;
    std::int32_t pathB = 0;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        const std::int32_t path = readInt(m_editBuffer, dsp, group, "@path", -1);
        const std::int32_t position = readInt(m_editBuffer, dsp, group, "@position", -1);
        if (path < 0 || position < 0 ||
            !deviceAddressForPosition(dsp, std::uint32_t(path), std::uint32_t(position), segment, index)) {
            return finish(kBadEdit);
        }
        // Counted while the block is still there, so 1 means that it is the last one on path B.
        pathB = pathBCount(dsp);
    }
    if (dryRun) {
        return finish(0);
    }
    std::int32_t result = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        result =
            servicesConnected() ? m_editorService->removeBlock(std::uint32_t(dsp), segment, index) : kOffline;
    }
    if (result < 0) {
        return finish(result);
    }
    // Emptying path B changes the topology, so sync(true) takes over. This route posts the two
    // signal-flow notices and no block-removed notice.
    if (segment == 2 && pathB == 1) {
        postContents("EditBuffer_OrvexSignalFlowWillChange", false, nullptr);
        result = sync(true);
        postContents("EditBuffer_OrvexSignalFlowDidChange", false, &result);
        return finish(result);
    }
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        m_blockIdMap[dsp].erase(group.c_str());
        // The name of the cab is stored in the block's own group, so it has to be read before that
        // group is removed. Without it the cab group and its id entry would stay behind.
        const KxString cab = readString(m_editBuffer, dsp, group, "@cab");
        if (!cab.isEmpty()) {
            m_blockIdMap[dsp].erase(cab.c_str());
        }
        m_editBuffer.removeGroup(dsp, KxVariant(group), false);
        if (!cab.isEmpty()) {
            m_editBuffer.removeGroup(dsp, KxVariant(cab), false);
        }
        updateBlockCounts();
    }
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(false);
    payload.valueForKey("dsp") = KxVariant(std::int32_t(dsp));
    payload.valueForKey("blockID") = KxVariant(group);
    post("EditBuffer_OrvexBlockRemoved", payload);
    return finish(0);
}

// Exchanges the model of a block, a split or a join while its place stays the same. Inputs and
// outputs are refused. With check set it stops after the tests and before the connection is looked
// at, so 0 then means that the model would fit, not that the unit can be reached.
std::int32_t OrvexEditBufferContext::setBlockModel(int dsp, const KxString& group, const KxString& model,
                                                   bool variant, bool check) {
    static const char* const kIo[] = {"inputA", "inputB", "outputA", "outputB"};
    for (const char* io : kIo) {
        if (group == KxString(io)) {
            return finish(kBadEdit);
        }
    }
    if (dsp < 0 || dsp > 1) {
        return finish(kBadEdit);
    }
    const bool isSplit = group == KxString("split");
    const bool isJoin = group == KxString("join");
    bool topologyHas = false;
    std::int32_t blockId = -1;
    std::int32_t oldType = -1;
    KxString oldModel;
    std::int32_t footswitch = 0;
    std::int32_t counts[kCountSize] = {};
    const OrvexSymbolTable* symbols = nullptr;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        if (isSplit || isJoin) {
            // A split or join model has no use in topology A. If path B exists but lacks this
            // marker, the model may still be set, and topologyHas makes sure below that it stays
            // switched off.
            const std::int32_t code = topologyCode(topologyOf(dsp));
            if (code == 0) {
                return finish(kBadEdit);
            }
            topologyHas = isSplit ? code == 1 || code == 2 : code == 1 || code == 3;
        }
        bool cab = false;
        blockIdForGroup(dsp, group, blockId, cab);
        oldType = readInt(m_editBuffer, dsp, group, "@type", -1);
        oldModel = readString(m_editBuffer, dsp, group, "@model");
        symbols = m_presetContext.symbols;
        std::memcpy(counts, m_blockCounts, sizeof counts);
        // Footswitch assignments are kept in one group under dsp -1 with the target in the key,
        // for example dsp0.split.@fs_index. Without an entry the number stays 0, which means no
        // footswitch.
        KxString member;
        member.format("dsp%d.%s.@fs_index", dsp, group.c_str());
        KxVariant index;
        if (m_editBuffer.getParamValue(-1, KxVariant("footswitch"), KxVariant(member), index) &&
            !index.isNull()) {
            footswitch = index.toInt32();
        }
    }
    if (blockId == -1) {
        return finish(kBadEdit);
    }
    BlockInfo info;
    std::int32_t result = 0;
    int newType = -1;
    bool hasStereo = false;
    KxString cabinet;
    if (isSplit || isJoin) {
        // Split and join models are looked up by their plain name, without a channel suffix.
        // newType stays -1 on this route, and so no @type is written for them later.
        const std::int32_t modelIndex = modelIndexOf(symbols, model);
        if (modelIndex == -1) {
            return finish(kBadEdit);
        }
        if (check) {
            return finish(0);
        }
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (!servicesConnected()) {
            return finish(kOffline);
        }
        result = isSplit ? m_editorService->setSplitModel(blockId, modelIndex,
                                                          std::uint32_t(KxOrvexSplitTypeIndex(model)), info)
                         : m_editorService->setJoinModel(blockId, modelIndex, 0, info);
        if (result >= 0 && !topologyHas && info.enabled) {
            // The flow has no split (join): the new one stays off, whatever the unit answers to that.
            info.enabled = false;
            m_editorService->setBlockEnabled(blockId, false);
        }
    } else {
        const ModelFacts facts = factsOf(m_librarian->modelDefs(), model);
        if (!facts.defined) {
            return finish(kBadEdit);
        }
        hasStereo = facts.stereo;
        newType = KxOrvexBlockTypeForCategory(facts.category, facts.trails, variant);
        if (newType == -1) {
            return finish(kBadEdit);
        }
        std::int32_t amps = counts[kAmps + dsp];
        std::int32_t cabs = counts[kCabs + dsp];
        std::int32_t weight = counts[kIrWeight + dsp];
        std::int32_t loopers = counts[kLoopers];
        // The old model makes room for the new one, so its share is taken off before the limits
        // are tested. With two amps on the dsp, exchanging one for another gives 2 - 1 + 1 = 2 and
        // passes; without this step it would be refused as a third. An old type 4 gives back two
        // cabs, a type 3 one amp and one cab.
        amps -= oldType == 1 || oldType == 3 ? 1 : 0;
        cabs -= oldType == 2 || oldType == 3 ? 1 : oldType == 4 ? 2 : 0;
        weight -= oldType == 5 ? KxOrvexImpulseResponseSize(oldModel) : 0;
        loopers -= oldType == 6 ? 1 : 0;
        // The same limits as in insertBlock, where 3 or more says the same as more than 2.
        const bool limited =
            (newType == 1 && amps + 1 > 2) || (newType == 2 && cabs + 1 > 2) ||
            (newType == 3 && (amps + 1 >= 3 || cabs + 1 > 2)) || (newType == 4 && cabs + 2 > 2) ||
            (newType == 5 && std::uint32_t(KxOrvexImpulseResponseSize(model) + weight) >= 3) ||
            (newType == 6 && loopers + 1 > 1);
        if (limited) {
            return finish(kLimitReached);
        }
        // A looper is refused on a footswitch that has more than one assignment. Footswitches are
        // numbered from 1 to 13 but counted from slot 0, hence the minus 1; footswitch 5 is read
        // from slot 4.
        if (newType == 6 && footswitch >= 1 && footswitch <= 13 &&
            counts[kFootswitches + footswitch - 1] > 1) {
            return finish(kLimitReached);
        }
        const KxString fullName = KxOrvexModelWithChannelSuffix(model, facts.mono, facts.stereoKey, variant);
        const std::int32_t modelIndex = modelIndexOf(symbols, fullName);
        if (modelIndex == -1) {
            return finish(kBadEdit);
        }
        std::int32_t cabIndex = -1;
        // The cab is chosen as in insertBlock: the linked one for type 3, kDefaultCab for type 4
        // or when there is no link. Other types leave cabinet empty, which later tells that an old
        // cab has to go.
        if (newType == 3 || newType == 4) {
            cabinet = newType == 3 ? facts.cablink : KxString();
            if (cabinet.isEmpty()) {
                cabinet = kDefaultCab;
            }
            cabIndex = modelIndexOf(symbols, cabinet);
            if (cabIndex == -1) {
                return finish(kBadEdit);
            }
        }
        const std::uint32_t code = std::uint32_t(KxOrvexDeviceBlockCode(newType, fullName, variant));
        if (check) {
            return finish(0);
        }
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (!servicesConnected()) {
            return finish(kOffline);
        }
        result = m_editorService->setBlockModel(blockId, code, modelIndex, cabIndex, info);
    }
    if (result < 0) {
        return finish(result);
    }
    KxString cabGroup;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        // Comes before the cab handling, so that a cab group that is kept already has the new id.
        renumberBlockId(dsp, blockId, std::int32_t(info.blockId));
        KxVariant path;
        KxVariant position;
        // Place and cab name are taken out before the group is cleared for the new model, and
        // written back below. The flags make sure that a value the group did not have is not added
        // as an empty one.
        const bool placed = readParam(m_editBuffer, dsp, group, "@path", path);
        const bool positioned = readParam(m_editBuffer, dsp, group, "@position", position);
        const KxString oldCab = readString(m_editBuffer, dsp, group, "@cab");
        // The old cab is removed only if the new model brings none. Otherwise its group is used
        // again, which also avoids needing a second free cab group for the exchange.
        if (!oldCab.isEmpty() && cabinet.isEmpty()) {
            m_editBuffer.removeGroup(dsp, KxVariant(oldCab), false);
            m_blockIdMap[dsp].erase(oldCab.c_str());
        }
        // Parameters of the old model must not remain beside those of the new one, so the group is
        // cleared before the new model name is written.
        m_editBuffer.removeGroup(dsp, KxVariant(group), true);
        m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@model"), KxVariant(model), true);
        if (!cabinet.isEmpty()) {
            if (!oldCab.isEmpty()) {
                m_editBuffer.setParamValue(dsp, KxVariant(oldCab), KxVariant("@model"), KxVariant(cabinet),
                                           true);
                m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@cab"), KxVariant(oldCab), true);
                cabGroup = oldCab;
            } else {
                cabGroup = createCabGroup(dsp, group, cabinet);
                if (!cabGroup.isEmpty()) {
                    m_blockIdMap[dsp][cabGroup.c_str()] = std::int32_t(info.blockId);
                }
            }
        }
        // For a split or join newType is still -1, and writing it would store a type that does not
        // exist.
        if (newType != -1) {
            writeInt(m_editBuffer, dsp, group, "@type", newType);
        }
        // The split's and the join's place on path A is kept as well as a block's.
        if (placed) {
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@path"), path, true);
        }
        if (positioned) {
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@position"), position, true);
        }
        if (hasStereo) {
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@stereo"), KxVariant(variant), true);
        }
        applyBlockInfo(dsp, newType, group, cabGroup, info);
        updateBlockCounts();
    }
    // The reload and the notices come after the lock is released.
    if (isPedalModel(model)) {
        reloadAssignments(false);
    }
    postParamChanged(false, dsp, group, KxString("@model"), KxVariant(model));
    if (!cabGroup.isEmpty()) {
        postParamChanged(false, dsp, cabGroup, KxString("@model"), KxVariant(cabinet));
    }
    return finish(0);
}

// A cab is not changed on its own: the unit is told to set its owner's model again, with the same
// owner index and the new cab index. The owner therefore has to be known to the symbol table as
// well, or the change is refused.
std::int32_t OrvexEditBufferContext::setCabModel(int dsp, const KxString& group, const KxString& cabModel,
                                                 bool check) {
    if (!isCabGroup(group) || dsp < 0 || dsp > 1) {
        return finish(kBadEdit);
    }
    std::int32_t blockId = -1;
    std::int32_t ownerIndex = -1;
    std::int32_t cabIndex = -1;
    KxString ownerModel;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        bool cab = false;
        blockIdForGroup(dsp, group, blockId, cab);
        int ownerDsp = 0;
        KxString owner;
        // The owner is the group that is not a cab and has the same block id.
        if (groupForBlockId(blockId, false, ownerDsp, owner)) {
            ownerModel = readString(m_editBuffer, ownerDsp, owner, "@model");
            // The unit knows a model of two channel forms by its name with the block's suffix.
            const ModelFacts facts = factsOf(m_librarian->modelDefs(), ownerModel);
            KxVariant stereo;
            const bool wantStereo =
                readParam(m_editBuffer, ownerDsp, owner, "@stereo", stereo) && stereo.toBool();
            ownerIndex = modelIndexOf(
                m_presetContext.symbols,
                KxOrvexModelWithChannelSuffix(ownerModel, facts.mono, facts.stereoKey, wantStereo));
        }
        cabIndex = modelIndexOf(m_presetContext.symbols, cabModel);
    }
    if (blockId == -1 || ownerIndex == -1 || cabIndex == -1) {
        return finish(kBadEdit);
    }
    const ModelFacts cabFacts = factsOf(m_librarian->modelDefs(), cabModel);
    // The model must come out as type 2, a cab; otherwise an amp or effect model could be put into
    // a cab group.
    if (!cabFacts.defined || KxOrvexBlockTypeForCategory(cabFacts.category, false, false) != 2) {
        return finish(kBadEdit);
    }
    const ModelFacts ownerFacts = factsOf(m_librarian->modelDefs(), ownerModel);
    // An owner without a definition is treated as category 1. The type decides which block code is
    // sent: 16 for an owner that is itself of type 2, 18 for the others.
    const int ownerType =
        KxOrvexBlockTypeForCategory(ownerFacts.defined ? ownerFacts.category : 1, false, false);
    if (check) {
        return finish(0);
    }
    BlockInfo info;
    std::int32_t result = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        result = servicesConnected() ? m_editorService->setBlockModel(blockId, ownerType == 2 ? 16 : 18,
                                                                      ownerIndex, cabIndex, info)
                                     : kOffline;
    }
    if (result < 0) {
        return finish(result);
    }
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        renumberBlockId(dsp, blockId, std::int32_t(info.blockId));
        // The cab group is cleared so that no values of the old cab remain. Its id is kept in
        // m_blockIdMap and not in the group, so the link to the owner is not lost.
        m_editBuffer.removeGroup(dsp, KxVariant(group), true);
        m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@model"), KxVariant(cabModel), true);
        // The empty group name leaves the owner's enabled flag and parameters alone, although the
        // unit's answer covers the whole block; only the cab's values are written.
        applyBlockInfo(dsp, ownerType, KxString(), group, info);
    }
    postParamChanged(false, dsp, group, KxString("@model"), KxVariant(cabModel));
    return finish(0);
}

// The snapshot section of the device preset blob: the current snapshot, three use counts and
// eight entries with fixed-size tables of command, controller and block states. Commands are
// named by slot index, controller assignments by their index in the assignment-name table and
// blocks by their place in the signal flow, so the section is written and read after the
// controller and DSP sections that fill those tables.

#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"

namespace {

constexpr int kSnapshotCount = 8;
constexpr int kCommandStates = 18;
constexpr int kControllerStates = 64;
// One state per block group of both DSPs. The counter index is the DSP number times the groups per
// DSP plus the block number, so with sixteen groups block 3 of DSP 1 is counted at 19.
constexpr int kBlockStates = 32;
constexpr float kDefaultTempo = 120.0f;

KxVariant triple(const KxVariant& a, const KxVariant& b, const KxVariant& c) {
    KxVariant out;
    out.setToArray();
    out.arrayValue()->append(a);
    out.arrayValue()->append(b);
    out.arrayValue()->append(c);
    return out;
}

KxVariant pair(const KxVariant& a, const KxVariant& b) {
    KxVariant out;
    out.setToArray();
    out.arrayValue()->append(a);
    out.arrayValue()->append(b);
    return out;
}

// Tables are filled to full length first and real states then overwrite rows from the front. Their
// length therefore stays fixed, and the unused rows at the end hold a filler that the reader can
// recognise.
void fill(KxVariant& table, int count, const KxVariant& filler) {
    table.setToArray();
    for (int i = 0; i < count; ++i) {
        table.arrayValue()->append(filler);
    }
}

KxString snapshotKey(int index) {
    KxString key;
    key.format("snapshot%d", index);
    return key;
}

// Counts the places that are used at all, not how often: counters of 3, 0 and 1 give 2.
std::uint32_t countUsed(const std::uint32_t* counters, int count) {
    std::uint32_t used = 0;
    for (int i = 0; i < count; ++i) {
        used += counters[i] != 0 ? 1 : 0;
    }
    return used;
}

bool isArrayOf(const KxVariant& value, int count) {
    return value.type() == KxVariant::TypeArray && value.count() == count;
}

} // namespace

KxErr KxOrvexBlobCodec::writeSnapshotSection(KxVariant& section) {
    section.setToDictionary();
    KxVariant current;
    m_preset.getParamValue(-1, "global", "@current_snapshot", current);
    section.valueForKey(KxVariantMakeKey(0, 6)) = KxVariant(current.toUInt8());

    // These counters run across all eight snapshots, so a command, controller or block used by
    // several snapshots still adds one to the totals written after the loop.
    std::uint32_t commandCounters[kCommandStates] = {};
    std::uint32_t assignmentCounters[kControllerStates] = {};
    std::uint32_t blockCounters[kBlockStates] = {};
    KxVariant entries;
    entries.setToArray();
    for (int i = 0; i < kSnapshotCount; ++i) {
        const KxString key = snapshotKey(i);
        KxVariant entry;
        entry.setToDictionary();
        // The three results are kept in separate variables on purpose. Joining the calls directly
        // with || would stop at the first true one and leave the remaining tables of the entry
        // unwritten.
        const bool commands =
            writeSnapshotCommands(key, entry.valueForKey(KxVariantMakeKey(1, 1)), commandCounters);
        const bool controllers =
            writeSnapshotControllers(key, entry.valueForKey(KxVariantMakeKey(2, 2)), assignmentCounters);
        const bool blocks =
            writeSnapshotBlocks(key, entry.valueForKey(KxVariantMakeKey(3, 3)), blockCounters);

        KxVariant name;
        m_preset.getParamValue(-1, key, "@name", name);
        if (name.isNull()) {
            KxString fallback;
            // Group names count from 0 and the visible fallback from 1, so snapshot0 without a
            // name becomes "SNAPSHOT 1".
            fallback.format("SNAPSHOT %d", i + 1);
            name = KxVariant(fallback);
        }
        entry.valueForKey(KxVariantMakeKey(4, 4)) = name;

        KxVariant tempo;
        m_preset.getParamValue(-1, key, "@tempo", tempo);
        if (tempo.isNull()) {
            tempo = KxVariant(kDefaultTempo);
        }
        KxOrvexCoerceValue(tempo, 1);
        entry.valueForKey(KxVariantMakeKey(5, 5)) = tempo;
        // This flag decides whether readSnapshotSection looks at the three tables. Controllers and
        // blocks raise it only for states stored in the snapshot, while a command can also raise
        // it with values taken from its own group.
        entry.valueForKey(KxVariantMakeKey(0, 0)) = KxVariant(commands || controllers || blocks);
        entries.arrayValue()->append(entry);
    }
    section.valueForKey(KxVariantMakeKey(1, 7)) = KxVariant(countUsed(commandCounters, kCommandStates));
    section.valueForKey(KxVariantMakeKey(2, 8)) = KxVariant(countUsed(assignmentCounters, kControllerStates));
    section.valueForKey(KxVariantMakeKey(3, 9)) = KxVariant(countUsed(blockCounters, kBlockStates));
    section.valueForKey(KxVariantMakeKey(4, 10)) = entries;
    return KxERRSUCCESS;
}

bool KxOrvexBlobCodec::writeSnapshotCommands(const KxString& snapshot, KxVariant& table,
                                             std::uint32_t* counters) {
    // The filler carries the slot count as its slot number, one past the last slot, with a
    // disabled flag and a zero value.
    fill(table, kCommandStates,
         triple(KxVariant(std::uint8_t(KxOrvexCommandSlotCount)), KxVariant(false),
                KxVariant(std::uint32_t(0))));
    int next = 0;
    bool written = false;
    // Rows are packed without gaps and each one names its slot. If only slots 2 and 5 hold
    // snapshot commands, they take rows 0 and 1, and the remaining rows keep the filler.
    for (int slot = 0; slot < kCommandStates; ++slot) {
        const KxString name = KxOrvexCommandSlotName(unsigned(slot));
        if (!m_preset.isGroupPopulated(-1, name)) {
            continue;
        }
        KxVariant command;
        m_preset.getParamValue(-1, name, "@command", command);
        const std::int32_t type = command.toInt32();
        if (!KxOrvexIsSnapshotCommand(slot, type)) {
            continue;
        }
        KxVariant enabled;
        KxVariant value;
        KxVariant entry;
        const KxString path = KxString("commands.") + name;
        // A snapshot with its own entry for the command supplies both fields, and if either is
        // missing the command is left out below. Without an entry, the value and flag come from
        // the command's current settings, with 0 and false as the last resort.
        if (m_preset.getParamValue(-1, snapshot, path, entry)) {
            m_preset.getParamValue(-1, snapshot, path + ".@fs_enabled", enabled);
            m_preset.getParamValue(-1, snapshot, path + ".@value", value);
        } else {
            const char* const* fields = nullptr;
            int count = 0;
            int snapshotField = -1;
            KxOrvexCommandTypeFields(type, fields, count, snapshotField);
            if (snapshotField < 0 || !m_preset.getParamValue(-1, name, fields[snapshotField], value)) {
                value = KxVariant(std::uint32_t(0));
            }
            if (!m_preset.getParamValue(-1, name, "@fs_enabled", enabled)) {
                enabled = KxVariant(false);
            }
        }
        if (!enabled.isNull() && !value.isNull() && next < kCommandStates) {
            counters[slot] += 1;
            written = true;
            table.itemAt(next++) = triple(KxVariant(std::uint8_t(slot)), KxVariant(enabled.toBool()), value);
        }
    }
    return written;
}

bool KxOrvexBlobCodec::writeSnapshotControllers(const KxString& snapshot, KxVariant& table,
                                                std::uint32_t* counters) {
    // The filler's assignment index equals kAssignmentNameSlots, which the reader rejects as out
    // of range. The column order differs from the command table: here the flag comes first and the
    // index second.
    fill(table, kControllerStates,
         triple(KxVariant(false), KxVariant(std::uint8_t(KxOrvexPreset::kAssignmentNameSlots)), KxVariant()));
    int next = 0;
    bool written = false;
    for (int o = 0; o < m_preset.m_assignmentNameCount && o < KxOrvexPreset::kAssignmentNameSlots; ++o) {
        const KxString& name = m_preset.m_assignmentNames[o];
        const KxString path = KxString("controllers.") + name;
        int dsp = -1;
        KxString group, param, rest;
        KxOrvexSplitParamPath(name, dsp, group, param, rest);
        KxVariant value;
        int kind = 0;
        // Device settings take their default and type from their own tables, while other targets
        // ask the preset. Both are fetched first, so an assignment the snapshot does not mention
        // still gets a row with the default value.
        if (group == "global_device") {
            KxOrvexDeviceSettingDefault(param.c_str(), value);
            kind = KxOrvexDeviceSettingType(param.c_str());
        } else {
            m_preset.getParamDefault(dsp, group, param, value);
            kind = int(m_preset.getParamValueType(dsp, group, param));
        }
        KxVariant enabled;
        KxVariant stored;
        // Only a value stored in the snapshot counts as use. Without one, the flag comes from the
        // controller group, and false is the last resort.
        if (m_preset.getParamValue(-1, snapshot, path + ".@value", stored)) {
            value = stored;
            if (!m_preset.getParamValue(-1, snapshot, path + ".@fs_enabled", enabled)) {
                enabled = KxVariant(false);
            }
            counters[o] += 1;
            written = true;
        } else if (!m_preset.getParamValue(-1, "controller", name + ".@fs_enabled", enabled)) {
            enabled = KxVariant(false);
        }
        // The conversion comes after the choice between stored and default value, so either one is
        // written in the type of its target.
        KxOrvexCoerceValue(value, kind);
        if (next < kControllerStates) {
            table.itemAt(next++) = triple(KxVariant(enabled.toBool()), KxVariant(std::uint8_t(o)), value);
        }
    }
    return written;
}

bool KxOrvexBlobCodec::writeSnapshotBlocks(const KxString& snapshot, KxVariant& table,
                                           std::uint32_t* counters) {
    // The filler has null where a real row has its address map. The reader skips rows whose
    // address is not a map, so padding sets no block state.
    fill(table, kBlockStates, pair(KxVariant(), KxVariant(false)));
    int next = 0;
    bool written = false;
    for (int dsp = 0; dsp < KxOrvexPreset::kDspCount; ++dsp) {
        for (int block = 0; block < KxOrvexPreset::kBlockGroupCount; ++block) {
            KxString group;
            group.format("block%d", block);
            if (!m_preset.isGroupPopulated(dsp, group)) {
                continue;
            }
            KxString entry;
            entry.format("blocks.dsp%d.%s", dsp, group.c_str());
            KxVariant state;
            if (m_preset.getParamValue(-1, snapshot, entry, state)) {
                counters[dsp * KxOrvexPreset::kBlockGroupCount + block] += 1;
                written = true;
            } else {
                // A block the snapshot does not mention is written with its current @enabled
                // state, but it is not counted and does not mark the snapshot as used.
                m_preset.getParamValue(dsp, group, "@enabled", state);
            }
            if (state.isNull() || next >= kBlockStates) {
                continue;
            }
            KxVariant path, position;
            m_preset.getParamValue(dsp, group, "@path", path);
            m_preset.getParamValue(dsp, group, "@position", position);
            std::uint32_t zone = 0;
            std::uint32_t index = 0;
            // The position along the path is turned into zone and index, as in writeZones, and
            // stored under the same keys 23, 24 and 25 that writeBlock uses for a block's address.
            m_preset.zoneForPosition(dsp, path.toUInt32(), position.toUInt32(), zone, index);
            KxVariant address;
            address.setToDictionary();
            address.valueForKey(KxVariantMakeKey(0, 23)) = KxVariant(std::int32_t(dsp));
            address.valueForKey(KxVariantMakeKey(1, 24)) = KxVariant(zone);
            address.valueForKey(KxVariantMakeKey(2, 25)) = KxVariant(index);
            table.itemAt(next++) = pair(address, state);
        }
    }
    return written;
}

// Needs the assignment names and block slots to be filled already, since rows refer to them by
// number. Rows that do not resolve are skipped one by one, and the method returns success
// regardless.
KxErr KxOrvexBlobCodec::readSnapshotSection(const KxVariant& section) {
    m_preset.setParamValue(-1, "global", "@current_snapshot", KxVariant(section.valueForKey(6u).toUInt32()),
                           true);
    const KxVariant& entries = section.valueForKey(10u);
    for (int i = 0; i < entries.count() && entries.type() == KxVariant::TypeArray; ++i) {
        const KxString key = snapshotKey(i);
        const KxVariant& entry = entries.itemAt(i);
        m_preset.setParamValue(-1, key, "@name", KxVariant(KxStringFromBinaryVariant(entry.valueForKey(4u))),
                               true);
        const KxVariant& tempo = entry.valueForKey(5u);
        m_preset.setParamValue(-1, key, "@tempo",
                               tempo.type() == KxVariant::TypeFloat ? tempo : KxVariant(0.0f), true);
        // Name and tempo are taken over before this test, so an unused snapshot keeps them while
        // its tables are ignored. A tempo that is not a float has been stored as 0 by then.
        if (!entry.valueForKey(0u).toBool()) {
            continue;
        }
        const KxVariant& commands = entry.valueForKey(1u);
        for (int j = 0; j < commands.count() && commands.type() == KxVariant::TypeArray; ++j) {
            const KxVariant& state = commands.itemAt(j);
            const char* slot = KxOrvexCommandSlotName(state.itemAt(0).toUInt32());
            // Padding rows are meant to drop out here, because their slot number has no command
            // name.
            if (!isArrayOf(state, 3) || slot == nullptr) {
                continue;
            }
            const KxString path = KxString("commands.") + slot;
            m_preset.setParamValue(-1, key, path + ".@fs_enabled", state.itemAt(1), true);
            m_preset.setParamValue(-1, key, path + ".@value", state.itemAt(2), true);
        }
        const KxVariant& controllers = entry.valueForKey(2u);
        for (int j = 0; j < controllers.count() && controllers.type() == KxVariant::TypeArray; ++j) {
            const KxVariant& state = controllers.itemAt(j);
            // Read in full width: a wider index must not wrap onto a real assignment.
            const std::uint32_t index = state.itemAt(1).toUInt32();
            // The conditions must stay in this order: the bound on the index protects the table
            // access that follows it. An index within range but without a name is skipped, since
            // no parameter path could be built for it.
            if (!isArrayOf(state, 3) || index >= std::uint32_t(KxOrvexPreset::kAssignmentNameSlots) ||
                m_preset.m_assignmentNames[index].isEmpty()) {
                continue;
            }
            const KxString path = KxString("controllers.") + m_preset.m_assignmentNames[index];
            m_preset.setParamValue(-1, key, path + ".@fs_enabled", state.itemAt(0), true);
            m_preset.setParamValue(-1, key, path + ".@value", state.itemAt(2), true);
        }
        const KxVariant& blocks = entry.valueForKey(3u);
        for (int j = 0; j < blocks.count() && blocks.type() == KxVariant::TypeArray; ++j) {
            const KxVariant& state = blocks.itemAt(j);
            const KxVariant& address = state.itemAt(0);
            if (!isArrayOf(state, 2) || address.type() != KxVariant::TypeDictionary) {
                continue;
            }
            const std::int32_t dsp = address.valueForKey(23u).toInt32();
            // The address is resolved through the block numbers given out while the DSP sections
            // were read, so a state follows its block even if the block had another number when
            // the blob was written. A negative slot means that no block is found there.
            const std::int32_t slot = m_preset.blockSlot(dsp, address.valueForKey(24u).toUInt32(),
                                                         address.valueForKey(25u).toUInt32());
            if (slot < 0) {
                continue;
            }
            KxString path;
            // A block state is stored directly at its path, with no field name after it, so slot 3
            // on DSP 1 becomes "blocks.dsp1.block3". writeSnapshotBlocks looks it up under the
            // same spelling.
            path.format("blocks.dsp%d.block%d", dsp, slot);
            m_preset.setParamValue(-1, key, path, KxVariant(state.itemAt(1).toBool()), true);
        }
    }
    return KxERRSUCCESS;
}

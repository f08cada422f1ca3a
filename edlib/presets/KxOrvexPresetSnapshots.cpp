/*
 * Keeps the per-snapshot copies of controller values, command values, block states and tempo, and
 * builds the first snapshots for content that has none. The setters go through writeCurrent to the
 * one snapshot that "@current_snapshot" in the global group names, while the removers go through
 * removeFromAll and drop a path from all eight. Both sides must build the same dotted paths, or
 * entries written by one would outlive removal by the other.
 */
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSettingTables.h"

namespace {

constexpr const char* kGlobalGroup = "global";
constexpr int kSnapshotCount = 8;
// The instant and footswitch slots; the toe switch, pedals and guitar knobs keep no snapshot state.
constexpr int kSnapshotSlotCount = 18;
constexpr float kDefaultTempo = 120.0f;

KxVariant snapshotKey(std::uint32_t index) {
    KxString key;
    key.format("snapshot%u", index);
    return key;
}

// The assignment path of a parameter under "controllers", as the "controller" group names it.
KxString controllerPath(std::int32_t dsp, const KxString& group, const KxString& param) {
    KxString path;
    if (dsp < 0) {
        path.format("controllers.%s.%s", group.c_str(), param.c_str());
    } else {
        path.format("controllers.dsp%d.%s.%s", dsp, group.c_str(), param.c_str());
    }
    return path;
}

KxString commandPath(const KxString& slot, const char* key) {
    return KxString("commands.") + slot + "." + key;
}

KxString blockPath(std::int32_t dsp, const KxString& group) {
    KxString path;
    path.format("blocks.dsp%d.%s", dsp, group.c_str());
    return path;
}

std::uint32_t currentSnapshot(const KxOrvexPreset& preset) {
    KxVariant current;
    preset.getParamValue(-1, kGlobalGroup, "@current_snapshot", current);
    return current.toUInt32();
}

// Creating writes make the snapshot group and every missing level of the path; updating writes change only an
// entry that exists.
void writeCurrent(KxOrvexPreset& preset, const KxString& key, const KxVariant& value, bool create) {
    preset.setParamValue(-1, snapshotKey(currentSnapshot(preset)), key, value, create);
}

// Covers snapshot0 to snapshot7, not just the current one, because a removed block or assignment
// is gone for the whole preset.
void removeFromAll(KxOrvexPreset& preset, const KxString& key) {
    for (int i = 0; i < kSnapshotCount; ++i) {
        preset.removeParam(-1, snapshotKey(std::uint32_t(i)), key);
    }
}

} // namespace

// Copies the parameter's present value and the given flag into the current snapshot, making the
// entry that the two setters below can then update.
void KxOrvexPreset::storeSnapshotController(std::int32_t dsp, const KxString& group, const KxString& param,
                                            bool enabled) {
    KxVariant value;
    if (group == "global_device") {
        // Device-level settings live on the device; the snapshot starts from the setting's default.
        if (!KxOrvexDeviceSettingDefault(param.c_str(), value)) {
            value = KxVariant(0.0f);
        }
    } else {
        getParamValue(dsp, group, param, value);
    }
    const KxString path = controllerPath(dsp, group, param);
    writeCurrent(*this, path + ".@value", value, true);
    writeCurrent(*this, path + ".@fs_enabled", KxVariant(enabled), true);
}

void KxOrvexPreset::setSnapshotControllerValue(std::int32_t dsp, const KxString& group, const KxString& param,
                                               const KxVariant& value) {
    // A parameter without an entry in the current snapshot gets none, so a value change cannot
    // make a half-filled entry that lacks "@fs_enabled".
    writeCurrent(*this, controllerPath(dsp, group, param) + ".@value", value, false);
}

void KxOrvexPreset::setSnapshotControllerEnabled(std::int32_t dsp, const KxString& group,
                                                 const KxString& param, bool enabled) {
    writeCurrent(*this, controllerPath(dsp, group, param) + ".@fs_enabled", KxVariant(enabled), false);
}

void KxOrvexPreset::setSnapshotCommandValue(const KxString& slot, const KxVariant& value) {
    writeCurrent(*this, commandPath(slot, "@value"), value, true);
}

void KxOrvexPreset::setSnapshotCommandEnabled(const KxString& slot, bool enabled) {
    writeCurrent(*this, commandPath(slot, "@fs_enabled"), KxVariant(enabled), true);
}

void KxOrvexPreset::setSnapshotBlockEnabled(std::int32_t dsp, const KxString& group, bool enabled) {
    // The flag is the value at the block path itself, with no key below it, so
    // removeSnapshotBlockEntries drops it by that same path.
    writeCurrent(*this, blockPath(dsp, group), KxVariant(enabled), true);
}

void KxOrvexPreset::setSnapshotTempo(float tempo) {
    writeCurrent(*this, "@tempo", KxVariant(tempo), true);
}

void KxOrvexPreset::removeSnapshotBlockEntries(std::int32_t dsp, const KxString& group) {
    removeFromAll(*this, blockPath(dsp, group));
}

void KxOrvexPreset::removeSnapshotCommandEntries(const KxString& group) {
    removeFromAll(*this, KxString("commands.") + group);
}

void KxOrvexPreset::removeSnapshotGroupControllerEntries(std::int32_t dsp, const KxString& group) {
    // The path stops at the group, as in "controllers.dsp0.block2", so the entries of all its
    // parameters go at once.
    KxString key;
    if (dsp < 0) {
        key.format("controllers.%s", group.c_str());
    } else {
        key.format("controllers.dsp%d.%s", dsp, group.c_str());
    }
    removeFromAll(*this, key);
}

void KxOrvexPreset::removeSnapshotControllerEntries(std::int32_t dsp, const KxString& group,
                                                    const KxString& param) {
    removeFromAll(*this, controllerPath(dsp, group, param));
}

void KxOrvexPreset::copyTopLevelGroup(const KxString& source, const KxString& target) {
    KxEdLibParamGroup copy(formatVersion());
    copyGroup(copy, -1, source);
    setGroup(-1, target, copy);
}

void KxOrvexPreset::swapTopLevelGroups(const KxString& a, const KxString& b) {
    KxEdLibParamGroup copyA(formatVersion());
    KxEdLibParamGroup copyB(formatVersion());
    // Both groups are copied before either is written; otherwise the second write would give b its
    // own content back.
    copyGroup(copyA, -1, a);
    copyGroup(copyB, -1, b);
    setGroup(-1, a, copyB);
    setGroup(-1, b, copyA);
}

// Copies the preset's present controllers, blocks and commands into snapshot 0 and gives all eight
// a name and tempo. Snapshots 1 to 7 receive nothing else here.
void KxOrvexPreset::createDefaultSnapshots() {
    // Must come first: the storing methods below write to whichever snapshot this names.
    setParamValue(-1, kGlobalGroup, "@current_snapshot", KxVariant(std::int32_t(0)), true);
    for (std::int32_t dsp = 0; dsp <= 1; ++dsp) {
        for (int n = 0; n < kBlockGroupCount; ++n) {
            KxString block;
            block.format("block%d", n);
            KxArray<KxString> params;
            getControllerAssignments(dsp, block, params, false);
            for (int i = 0; i < params.count(); ++i) {
                KxString flagKey;
                // The switch flag is in the "controller" group beside the assignment, where
                // convertFootswitchList writes it for older content.
                flagKey.format("dsp%d.%s.%s.@fs_enabled", dsp, block.c_str(), params.at(i).c_str());
                KxVariant enabled;
                getParamValue(-1, "controller", flagKey, enabled);
                storeSnapshotController(dsp, block, params.at(i), enabled.toBool());
            }
            KxVariant enabled;
            // Only a block that holds "@enabled" gets a block entry; unused block numbers leave
            // none.
            if (getParamValue(dsp, block, "@enabled", enabled)) {
                setSnapshotBlockEnabled(dsp, block, enabled.toBool());
            }
        }
    }
    for (int slot = 0; slot < kSnapshotSlotCount; ++slot) {
        const KxString name = KxOrvexCommandSlotName(unsigned(slot));
        const KxVariant group(name);
        KxVariant command;
        if (!getParamValue(-1, group, "@command", command)) {
            continue;
        }
        const std::uint32_t type = command.toUInt32();
        // The range is tested before the type is converted to int for the table functions; types
        // outside 1 to 10, 0 among them, get no snapshot entry.
        if (type < 1 || type > 10 || !KxOrvexIsSnapshotCommand(slot, int(type))) {
            continue;
        }
        const char* const* fields = nullptr;
        int count = 0;
        int snapshotField = -1;
        KxOrvexCommandTypeFields(int(type), fields, count, snapshotField);
        // The value stays 0 when the type has no snapshot field, shown by a negative index, or the
        // slot lacks that field.
        KxVariant value(std::uint32_t(0));
        KxVariant field;
        if (snapshotField >= 0 && getParamValue(-1, group, fields[snapshotField], field)) {
            value = field;
        }
        KxVariant enabled;
        getParamValue(-1, group, "@fs_enabled", enabled);
        setSnapshotCommandValue(name, value);
        setSnapshotCommandEnabled(name, enabled.toBool());
    }
    for (int i = 0; i < kSnapshotCount; ++i) {
        KxString name;
        // Names count from one: snapshot0 is called "SNAPSHOT 1" and snapshot7 "SNAPSHOT 8".
        name.format("SNAPSHOT %d", i + 1);
        const KxVariant key = snapshotKey(std::uint32_t(i));
        setParamValue(-1, key, "@name", name, true);
        setParamValue(-1, key, "@tempo", KxVariant(kDefaultTempo), true);
    }
}

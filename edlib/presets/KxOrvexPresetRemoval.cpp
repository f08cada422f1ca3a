#include "edlib/presets/KxOrvexPreset.h"

namespace {

constexpr const char* kGlobalGroup = "global";

// The DSP whose groups an address names, as the base resolves it: -1 outside the DSPs, 1, or 0 for every
// other number. Clean-up paths use it so they name the group that was removed.
std::int32_t addressedDsp(std::int32_t dsp) {
    return dsp < 0 ? -1 : (dsp == 1 ? 1 : 0);
}

KxString dspEntry(std::int32_t dsp, const KxString& group) {
    KxString entry;
    entry.format("dsp%d.%s", dsp, group.c_str());
    return entry;
}

} // namespace

// Removing or clearing a group drops its controller assignments and their snapshot values;
// removing it also drops its footswitch assignment and snapshot entries and moves the cursor off it.
bool KxOrvexPreset::removeGroup(std::int32_t dsp, const KxVariant& key, bool clearOnly) {
    KxVariant path, position;
    getParamValue(dsp, key, "@path", path);
    getParamValue(dsp, key, "@position", position);
    if (!KxEdLibPresetV5::removeGroup(dsp, key, clearOnly)) {
        return false;
    }
    const std::int32_t groupDsp = addressedDsp(dsp);
    const KxString name = key.toString();
    if (clearOnly) {
        removeBlockControllerAssignments(groupDsp, name);
        return true;
    }
    removeSnapshotBlockEntries(groupDsp, name);
    removeSnapshotCommandEntries(name);
    removeBlockControllerAssignments(groupDsp, name);
    removeBlockFootswitchAssignments(groupDsp, name);

    KxVariant cursorGroup, cursorDsp;
    if (!getParamValue(-1, kGlobalGroup, "@cursor_group", cursorGroup) || cursorGroup.toString() != name) {
        return true;
    }
    // Both DSPs may hold a group of the same key; only the cursor on the removed one moves.
    if (getParamValue(-1, kGlobalGroup, "@cursor_dsp", cursorDsp) && !cursorDsp.isNull() &&
        addressedDsp(cursorDsp.toInt32()) != groupDsp) {
        return true;
    }
    setParamValue(-1, kGlobalGroup, "@cursor_group", "", true);
    setParamValue(-1, kGlobalGroup, "@cursor_dsp", KxVariant(groupDsp), true);
    setParamValue(-1, kGlobalGroup, "@cursor_path", path, true);
    setParamValue(-1, kGlobalGroup, "@cursor_position", position, true);
    return true;
}

void KxOrvexPreset::removeBlockControllerAssignments(std::int32_t dsp, const KxString& group) {
    if (dsp >= 0) {
        removeParam(-1, "controller", dspEntry(dsp, group));
    } else if (group == "global") {
        // Outside the DSPs only the global group has assignments, under "global.%s".
        removeParam(-1, "controller", group);
    } else {
        return;
    }
    removeSnapshotGroupControllerEntries(dsp, group);
}

void KxOrvexPreset::removeBlockFootswitchAssignments(std::int32_t dsp, const KxString& group) {
    removeParam(-1, "footswitch", dspEntry(dsp, group));
}

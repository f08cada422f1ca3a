/*
 * Reads the controller assignments out of the nested dictionaries of the "controller" group and
 * lists them as dotted paths, by controller number, by group or by the block a global one applies
 * to. Entries under a DSP lie two levels deep, group then parameter, while those under the two
 * global prefixes lie one level deep, and each walk has to follow that difference. Nothing is
 * cached or changed in the preset. An entry that is no dictionary is skipped, so a damaged group
 * shortens a result rather than failing the call.
 */
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/internal/KxOrvexGroupValues.h"

namespace {

using kxpreset::dspPrefix;
using kxpreset::isDictionary;
using kxpreset::member;

constexpr const char* kControllerGroup = "controller";
constexpr const char* kGlobal = "global";
constexpr const char* kGlobalDevice = "global_device";

// The map creates the list on a controller's first path. Controller 0 is listed like any other
// number here, whereas countControllerAssignments leaves it out.
void appendIfAssigned(KxOrvexPreset::AssignmentMap& map, const KxString& path, const KxVariant& assignment) {
    if (const KxVariant* controller = member(assignment, "@controller")) {
        map[controller->toUInt32()].append(path);
    }
}

} // namespace

// Controller assignments live in the "controller" group under "dsp%d.%s.%s", "global.%s" and
// "global_device.%s".
void KxOrvexPreset::collectControllerAssignmentsOf(const KxString& prefix, AssignmentMap& map) const {
    KxVariant entry;
    getParamValue(-1, kControllerGroup, prefix, entry);
    if (!isDictionary(entry)) {
        return;
    }
    // Decides the depth of the walk: "global" plus a key is already a full path, but "dsp0" needs
    // a group and a parameter, as in "dsp0.block3.Drive".
    const bool global = prefix == kGlobal || prefix == kGlobalDevice;
    for (auto it = entry.dictionaryValue()->begin(); !it.isEnd(); ++it) {
        const KxString path = prefix + "." + it.key().toString();
        if (global) {
            appendIfAssigned(map, path, it.value());
        } else if (isDictionary(it.value())) {
            for (auto param = it.value().dictionaryValue()->begin(); !param.isEnd(); ++param) {
                appendIfAssigned(map, path + "." + param.key().toString(), param.value());
            }
        }
    }
}

// Adds to what the map already holds; a caller who wants only the current state passes an empty
// one.
void KxOrvexPreset::collectControllerAssignments(AssignmentMap& map) const {
    for (const char* prefix : {"dsp0", "dsp1", kGlobal, kGlobalDevice}) {
        collectControllerAssignmentsOf(prefix, map);
    }
}

// A DSP of 0 or more selects that DSP, narrowed to one group unless group is empty. A negative DSP
// selects the named global entry, or everything when group is empty. Results are appended and out
// is not cleared, which the recursive calls below rely on.
void KxOrvexPreset::getControllerAssignments(std::int32_t dsp, const KxString& group, KxArray<KxString>& out,
                                             bool fullPath) const {
    auto appendKeys = [&out, fullPath](const KxString& prefix, const KxVariant& entry) {
        if (!isDictionary(entry)) {
            return;
        }
        for (auto it = entry.dictionaryValue()->begin(); !it.isEnd(); ++it) {
            const KxString key = it.key().toString();
            // Without fullPath only the last segment is kept, so equal parameter names from
            // different groups can no longer be told apart.
            out.append(fullPath ? prefix + "." + key : key);
        }
    };
    if (dsp >= 0) {
        const KxString prefix = dspPrefix(dsp);
        KxVariant entry;
        getParamValue(-1, kControllerGroup, prefix, entry);
        if (!isDictionary(entry)) {
            return;
        }
        for (auto it = entry.dictionaryValue()->begin(); !it.isEnd(); ++it) {
            const KxString key = it.key().toString();
            if (group.isEmpty() || key == group) {
                appendKeys(prefix + "." + key, it.value());
            }
        }
    } else if (!group.isEmpty()) {
        KxVariant entry;
        getParamValue(-1, kControllerGroup, group, entry);
        appendKeys(group, entry);
    } else {
        // The recursion ends after one level, since each of these calls passes either a DSP number
        // or a group name.
        getControllerAssignments(0, KxString(), out, fullPath);
        getControllerAssignments(1, KxString(), out, fullPath);
        getControllerAssignments(-1, kGlobal, out, fullPath);
        getControllerAssignments(-1, kGlobalDevice, out, fullPath);
    }
}

// Covers the two DSP entries only; global assignments do not add to the count.
std::int32_t KxOrvexPreset::countControllerAssignments() const {
    std::int32_t count = 0;
    for (std::int32_t dsp = 0; dsp <= 1; ++dsp) {
        KxVariant entry;
        getParamValue(-1, kControllerGroup, dspPrefix(dsp), entry);
        if (!isDictionary(entry)) {
            continue;
        }
        for (auto group = entry.dictionaryValue()->begin(); !group.isEnd(); ++group) {
            if (!isDictionary(group.value())) {
                continue;
            }
            for (auto param = group.value().dictionaryValue()->begin(); !param.isEnd(); ++param) {
                const KxVariant* controller = member(param.value(), "@controller");
                // Number 0 counts as unassigned, so an entry may be present without being counted.
                if (controller != nullptr && controller->toInt32() != 0) {
                    ++count;
                }
            }
        }
    }
    return count;
}

// Unlike getControllerAssignments, this clears out first and returns full paths in all cases.
void KxOrvexPreset::getGlobalControllerAssignments(std::int32_t dsp, const KxString& block,
                                                   KxArray<KxString>& out) const {
    out.removeAll();
    for (const char* prefix : {kGlobal, kGlobalDevice}) {
        KxVariant entry;
        getParamValue(-1, kControllerGroup, prefix, entry);
        if (!isDictionary(entry)) {
            continue;
        }
        for (auto it = entry.dictionaryValue()->begin(); !it.isEnd(); ++it) {
            const KxVariant* assignedDsp = member(it.value(), "@globaldsp");
            const KxVariant* assignedBlock = member(it.value(), "@globalblock");
            // An absent or null "@globaldsp" fits any DSP, and "@globalblock" works the same way:
            // an entry with DSP 1 and no block is returned for every block of DSP 1 and for none
            // of DSP 0.
            const bool dspMatches =
                assignedDsp == nullptr || assignedDsp->isNull() || assignedDsp->toInt32() == dsp;
            const bool blockMatches =
                assignedBlock == nullptr || assignedBlock->isNull() || assignedBlock->toString() == block;
            if (dspMatches && blockMatches) {
                out.append(KxString(prefix) + "." + it.key().toString());
            }
        }
    }
}

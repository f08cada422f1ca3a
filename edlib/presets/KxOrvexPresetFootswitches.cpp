/*
 * Finds, counts and edits what the footswitches of a preset are assigned to. Collecting turns
 * stored entries into a map from a number to dotted paths, and the property setter writes through
 * those paths; counting walks the stored groups itself and does not use the map. The numberings
 * must agree: zero-based footswitch k is "@fs_index" k + 1, controller k + 6 and command slot k +
 * 6. Nothing is cached, so each call reads the groups anew.
 */
#include "edlib/presets/KxOrvexAssignmentNames.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/internal/KxOrvexGroupValues.h"

namespace {

using kxpreset::dspPrefix;
using kxpreset::isDictionary;
using kxpreset::member;

constexpr const char* kControllerGroup = "controller";
constexpr const char* kFootswitchGroup = "footswitch";

constexpr int kFirstFootswitchSlot = 6;
constexpr int kExpSwitchSlot = 18;
constexpr std::int32_t kFirstFootswitchController = 6;
constexpr std::int32_t kLastFootswitchController = 17;
// A footswitch that switches a block of this type is the one the count reports as found.
constexpr std::int32_t kFoundBlockType = 6;

} // namespace

// Footswitch assignments: blocks in the "footswitch" group under "dsp%d.%s", parameters as
// controllers 6 to 17, commands in the footswitch's command slot.
void KxOrvexPreset::collectFootswitchAssignments(std::int32_t dsp, AssignmentMap& map) const {
    const KxString prefix = dspPrefix(dsp);
    KxVariant entry;
    getParamValue(-1, kFootswitchGroup, prefix, entry);
    if (!isDictionary(entry)) {
        return;
    }
    for (auto it = entry.dictionaryValue()->begin(); !it.isEnd(); ++it) {
        if (const KxVariant* index = member(it.value(), "@fs_index")) {
            // Computed in uint32: footswitch 0 lands under 0xFFFFFFFF, which no reader asks for.
            map[index->toUInt32() - 1u].append(prefix + "." + it.key().toString());
        }
    }
}

// Element k of counts is footswitch k, zero-based, with the expression-pedal switch at 12; found
// is one-based, and 0 means no match.
void KxOrvexPreset::countFootswitchAssignments(std::int32_t (&counts)[13], std::int32_t& found) const {
    for (std::int32_t& count : counts) {
        count = 0;
    }
    found = 0;
    for (std::int32_t dsp = 0; dsp <= 1; ++dsp) {
        const KxString prefix = dspPrefix(dsp);
        KxVariant blocks;
        getParamValue(-1, kFootswitchGroup, prefix, blocks);
        if (isDictionary(blocks)) {
            for (auto it = blocks.dictionaryValue()->begin(); !it.isEnd(); ++it) {
                const KxVariant* index = member(it.value(), "@fs_index");
                if (index == nullptr) {
                    continue;
                }
                const std::int32_t k = index->toInt32();
                // Checked before use as an index; KxOrvexFootswitchCount must not exceed the 13
                // elements of counts.
                if (k < 1 || k > std::int32_t(KxOrvexFootswitchCount)) {
                    continue;
                }
                ++counts[k - 1];
                KxVariant type;
                if (getParamValue(dsp, it.key(), "@type", type) && type.toInt32() == kFoundBlockType) {
                    // A later match replaces an earlier one, so with a match on each DSP the one
                    // on DSP 1 is reported.
                    found = k;
                }
            }
        }
        KxVariant params;
        getParamValue(-1, kControllerGroup, prefix, params);
        if (!isDictionary(params)) {
            continue;
        }
        for (auto group = params.dictionaryValue()->begin(); !group.isEnd(); ++group) {
            if (!isDictionary(group.value())) {
                continue;
            }
            for (auto param = group.value().dictionaryValue()->begin(); !param.isEnd(); ++param) {
                const KxVariant* controller = member(param.value(), "@controller");
                if (controller == nullptr) {
                    continue;
                }
                const std::int32_t n = controller->toInt32();
                // Other controllers share this group and are passed over; controller 8 counts for
                // element 2.
                if (n >= kFirstFootswitchController && n <= kLastFootswitchController) {
                    ++counts[n - kFirstFootswitchController];
                }
            }
        }
    }
    // Slot 18 fills element 12, which no controller number above reaches. A "@command" of 0 counts
    // as none.
    for (int slot = kFirstFootswitchSlot; slot <= kExpSwitchSlot; ++slot) {
        KxVariant command;
        if (getParamValue(-1, KxOrvexCommandSlotName(unsigned(slot)), "@command", command) &&
            command.toInt32() != 0) {
            ++counts[slot - kFirstFootswitchSlot];
        }
    }
}

void KxOrvexPreset::setAssignmentProperty(const KxString& kind, std::int32_t number, const KxString& property,
                                          const KxVariant& value, KxArray<KxString>* changed) {
    if (kind.isEmpty()) {
        return;
    }
    // Every step stores or removes, even an unchanged value; only the changed list compares.
    auto apply = [this, &value, changed](const KxVariant& group, const KxString& key) {
        KxVariant current;
        // Read before the write so the comparison sees the old value. The list receives the key
        // alone, without the group it belongs to.
        getParamValue(-1, group, key, current);
        if (changed != nullptr && current.compare(value) != 0) {
            changed->append(key);
        }
        if (value.isNull()) {
            removeParam(-1, group, key);
        } else {
            setParamValue(-1, group, key, value, true);
        }
    };
    AssignmentMap map;
    if (kind == "footswitch") {
        collectFootswitchAssignments(0, map);
        collectFootswitchAssignments(1, map);
        // Number 3 reads key 2, where collectFootswitchAssignments put the entries with
        // "@fs_index" 3.
        const KxArray<KxString>& paths = map[std::uint32_t(number) - 1u];
        for (int i = 0; i < paths.count(); ++i) {
            apply(kFootswitchGroup, paths.at(i) + "." + property);
        }
    } else if (kind == "controller") {
        if (number < 1 || number > 12) {
            return;
        }
        collectControllerAssignments(map);
        // Footswitch numbers 1 to 12 are controllers 6 to 17, so number 1 reads key 6.
        const KxArray<KxString>& paths = map[std::uint32_t(number) + 5u];
        for (int i = 0; i < paths.count(); ++i) {
            apply(kControllerGroup, paths.at(i) + "." + property);
        }
    } else {
        // Any other kind is taken as a group name, and number is not used. A group without
        // "@command" is left alone, so setting a property does not create a command slot.
        const KxVariant slot(kind);
        KxVariant command;
        if (getParamValue(-1, slot, "@command", command)) {
            apply(slot, property);
        }
    }
}

// The preset file form of KxOrvexPreset: the content upgrade of older files and validation.

#include "edlib/KxEdLibErr.h"
#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexAssignmentNames.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexPreset.h"

#include <cstring>

namespace {

constexpr const char* kGlobalModel = "@global_params";
constexpr const char* kFootswitchLists = "footswitches";
constexpr const char* kControllerLists = "controllers";
constexpr std::uint32_t kFootswitchExpSwitch = 12;
// Offset from a zero-based footswitch to both its controller number and its command slot:
// footswitch 0 is 6, footswitch 11 is 17.
constexpr std::uint32_t kFirstFootswitchController = 6;

// Footswitch presentation of an old list entry and its key in the current layout.
const char* const kPresentation[][2] = {
    {"@momentary", "@fs_momentary"},     {"@label", "@fs_label"},
    {"@ledcolor", "@fs_ledcolor"},       {"@enabled", "@fs_enabled"},
    {"@customlabel", "@fs_customlabel"}, {"@customcolor", "@fs_customcolor"},
};

// Keys that describe the group itself rather than a model parameter; validateGroup leaves their
// values alone. The whole key must match.
bool isStructuralKey(const KxVariant& key) {
    const char* const structural[] = {"@model", "@type", "@path", "@position", "@cab"};
    const KxString text = key.stringValue();
    for (const char* name : structural) {
        if (text == KxString(name)) {
            return true;
        }
    }
    return false;
}

bool isEmptyValue(const KxVariant& value) {
    return value.isNull() || (value.type() == KxVariant::TypeString && value.stringValue().isEmpty());
}

// The type is compared first, so an integer 1 coerced to a floating-point 1 counts as a change
// even if compare finds the two equal.
bool differs(const KxVariant& a, const KxVariant& b) {
    return a.type() != b.type() || a.compare(b) != 0;
}

// Names one element of a list by dotted path: list "fs" and index 2 give "fs.2", to which callers
// add a key such as ".@dsp".
KxString entryPrefix(const char* list, int index) {
    KxString prefix;
    prefix.format("%s.%d", list, index);
    return prefix;
}

// The model a group is validated against; false for a group that names none.
bool validationModel(std::int32_t dsp, const KxString& key, const KxEdLibParamGroup& group, KxString& model) {
    if (dsp < 0 && key == KxString("global")) {
        model = kGlobalModel;
        return true;
    }
    KxVariant stored;
    group.getValue("@model", stored);
    model = stored.stringValue();
    return stored.type() == KxVariant::TypeString;
}

} // namespace

// The base reading, then the upgrade of older content to the current group layout.
KxErr KxOrvexPreset::fromVariant(const KxVariant& value, bool resetDirty, bool metaOnly) {
    const KxErr result = KxEdLibPresetV5::fromVariant(value, resetDirty, metaOnly);
    if (result < 0 || metaOnly) {
        return result;
    }
    // Each list is converted before it is removed, since the conversion reads from it.
    // Footswitches go first: where both lists assign the same parameter, the controller list
    // writes "@controller" last and wins.
    if (isGroupPopulated(-1, kFootswitchLists)) {
        convertFootswitchList();
        removeGroup(-1, kFootswitchLists, false);
    }
    if (isGroupPopulated(-1, kControllerLists)) {
        convertControllerList();
        removeGroup(-1, kControllerLists, false);
    }
    // The command upgrades work on the slots that convertFootswitchList may just have filled, so
    // they follow it; the default snapshots copy from slots and assignments, so they come after
    // both.
    upgradeCommandMinToValue();
    upgradeCommandCurrentState();
    if (!isGroupPopulated(-1, "snapshot0")) {
        createDefaultSnapshots();
    }
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    KxVariant inputZ;
    if (definitions != nullptr && !getParamValue(-1, "global", "@guitarinputZ", inputZ)) {
        definitions->getParamDefault(kGlobalModel, "@guitarinputZ", inputZ);
        setParamValue(-1, "global", "@guitarinputZ", inputZ, true);
    }
    // The upgraded content is what the file means; a caller asking for a clean preset gets one.
    if (resetDirty) {
        m_dirty = false;
    }
    return result;
}

// Turns the old layout, a list of parameters per controller, into the current one, an entry per
// parameter that names its controller. Entry 0 of controller 3's list with "@dsp" 0, "@group"
// "block2" and "@param" "Gain" becomes "dsp0.block2.Gain.@controller" = 3 in the "controller"
// group.
void KxOrvexPreset::convertControllerList() {
    for (std::uint32_t controller = 1; controller < KxOrvexControllerCount; ++controller) {
        const char* name = KxOrvexControllerName(controller);
        if (*name == '\0') {
            continue;
        }
        KxVariant list;
        getParamValue(-1, kControllerLists, name, list);
        if (list.type() != KxVariant::TypeArray) {
            continue;
        }
        for (int i = 0; i < list.count(); ++i) {
            const KxString prefix = entryPrefix(name, i);
            KxVariant dsp, group, param;
            getParamValue(-1, kControllerLists, prefix + ".@dsp", dsp);
            getParamValue(-1, kControllerLists, prefix + ".@group", group);
            getParamValue(-1, kControllerLists, prefix + ".@param", param);
            // Only the two DSPs have parameters to assign.
            if (dsp.toInt32() != 0 && dsp.toInt32() != 1) {
                continue;
            }
            KxString path;
            path.format("dsp%d.%s.%s", dsp.toInt32(), group.stringValue().c_str(),
                        param.stringValue().c_str());
            // A parameter has one entry, so when two lists name it the higher controller number,
            // written later, replaces the lower.
            setParamValue(-1, "controller", path + ".@controller", KxVariant(controller), true);
            for (const char* key : {"@min", "@max", "@cc"}) {
                copyTopLevelParam(kControllerLists, prefix, key, "controller", path, key);
            }
        }
    }
}

// Sorts the old entries of each footswitch by "@type": 1 is a block and goes to the "footswitch"
// group, 2 a parameter and goes to the "controller" group, 3 a command and goes to the
// footswitch's slot group. Each case sets targetGroup and targetPrefix for the shared copy at the
// end.
void KxOrvexPreset::convertFootswitchList() {
    for (std::uint32_t footswitch = 0; footswitch < KxOrvexFootswitchCount; ++footswitch) {
        const char* name = KxOrvexFootswitchName(footswitch);
        KxVariant list;
        getParamValue(-1, kFootswitchLists, name, list);
        if (list.type() != KxVariant::TypeArray) {
            continue;
        }
        for (int i = 0; i < list.count(); ++i) {
            const KxString prefix = entryPrefix(name, i);
            KxVariant type, dsp, group, param;
            getParamValue(-1, kFootswitchLists, prefix + ".@type", type);
            getParamValue(-1, kFootswitchLists, prefix + ".@dsp", dsp);
            getParamValue(-1, kFootswitchLists, prefix + ".@group", group);
            getParamValue(-1, kFootswitchLists, prefix + ".@param", param);
            const bool onDsp = dsp.toInt32() == 0 || dsp.toInt32() == 1;
            KxString targetGroup;
            KxString targetPrefix;
            switch (type.toUInt32()) {
            case 1:
                if (!onDsp) {
                    continue;
                }
                targetGroup = "footswitch";
                targetPrefix.format("dsp%d.%s", dsp.toInt32(), group.stringValue().c_str());
                // Stored one-based: footswitch 0 becomes 1, and collectFootswitchAssignments
                // subtracts the 1 again.
                setParamValue(-1, targetGroup, targetPrefix + ".@fs_index", KxVariant(footswitch + 1), true);
                break;
            case 2:
                // The expression-pedal switch has no controller number of its own; the number
                // after the footswitches is the MIDI controller's.
                if (!onDsp || footswitch == kFootswitchExpSwitch) {
                    continue;
                }
                targetGroup = "controller";
                targetPrefix.format("dsp%d.%s.%s", dsp.toInt32(), group.stringValue().c_str(),
                                    param.stringValue().c_str());
                // Footswitches 0 to 11 become controllers 6 to 17, the range
                // countFootswitchAssignments looks for.
                setParamValue(-1, targetGroup, targetPrefix + ".@controller",
                              KxVariant(footswitch + kFirstFootswitchController), true);
                copyTopLevelParam(kFootswitchLists, prefix, "@min", targetGroup, targetPrefix, "@min");
                copyTopLevelParam(kFootswitchLists, prefix, "@max", targetGroup, targetPrefix, "@max");
                break;
            case 3: {
                // Unlike case 2, this keeps the expression-pedal switch: footswitch 12 is slot 18.
                // A slot holds one command, so a later entry of type 3 for the same footswitch
                // replaces "@command".
                targetGroup = KxOrvexCommandSlotName(footswitch + kFirstFootswitchController);
                KxVariant command;
                getParamValue(-1, kFootswitchLists, prefix + ".@command", command);
                setParamValue(-1, targetGroup, "@command", command, true);
                const char* const* fields = nullptr;
                int count = 0;
                int snapshotField = -1;
                const int commandType = command.toInt32();
                KxOrvexCommandTypeFields(commandType, fields, count, snapshotField);
                for (int k = 0; k < count; ++k) {
                    // In old entries command type 2 holds its value under "@min", so "@value" is
                    // read from there; the other fields keep their keys.
                    const bool minIsValue = commandType == 2 && std::strcmp(fields[k], "@value") == 0;
                    copyTopLevelParam(kFootswitchLists, prefix, minIsValue ? "@min" : fields[k], targetGroup,
                                      KxString(), fields[k]);
                }
                break;
            }
            default:
                // Here continue moves the loop to the next entry, so an unknown type does not
                // reach the shared copy below with an empty target group.
                continue;
            }
            // For types 1 and 2 the keys land below the path, as in "dsp0.block2.@fs_label"; for
            // type 3 the prefix is empty and they sit directly in the slot group.
            for (const auto& keys : kPresentation) {
                copyTopLevelParam(kFootswitchLists, prefix, keys[0], targetGroup, targetPrefix, keys[1]);
            }
        }
    }
}

// Covers every slot, not only those of footswitches. Slots of command type 2 without "@min" are
// left alone, since the copy writes only what the source holds; "@min" itself stays in place.
void KxOrvexPreset::upgradeCommandMinToValue() {
    for (unsigned slot = 0; slot < unsigned(KxOrvexCommandSlotCount); ++slot) {
        const char* name = KxOrvexCommandSlotName(slot);
        KxVariant command;
        getParamValue(-1, name, "@command", command);
        if (command.toInt32() == 2) {
            copyTopLevelParam(name, KxString(), "@min", name, KxString(), "@value");
        }
    }
}

// Gives older commands of types 1 and 10 the "@current" value they lack, taken from "@toggle" when
// "@fs_enabled" is set and from "@initial" otherwise.
void KxOrvexPreset::upgradeCommandCurrentState() {
    // The twelve footswitches and the toe switch.
    for (unsigned slot = 6; slot <= 18; ++slot) {
        const char* name = KxOrvexCommandSlotName(slot);
        KxVariant command, current;
        getParamValue(-1, name, "@command", command);
        const std::int32_t type = command.toInt32();
        // A slot that already has "@current" is skipped, so a state saved in the file is not
        // overwritten.
        if ((type != 1 && type != 10) || getParamValue(-1, name, "@current", current)) {
            continue;
        }
        KxVariant enabled, state;
        getParamValue(-1, name, "@fs_enabled", enabled);
        getParamValue(-1, name, enabled.toBool() ? "@toggle" : "@initial", state);
        setParamValue(-1, name, "@current", state, true);
    }
}

// Coerces the values of the global and DSP groups through the model definitions. -8312, with
// nothing changed, when a group names a model the definitions do not hold.
KxErr KxOrvexPreset::validate() {
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    if (definitions == nullptr) {
        return KxERRSUCCESS;
    }
    // Every model is checked before any value changes, so that a refused preset stays as it was.
    KxString model;
    if (definitions->modelDef(kGlobalModel) == nullptr) {
        return KxERR_PRESET_INVALID;
    }
    for (GroupDictionary* groups : {&m_dsp0Groups, &m_dsp1Groups}) {
        for (auto it = groups->begin(); !it.isEnd(); ++it) {
            // Passing 0 for both DSPs is enough: validationModel only asks whether the number is
            // negative.
            if (validationModel(0, it.key().stringValue(), it.value(), model) &&
                definitions->modelDef(model) == nullptr) {
                return KxERR_PRESET_INVALID;
            }
        }
    }
    // The results of these calls can be dropped because the pass above has already found every
    // model they look up.
    validateGroup(-1, "global", m_globalGroup);
    std::int32_t dsp = 0;
    for (GroupDictionary* groups : {&m_dsp0Groups, &m_dsp1Groups}) {
        for (auto it = groups->begin(); !it.isEnd(); ++it) {
            validateGroup(dsp, it.key().stringValue(), it.value());
        }
        ++dsp;
    }
    return KxERRSUCCESS;
}

// Rewrites a group's values in place and marks the preset dirty only when one is written. A group
// that names no model is left as it is and still succeeds.
KxErr KxOrvexPreset::validateGroup(std::int32_t dsp, const KxString& key, KxEdLibParamGroup& group) {
    KxString model;
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    if (!validationModel(dsp, key, group, model) || definitions == nullptr) {
        return KxERRSUCCESS;
    }
    const KxEdLibModelDefs::ModelDef* definition = definitions->modelDef(model);
    if (definition == nullptr) {
        return KxERR_PRESET_INVALID;
    }
    KxVariant param, value;
    for (int i = 0; group.paramAt(i, param, value); ++i) {
        if (isStructuralKey(param)) {
            continue;
        }
        KxVariant coerced;
        const bool accepted = KxEdLibCoerceParamValue(definition, param.stringValue(), value, coerced);
        // An accepted value is written only if coercion changed its value or type. A refused one
        // is replaced only if coercion supplied a non-empty value; otherwise the stored value
        // stays.
        if (accepted ? differs(coerced, value) : !isEmptyValue(coerced)) {
            group.setValue(param, coerced, false);
            m_dirty = true;
        }
    }
    return KxERRSUCCESS;
}

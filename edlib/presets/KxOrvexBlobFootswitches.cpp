// The footswitch section of the device preset blob: the pedal state and 13 lists, one per
// footswitch, of its block, parameter and command assignments with the switch's label, colour,
// state and behaviour. The parameter entries repeat assignments that the controller section
// carries too, so they are read after it and only add the switch properties.

#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/KxOrvexAssignmentNames.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/internal/KxOrvexBlobAssignments.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/internal/KxOrvexBlobCodes.h"

namespace {

// The kind stands under key 0 of an entry's target and decides which location keys are present and
// which preset group holds the switch properties.
enum EntryKind : std::uint32_t { BlockEntry = 1, ParamEntry = 2, CommandEntry = 3, GlobalEntry = 4 };

// Footswitch f (0 to 12) has the command slot of index f + 6 and the controller number f + 6.
constexpr std::uint32_t kFirstSwitchSlot = 6;
// Only the first twelve footswitches have a controller number of their own, 6 to 17. The
// thirteenth would come to 12 + 6 = 18, the MIDI controller, whose assignments must not show up as
// footswitch assignments.
constexpr std::uint32_t kParamSwitches = 12;

} // namespace

// Block assignments come from the footswitch map and parameter assignments from the controller
// map, where footswitch 0 finds its paths under controller 6. As in the controller section, each
// footswitch has an element even when nothing is assigned, since the reader takes the position as
// the footswitch number.
KxErr KxOrvexBlobCodec::writeFootswitchSection(AssignmentMap& footswitches, AssignmentMap& controllers,
                                               KxVariant& section) {
    section.setToDictionary();
    KxVariant pedal;
    m_preset.getParamValue(-1, "global", "@pedalstate", pedal);
    section.valueForKey(KxVariantMakeKey(0, 7)) = KxVariant(pedal.toUInt32());
    KxVariant lists;
    lists.setToArray();
    const KxArray<KxString> none;
    for (std::uint32_t f = 0; f < KxOrvexFootswitchCount; ++f) {
        lists.arrayValue()->append(KxVariant());
        writeFootswitchList(f, footswitches[f], f < kParamSwitches ? controllers[f + kFirstSwitchSlot] : none,
                            lists.itemAt(int(f)));
    }
    section.valueForKey(KxVariantMakeKey(1, 8)) = lists;
    return KxERRSUCCESS;
}

// Entries go in a fixed order: blocks, then parameters, then the command. The list stays null when
// the switch has none of them.
void KxOrvexBlobCodec::writeFootswitchList(std::uint32_t footswitch, const KxArray<KxString>& blocks,
                                           const KxArray<KxString>& params, KxVariant& list) {
    // The running number is the count before the append, so the first entry gets 0. An entry whose
    // location cannot be encoded is still appended with that number but without a target, and
    // readFootswitchEntry passes over such an entry.
    auto append = [&](const KxString& group, const KxString& prefix, std::uint32_t kind) {
        if (list.type() != KxVariant::TypeArray) {
            list.setToArray();
        }
        KxVariant entry;
        entry.setToDictionary();
        entry.valueForKey(KxVariantMakeKey(0, 8)) = KxVariant(std::uint32_t(list.count()));
        writeFootswitchEntry(group, prefix, kind, entry);
        list.arrayValue()->append(entry);
    };
    for (int i = 0; i < blocks.count(); ++i) {
        append("footswitch", blocks.at(i) + ".", BlockEntry);
    }
    for (int i = 0; i < params.count(); ++i) {
        // The start of the path tells the kinds apart: "dsp0.g.p" is a block parameter, "global.p"
        // a global one.
        append("controller", params.at(i) + ".",
               params.at(i).left(3) == KxString("dsp") ? ParamEntry : GlobalEntry);
    }
    const char* slot = KxOrvexCommandSlotName(footswitch + kFirstSwitchSlot);
    // A command keeps its switch properties directly in the slot's group, hence the empty prefix.
    if (slot != nullptr && m_preset.isGroupPopulated(-1, slot)) {
        append(slot, KxString(), CommandEntry);
    }
}

// The prefix is the assignment's path with a closing dot, so it serves both to split off the
// location and to address properties such as "dsp0.g.@fs_label". The location is encoded first,
// and on failure the method returns before it has added anything to the entry.
void KxOrvexBlobCodec::writeFootswitchEntry(const KxString& group, const KxString& prefix, std::uint32_t kind,
                                            KxVariant& entry) {
    int dsp = -1;
    KxString groupKey, param, rest;
    KxOrvexSplitParamPath(prefix, dsp, groupKey, param, rest);
    KxVariant location;
    std::uint32_t cabFlag = 0;
    std::int32_t paramIndex = 0;
    std::uint32_t paramKind = 0;
    std::uint16_t globalId = 0;
    switch (kind) {
    case BlockEntry:
        // A block assignment switches the block's "@enabled" parameter. Its index and kind are not
        // written, because the entry kind already implies them.
        if (!encodeParamRef(dsp, groupKey, "@enabled", location, cabFlag, paramIndex, paramKind)) {
            return;
        }
        break;
    case ParamEntry:
        if (!encodeParamRef(dsp, groupKey, param, location, cabFlag, paramIndex, paramKind)) {
            return;
        }
        break;
    case GlobalEntry: {
        std::int32_t inputDsp = -1;
        KxString input;
        KxOrvexGlobalAssignmentInput(m_preset, group, prefix, groupKey, param, inputDsp, input);
        if (!encodeGlobalParamRef(inputDsp, input, groupKey, param, location, globalId)) {
            return;
        }
        break;
    }
    default:
        break;
    }
    KxVariant label, color, enabled, momentary, customLabel, customColor;
    m_preset.getParamValue(-1, group, prefix + "@fs_label", label);
    m_preset.getParamValue(-1, group, prefix + "@fs_ledcolor", color);
    m_preset.getParamValue(-1, group, prefix + "@fs_enabled", enabled);
    m_preset.getParamValue(-1, group, prefix + "@fs_momentary", momentary);
    // Whether the custom label and colour exist is recorded apart from their values. Without these
    // flags, reading could not tell a missing custom label from an empty one.
    const bool hasCustomLabel = m_preset.getParamValue(-1, group, prefix + "@fs_customlabel", customLabel);
    const bool hasCustomColor = m_preset.getParamValue(-1, group, prefix + "@fs_customcolor", customColor);

    KxVariant target;
    target.setToDictionary();
    target.valueForKey(KxVariantMakeKey(0, 0)) = KxVariant(kind);
    target.valueForKey(KxVariantMakeKey(1, 5)) = KxVariant(label.stringValue());
    target.valueForKey(KxVariantMakeKey(2, 6)) = KxVariant(color.toUInt32());
    target.valueForKey(KxVariantMakeKey(3, 7)) = KxVariant(enabled.toBool());
    // Only kinds with a place in the signal flow carry a location and cab flag here; a command
    // entry has none, as the footswitch itself determines its slot.
    if (kind == BlockEntry || kind == ParamEntry) {
        target.valueForKey(KxVariantMakeKey(4, 1)) = location;
        target.valueForKey(KxVariantMakeKey(5, 2)) = KxVariant(std::int32_t(cabFlag));
    }
    if (kind == ParamEntry) {
        target.valueForKey(KxVariantMakeKey(6, 3)) = KxVariant(paramIndex);
        target.valueForKey(KxVariantMakeKey(7, 4)) = KxVariant(std::int32_t(paramKind));
    }
    if (kind == GlobalEntry) {
        target.valueForKey(KxVariantMakeKey(4, 1)) = location;
        target.valueForKey(KxVariantMakeKey(5, 94)) = KxVariant(std::int32_t(globalId));
    }
    entry.valueForKey(KxVariantMakeKey(1, 9)) = target;
    entry.valueForKey(KxVariantMakeKey(2, 10)) = KxVariant(momentary.toBool());
    entry.valueForKey(KxVariantMakeKey(3, 11)) = KxVariant(hasCustomLabel);
    entry.valueForKey(KxVariantMakeKey(4, 12)) = KxVariant(customLabel.stringValue());
    entry.valueForKey(KxVariantMakeKey(5, 13)) = KxVariant(hasCustomColor);
    entry.valueForKey(KxVariantMakeKey(6, 14)) = KxVariant(customColor.toUInt32());
}

// The pedal state is stored before the lists are checked, so it is taken over even when they are
// missing. The command section must be read before this one, because the loop asks each command
// slot for its "@command". An entry that fails ends the reading, with everything before it already
// stored.
KxErr KxOrvexBlobCodec::readFootswitchSection(const KxVariant& section) {
    if (section.type() != KxVariant::TypeDictionary) {
        return KxERRSUCCESS;
    }
    m_preset.setValidatedParamValue(-1, "global", "@pedalstate",
                                    KxVariant(section.valueForKey(7u).toUInt32()), true);
    const KxVariant& lists = section.valueForKey(8u);
    if (lists.type() != KxVariant::TypeArray) {
        return KxERRSUCCESS;
    }
    m_preset.initGroupWithModel(-1, "footswitch", KxString());
    // Lists past the thirteenth name no footswitch and are not read.
    for (int f = 0; f < lists.count() && f < int(KxOrvexFootswitchCount); ++f) {
        const KxVariant& list = lists.itemAt(f);
        const char* slot = KxOrvexCommandSlotName(std::uint32_t(f) + kFirstSwitchSlot);
        for (int i = 0; i < list.count() && list.type() == KxVariant::TypeArray; ++i) {
            const KxVariant& entry = list.itemAt(i);
            if (entry.isNull()) {
                continue;
            }
            KxVariant command;
            // If the switch also has a command, the first entry's properties are copied to the
            // command slot whatever the entry's kind. With a block entry first, block and command
            // thus share its label and colour, until a command entry further on in the list
            // overwrites them.
            if (i == 0 && m_preset.getParamValue(-1, slot, "@command", command)) {
                readFootswitchProperties(slot, KxString(), entry);
            }
            const KxErr result = readFootswitchEntry(entry, std::uint32_t(f));
            if (result < 0) {
                return result;
            }
        }
    }
    return KxERRSUCCESS;
}

// Decodes the location only to rebuild the path under which the properties are stored. An entry
// without a target or with an unknown kind is ignored, while a location that cannot be decoded is
// an error.
KxErr KxOrvexBlobCodec::readFootswitchEntry(const KxVariant& entry, std::uint32_t footswitch) {
    if (entry.type() != KxVariant::TypeDictionary) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    const KxVariant& target = entry.valueForKey(9u);
    if (target.isNull()) {
        return KxERRSUCCESS;
    }
    std::int32_t dsp = -1;
    KxString group, param, prefix;
    switch (target.valueForKey(0u).toUInt32()) {
    case BlockEntry:
        // The parameter index -1 and kind 0 stand in for the values a block entry does not carry,
        // and the decoded parameter name is not used: the prefix ends after the group, as in
        // "dsp0.g.".
        if (!decodeParamRef(target.valueForKey(1u), std::uint32_t(target.valueForKey(2u).toInt32()), -1, 0,
                            dsp, group, param)) {
            return KxERR_MSGPACK_BAD_LOCATION;
        }
        prefix.format("dsp%d.%s.", dsp, group.c_str());
        // Stored counting from 1, so the first footswitch, 0 here, becomes 1.
        m_preset.setParamValue(-1, "footswitch", prefix + "@fs_index", KxVariant(footswitch + 1), true);
        readFootswitchProperties("footswitch", prefix, entry);
        break;
    case ParamEntry:
        if (!decodeParamRef(target.valueForKey(1u), std::uint32_t(target.valueForKey(2u).toInt32()),
                            target.valueForKey(3u).toInt32(), std::uint32_t(target.valueForKey(4u).toInt32()),
                            dsp, group, param) ||
            param.isEmpty()) {
            // An empty name means the reference is to the block itself, which cannot form the
            // three-part path needed here.
            return KxERR_MSGPACK_BAD_LOCATION;
        }
        prefix.format("dsp%d.%s.%s.", dsp, group.c_str(), param.c_str());
        readFootswitchProperties("controller", prefix, entry);
        break;
    case GlobalEntry: {
        KxString input;
        // The DSP and input are decoded but not stored, since readControllerEntry has already put
        // them under the same path.
        if (!decodeGlobalParamRef(target.valueForKey(1u), target.valueForKey(94u).toUInt16(), group, param,
                                  dsp, input)) {
            return kxorvexblob::kBadIndex;
        }
        // A global id that neither table knows names no assignment.
        if (!group.isEmpty()) {
            readFootswitchProperties("controller", group + "." + param + ".", entry);
        }
        break;
    }
    case CommandEntry:
        readFootswitchProperties(KxOrvexCommandSlotName(footswitch + kFirstSwitchSlot), KxString(), entry);
        break;
    default:
        break;
    }
    return KxERRSUCCESS;
}

// Serves all four kinds; the caller chooses the group and passes a prefix that is empty or ends in
// a dot. Label, colour and state come from the target under key 9, the momentary flag and the
// custom values from the entry around it.
void KxOrvexBlobCodec::readFootswitchProperties(const KxString& group, const KxString& prefix,
                                                const KxVariant& entry) {
    const KxVariant& target = entry.valueForKey(9u);
    m_preset.setParamValue(-1, group, prefix + "@fs_momentary", KxVariant(entry.valueForKey(10u).toBool()),
                           true);
    m_preset.setParamValue(-1, group, prefix + "@fs_label",
                           KxVariant(KxStringFromBinaryVariant(target.valueForKey(5u))), true);
    m_preset.setParamValue(-1, group, prefix + "@fs_ledcolor", KxVariant(target.valueForKey(6u).toUInt32()),
                           true);
    m_preset.setParamValue(-1, group, prefix + "@fs_enabled", KxVariant(target.valueForKey(7u).toBool()),
                           true);
    // A custom value is stored only when its flag is set, so that writing the preset again yields
    // the same flag. A false flag does not remove a custom value that is already there.
    if (entry.valueForKey(11u).toBool()) {
        m_preset.setParamValue(-1, group, prefix + "@fs_customlabel",
                               KxVariant(KxStringFromBinaryVariant(entry.valueForKey(12u))), true);
    }
    if (entry.valueForKey(13u).toBool()) {
        m_preset.setParamValue(-1, group, prefix + "@fs_customcolor",
                               KxVariant(entry.valueForKey(14u).toUInt32()), true);
    }
}

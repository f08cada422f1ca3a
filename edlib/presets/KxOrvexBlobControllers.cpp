// The controller section of the device preset blob: 20 lists, one per controller number, of
// entries that name an assigned parameter by its place in the signal flow and carry the values of
// the controller's two ends. Writing hands out the assignment-name table that the snapshot
// section refers to; reading fills it from the entries' name indices.

#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/KxOrvexAssignmentNames.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "edlib/presets/internal/KxOrvexBlobAssignments.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/internal/KxOrvexBlobCodes.h"

namespace {

// The number at which the controller name table has "@midi". Reading stores a "@cc" value for this
// controller only.
constexpr std::uint32_t kMidiController = 18;
// Written as the cc value of an assignment that has no "@cc" parameter.
constexpr std::uint32_t kNoCc = 4;

// Paths of these two groups carry no DSP number, so they are encoded by a global id and an input
// block instead of a place in the signal flow.
bool isGlobalGroup(std::int32_t dsp, const KxString& group) {
    return dsp == -1 && (group == "global" || group == "global_device");
}

} // namespace

// The two groups number their parameters in separate tables, so the group must be known before an
// id means anything. A group other than "global_device" is looked up in the global table.
std::uint16_t KxOrvexGlobalAssignmentId(const KxString& group, const KxString& param) {
    return group == "global_device" ? KxOrvexDeviceSettingId(param.c_str())
                                    : KxOrvexGlobalParamId(param.c_str());
}

// Finds the input block that a global assignment belongs to. The stored "@globaldsp" and
// "@globalblock" count only as a pair: with a DSP of 1 but no block name, or a block name but DSP
// -1, the input is searched for by the parameter's id instead. The controller and footswitch
// writers both call this, so an assignment refers to the same input in both sections.
void KxOrvexGlobalAssignmentInput(const KxOrvexPreset& preset, const KxString& group, const KxString& prefix,
                                  const KxString& assignedGroup, const KxString& param, std::int32_t& dsp,
                                  KxString& input) {
    KxVariant storedDsp, storedInput;
    dsp = preset.getParamValue(-1, group, prefix + "@globaldsp", storedDsp) ? storedDsp.toInt32() : -1;
    preset.getParamValue(-1, group, prefix + "@globalblock", storedInput);
    input = storedInput.stringValue();
    if (dsp == -1 || input.isEmpty()) {
        preset.findInputBlock(KxOrvexGlobalAssignmentId(assignedGroup, param), dsp, input);
    }
}

// Null entries and lists that are not arrays are skipped, while a failing entry ends the reading
// with the earlier assignments already stored. The list position is not handed on: each entry
// carries its controller number itself.
KxErr KxOrvexBlobCodec::readControllerSection(const KxVariant& section) {
    if (section.type() != KxVariant::TypeArray) {
        return KxERRSUCCESS;
    }
    m_preset.initGroupWithModel(-1, "controller", KxString());
    for (int n = 0; n < section.count() && n < int(KxOrvexControllerCount); ++n) {
        const KxVariant& list = section.itemAt(n);
        for (int i = 0; i < list.count() && list.type() == KxVariant::TypeArray; ++i) {
            const KxErr result = list.itemAt(i).isNull() ? 0 : readControllerEntry(list.itemAt(i));
            if (result < 0) {
                return result;
            }
        }
    }
    return KxERRSUCCESS;
}

// Turns one entry into a dotted path and stores the controller's values under it in the
// "controller" group. For DSP 0, group g and parameter p the path is "dsp0.g.p", and the lower end
// is stored as "dsp0.g.p.@min". Nothing is stored until the location has been decoded, so a
// rejected entry leaves no trace.
KxErr KxOrvexBlobCodec::readControllerEntry(const KxVariant& entry) {
    if (entry.type() != KxVariant::TypeDictionary) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    const std::uint32_t index = entry.valueForKey(0u).toUInt32();
    // The index comes from the blob and later selects an element of the name table, so it must be
    // below the table size before that write.
    if (index >= std::uint32_t(KxOrvexPreset::kAssignmentNameSlots)) {
        return kxorvexblob::kBadIndex;
    }
    const KxVariant& target = entry.valueForKey(1u);
    if (target.isNull()) {
        return KxERRSUCCESS;
    }
    const std::uint32_t controller = target.valueForKey(0u).toUInt32();
    const KxVariant& location = target.valueForKey(4u);
    const std::uint32_t kind = target.valueForKey(5u).toUInt32();
    std::int32_t dsp = -1;
    KxString path;
    KxString input;
    // Kind 0 is a parameter of a block, kind 1 a global parameter. Another kind is skipped without
    // an error.
    if (kind == 0) {
        KxString group, param;
        if (!decodeParamRef(location, std::uint32_t(target.valueForKey(8u).toInt32()),
                            target.valueForKey(6u).toInt32(), std::uint32_t(target.valueForKey(7u).toInt32()),
                            dsp, group, param) ||
            param.isEmpty()) {
            // A reference to the block itself names no parameter to assign.
            return KxERR_MSGPACK_BAD_LOCATION;
        }
        path.format("dsp%d.%s.%s", dsp, group.c_str(), param.c_str());
    } else if (kind == 1) {
        KxString group, param;
        if (!decodeGlobalParamRef(location, target.valueForKey(9u).toUInt16(), group, param, dsp, input)) {
            return kxorvexblob::kBadIndex;
        }
        if (group.isEmpty()) {
            // A global id that neither table knows: no assignment path to store it under.
            return KxERRSUCCESS;
        }
        // The path of a global parameter has no DSP part. The DSP and input that were decoded with
        // it are stored separately below.
        path = group + "." + param;
    } else {
        return KxERRSUCCESS;
    }
    // The name goes to the slot the entry states, not to the next free one, because the snapshot
    // section refers to assignments by that index. A repeated index replaces the name, but the
    // values stored under the earlier path remain.
    m_preset.m_assignmentNames[index] = path;
    const KxString prefix = path + ".";
    m_preset.setParamValue(-1, "controller", prefix + "@controller", KxVariant(controller), true);
    // For other controllers the number under key 1 is dropped; writing then puts kNoCc there
    // again.
    if (controller == kMidiController) {
        m_preset.setParamValue(-1, "controller", prefix + "@cc", KxVariant(target.valueForKey(1u).toUInt32()),
                               true);
    }
    m_preset.setParamValue(-1, "controller", prefix + "@min", target.valueForKey(2u), true);
    m_preset.setParamValue(-1, "controller", prefix + "@max", target.valueForKey(3u), true);
    if (kind == 1) {
        // DSP -1 and an empty input are left out, which makes KxOrvexGlobalAssignmentInput search
        // for the input when the preset is written.
        if (dsp != -1) {
            m_preset.setParamValue(-1, "controller", prefix + "@globaldsp", KxVariant(dsp), true);
        }
        if (!input.isEmpty()) {
            m_preset.setParamValue(-1, "controller", prefix + "@globalblock", KxVariant(input), true);
        }
    }
    return KxERRSUCCESS;
}

// Each controller gets an element, which stays null when it has no assignments, so that the lists
// keep their positions.
KxErr KxOrvexBlobCodec::writeControllerSection(AssignmentMap& map, KxVariant& section) {
    section.setToArray();
    for (std::uint32_t n = 0; n < KxOrvexControllerCount; ++n) {
        section.arrayValue()->append(KxVariant());
        const KxErr result = writeControllerList(n, map[n], section.itemAt(int(n)));
        if (result < 0) {
            return result;
        }
    }
    return KxERRSUCCESS;
}

// Encodes the location before taking an index, so a path that cannot be encoded is left out
// without using up a table slot. If the count stands at 5 and the second of three paths fails, the
// other two get indices 5 and 6. The index is written into the entry and the path into the same
// slot of the name table, and the two must stay in step for the snapshot section.
KxErr KxOrvexBlobCodec::writeControllerList(std::uint32_t controller, const KxArray<KxString>& paths,
                                            KxVariant& list) {
    for (int p = 0; p < paths.count(); ++p) {
        const KxString& path = paths.at(p);
        const KxString prefix = path + ".";
        int dsp = -1;
        KxString group, param, rest;
        KxOrvexSplitParamPath(path, dsp, group, param, rest);
        const bool global = isGlobalGroup(dsp, group);
        KxVariant location;
        std::uint32_t cabFlag = 0;
        std::int32_t paramIndex = 0;
        std::uint32_t paramKind = 0;
        std::uint16_t globalId = 0;
        if (global) {
            std::int32_t inputDsp = -1;
            KxString input;
            KxOrvexGlobalAssignmentInput(m_preset, "controller", prefix, group, param, inputDsp, input);
            if (!encodeGlobalParamRef(inputDsp, input, group, param, location, globalId)) {
                continue;
            }
        } else if (!encodeParamRef(dsp, group, param, location, cabFlag, paramIndex, paramKind)) {
            continue;
        }
        // The snapshot section names assignments by a one-byte index into a table of 64: a preset
        // with more cannot be carried whole, and is refused rather than sent shortened.
        if (m_preset.m_assignmentNameCount >= KxOrvexPreset::kAssignmentNameSlots) {
            return KxERR_MSGPACK_SERIALIZE_PRESET;
        }
        const std::int32_t index = m_preset.m_assignmentNameCount++;
        m_preset.m_assignmentNames[index] = path;

        KxVariant cc, min, max;
        m_preset.getParamValue(-1, "controller", prefix + "@min", min);
        m_preset.getParamValue(-1, "controller", prefix + "@max", max);
        // Both ends are brought to the value type of the assigned parameter itself, not left in
        // whatever type the "controller" group holds.
        const int valueType = int(m_preset.getParamValueType(dsp, group, param));
        KxOrvexCoerceValue(min, valueType);
        KxOrvexCoerceValue(max, valueType);
        KxVariant target;
        target.setToDictionary();
        target.valueForKey(KxVariantMakeKey(0, 0)) = KxVariant(controller);
        target.valueForKey(KxVariantMakeKey(1, 1)) =
            KxVariant(m_preset.getParamValue(-1, "controller", prefix + "@cc", cc) ? cc.toUInt32() : kNoCc);
        target.valueForKey(KxVariantMakeKey(2, 2)) = min;
        target.valueForKey(KxVariantMakeKey(3, 3)) = max;
        target.valueForKey(KxVariantMakeKey(4, 4)) = location;
        target.valueForKey(KxVariantMakeKey(5, 5)) = KxVariant(std::uint32_t(global ? 1 : 0));
        // The two kinds use different keys: a global entry has its id under 9, a block parameter
        // has index, kind and cab flag under 6, 7 and 8. readControllerEntry picks the keys by the
        // kind under key 5.
        if (global) {
            target.valueForKey(KxVariantMakeKey(6, 9)) = KxVariant(std::int32_t(globalId));
        } else {
            target.valueForKey(KxVariantMakeKey(6, 6)) = KxVariant(paramIndex);
            target.valueForKey(KxVariantMakeKey(7, 7)) = KxVariant(std::int32_t(paramKind));
            target.valueForKey(KxVariantMakeKey(8, 8)) = KxVariant(std::int32_t(cabFlag));
        }
        KxVariant entry;
        entry.setToDictionary();
        entry.valueForKey(KxVariantMakeKey(0, 0)) = KxVariant(std::uint32_t(index));
        entry.valueForKey(KxVariantMakeKey(1, 1)) = target;
        // The list turns into an array only with its first entry, so a controller whose paths were
        // all left out still has a null list.
        if (list.type() != KxVariant::TypeArray) {
            list.setToArray();
        }
        list.arrayValue()->append(entry);
    }
    return KxERRSUCCESS;
}

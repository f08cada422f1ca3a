// The application's writes of assignments: blocks bound to footswitches, parameters bound to
// controllers, automation slots and the command slots, with the footswitch properties that every
// assignment of a footswitch shares. Each checks the unit's limits against the context's
// counters, sends and waits for the unit, and only then changes the edit buffer, the counters and
// the current snapshot.

#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/CommandInfo.h"
#include "devlib/services/ControllerAssignInfo.h"
#include "devlib/services/OrvexEditorService.h"
#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "librarian/OrvexEditorLibrarian.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kFootswitchGroup = "footswitch";
constexpr const char* kControllerGroup = "controller";
constexpr const char* kAutomationGroup = "automation";
constexpr const char* kMomentary = "@fs_momentary";
constexpr const char* kCustomLabel = "@fs_customlabel";
constexpr const char* kCustomColour = "@fs_customcolor";
// Footswitches are numbered from 1 to 13 in the edit buffer and in the counters. The service calls
// take an index from 0, so the methods below pass the number minus 1.
constexpr std::uint32_t kFootswitchCount = 13;
// Controllers 6 to 17 are footswitches 1 to 12, the footswitch being the controller minus 5:
// controller 6 is footswitch 1 and controller 17 is footswitch 12. Footswitch 13 has no controller
// number, since 18 is the MIDI one.
constexpr std::uint32_t kFirstFootswitchController = 6;
constexpr std::uint32_t kLastFootswitchController = 17;
// The one controller for which a new assignment keeps a "@cc" entry.
constexpr std::uint32_t kMidiController = 18;
// Compared with a block's "@type". Such a block has a footswitch to itself: it takes only one with
// nothing on it, and nothing else may join it there.
constexpr std::uint32_t kLooperType = 6;
// Command slots 6 to 18 belong to footswitches 1 to 13, the footswitch being the slot minus 5.
// Lower slots are on no footswitch and count against no footswitch limit.
constexpr int kFirstFootswitchSlot = 6;
constexpr int kLastFootswitchSlot = 18;
// Slots below this number have their value and enabled state kept in the snapshot. Slot 18, which
// belongs to footswitch 13, is therefore a footswitch slot whose command the snapshot does not
// hold.
constexpr int kFirstUnsnappedSlot = 18;
// Number of input sources that dependsOnInput tries, 0 to 15.
constexpr std::uint32_t kInputSources = 16;
// A footswitch property of a block on no footswitch; a clear that found nothing to clear.
constexpr std::int32_t kNotOnFootswitch = -1;
constexpr std::int32_t kNothingToClear = -1;

// Gives a null variant for a parameter that the preset does not hold, and the callers turn that
// into a number or string at once; a footswitch or controller of 0 then means no assignment. It
// takes no lock, so a caller reading the edit buffer has to hold m_modelLock around it.
KxVariant stored(const KxOrvexPreset& preset, std::int32_t dsp, const KxString& group,
                 const KxString& param) {
    KxVariant value;
    if (!preset.getParamValue(dsp, KxVariant(group), KxVariant(param), value)) {
        return KxVariant();
    }
    return value;
}

// Decides whether writing a label or colour means clearing it. Only null and the empty string
// count: a numeric 0 is a value of its own, so colour 0 is set and not cleared.
bool isEmptyValue(const KxVariant& value) {
    return value.isNull() || (value.type() == KxVariant::TypeString && value.stringValue().isEmpty());
}

// True for 6 to 17. Callers rely on this test before they subtract 5 or
// kFirstFootswitchController, as the result is unsigned and a smaller controller would wrap round
// to a huge number.
bool isFootswitchController(std::uint32_t controller) {
    return controller >= kFirstFootswitchController && controller <= kLastFootswitchController;
}

// These three belong to the footswitch and not to one assignment on it, so a write to any of them
// goes through writeFootswitchProperty, which carries it to the other assignments. The entry's own
// "@fs_label" and "@fs_ledcolor" are not among them.
bool isFootswitchProperty(const KxString& field) {
    return field == KxString(kMomentary) || field == KxString(kCustomLabel) ||
           field == KxString(kCustomColour);
}

// The counter of footswitch 1 to 13; -1 for any other number.
int footswitchTally(std::uint32_t footswitch) {
    // Footswitch 1 gives kFootswitches + 0 and footswitch 13 gives kFootswitches + 12. The -1 for
    // other numbers may be handed to tally(), which ignores it, but must not index m_blockCounts
    // directly.
    return footswitch >= 1 && footswitch <= kFootswitchCount
               ? OrvexEditBufferContext::kFootswitches + int(footswitch) - 1
               : -1;
}

// "dsp%d.group.param" for a block parameter, "group.param" for a global one.
KxString controllerKey(int dsp, const KxString& group, const KxString& param) {
    KxString key;
    if (dsp >= 0) {
        key.format("dsp%d.%s.%s", dsp, group.c_str(), param.c_str());
    } else {
        key.format("%s.%s", group.c_str(), param.c_str());
    }
    return key;
}

// Only the groups "global" and "global_device" hold parameters with an id. Any other group gives
// KxOrvexNoSettingId, which callers test for before they build a request.
std::uint16_t globalId(const KxString& group, const KxString& param) {
    if (group == KxString("global")) {
        return KxOrvexGlobalParamId(param.c_str());
    }
    if (group == KxString("global_device")) {
        return KxOrvexDeviceSettingId(param.c_str());
    }
    return KxOrvexNoSettingId;
}

// Whether some input source decides over the global parameter (the modelling guitar's settings,
// the guitar input's impedance); the others, the tempo among them, go through no input.
bool dependsOnInput(std::uint16_t id) {
    for (std::uint32_t source = 0; source < kInputSources; ++source) {
        if (KxOrvexGlobalParamAppliesToInput(id, source)) {
            return true;
        }
    }
    return false;
}

// Digits only, at least one.
bool parseSlot(const KxString& text, std::uint32_t& slot) {
    // The size test runs before each multiplication, so the number never grows past 655359 and
    // cannot overflow however long the text is. "65535" passes; "65536" ends the loop with its
    // last digit and is refused by the final comparison; a sixth digit after it would be refused
    // inside the loop. The slot may have been written even when the answer is false, so use it
    // only on true.
    const char* digits = text.c_str();
    if (*digits == '\0') {
        return false;
    }
    std::uint64_t number = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || number > 0xFFFF) {
            return false;
        }
        number = number * 10 + std::uint64_t(*p - '0');
    }
    slot = std::uint32_t(number);
    return number <= 0xFFFF;
}

} // namespace

// Moves one counter up or down; callers hold m_modelLock. An index outside the array is ignored,
// which lets callers pass the -1 of footswitchTally(), and a counter stops at 0, so that removing
// an assignment that was never counted cannot leave a negative count that would later let too many
// through the limit.
void OrvexEditBufferContext::tally(int index, int step) {
    if (index < 0 || index >= kCountSize) {
        return;
    }
    m_blockCounts[index] += step;
    if (m_blockCounts[index] < 0) {
        m_blockCounts[index] = 0;
    }
}

// Turns a path from the edit buffer into the numbers that the service's assignment calls need. A
// negative dsp means a global parameter, addressed by its setting id together with the input block
// it belongs to; any other dsp is looked up by block and parameter name. The edit buffer is read,
// so m_modelLock has to be held.
bool OrvexEditBufferContext::assignmentTarget(int dsp, const KxString& group, const KxString& param,
                                              AssignmentTarget& target) {
    target = AssignmentTarget();
    if (dsp < 0) {
        const std::uint16_t id = globalId(group, param);
        if (id == KxOrvexNoSettingId) {
            return false;
        }
        target.global = true;
        target.paramIndex = id;
        // The global parameter is sent with the id of an input block. Its dsp and group are kept
        // in the target as well, because setControllerParam stores them beside the assignment and
        // clearControllerAssignments reads them back from there.
        m_editBuffer.findInputBlock(id, target.inputDsp, target.inputGroup);
        bool cab = false;
        blockIdForGroup(target.inputDsp, target.inputGroup, target.blockId, cab);
        return true;
    }
    std::int32_t index = -1;
    const bool found =
        deviceParamForName(dsp, group, param, target.blockId, target.cab, target.bySymbol, index);
    // When the name is not found, index may still be -1 and becomes the largest unsigned number
    // here. The target is usable only if the method returns true.
    target.paramIndex = std::uint32_t(index);
    return found;
}

// Copies what the unit reports for a footswitch into one assignment of the edit buffer. The label,
// LED colour and enabled state come from the entry of that assignment, while momentary, custom
// label and custom colour come from the footswitch as a whole. Callers hold m_modelLock and pass
// the result of findEntry() unchecked.
void OrvexEditBufferContext::writeFootswitchAssignment(const KxString& group, const KxString& prefix,
                                                       const FootswitchInfo& info, int entry) {
    // An entry that findEntry() did not find is negative and ends here. The second and third tests
    // keep the index within both the reported count and the array.
    if (entry < 0 || std::uint32_t(entry) >= info.count ||
        std::uint32_t(entry) >= FootswitchInfo::kMaxEntries) {
        return;
    }
    const FootswitchInfo::Entry& record = info.entries[entry];
    // Block and parameter assignments lie under a key inside a shared group, so "dsp0.x" gives
    // "dsp0.x.@fs_label". A command slot is a group of its own and passes an empty prefix, which
    // puts "@fs_label" straight into that group.
    const KxString lead = prefix.isEmpty() ? KxString() : prefix + ".";
    const KxVariant key(group);
    const auto write = [&](const char* name, const KxVariant& value) {
        m_editBuffer.setParamValue(-1, key, KxVariant(lead + name), value, true);
    };
    write(kMomentary, KxVariant(info.momentary));
    write("@fs_label", KxVariant(record.customLabel));
    write("@fs_ledcolor", KxVariant(record.customColour));
    write("@fs_enabled", KxVariant(record.enabled));
    if (info.hasLabel) {
        write(kCustomLabel, KxVariant(info.label));
    } else {
        // With no custom label on the footswitch the entry is removed and not written empty, so
        // one left from the footswitch that held the assignment before does not survive. The
        // colour below is treated the same way.
        m_editBuffer.removeParam(-1, key, KxVariant(lead + kCustomLabel));
    }
    if (info.hasColour) {
        write(kCustomColour, KxVariant(info.colour));
    } else {
        m_editBuffer.removeParam(-1, key, KxVariant(lead + kCustomColour));
    }
}

// Writes a property that all assignments of one footswitch share. The unit is told once; then the
// addressed path is written or removed, and setAssignmentProperty carries the value to the other
// assignments of that footswitch in each group listed. The value as it was sent comes back in
// kept, null after a clear. The caller posts the change of the addressed path itself.
std::int32_t OrvexEditBufferContext::writeFootswitchProperty(std::uint32_t footswitch, const KxString& group,
                                                             const KxString& path, const KxString& property,
                                                             const KxVariant& value, bool toCommandSlot,
                                                             bool check, KxVariant& kept) {
    // A check sends nothing and leaves kept as the caller passed it; callers must return without
    // posting.
    if (check) {
        return 0;
    }
    const bool momentary = property == KxString(kMomentary);
    // Momentary has no cleared state: an empty value for it is sent as whatever toBool() makes of
    // it. For the label and the colour, null or an empty string selects the clear request.
    const bool clear = !momentary && isEmptyValue(value);
    // The footswitch must be at least 1 here, or the subtraction wraps. The callers make sure of
    // it: one refuses 0, one tests for a footswitch controller and one for a footswitch slot.
    const std::uint32_t index = footswitch - 1;
    std::int32_t code = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (!servicesConnected()) {
            code = kOffline;
        } else if (momentary) {
            kept = KxVariant(value.toBool());
            code = m_editorService->setFootswitchMomentary(index, value.toBool());
        } else if (property == KxString(kCustomLabel)) {
            kept = clear ? KxVariant() : KxVariant(value.stringValue());
            code = clear ? m_editorService->clearFootswitchLabel(index)
                         : m_editorService->setFootswitchLabel(index, value.stringValue());
        } else {
            kept = clear ? KxVariant() : KxVariant(value.toUInt32());
            code = clear ? m_editorService->clearFootswitchColor(index)
                         : m_editorService->setFootswitchColor(index, value.toUInt32());
        }
    }
    if (code < 0) {
        return code;
    }
    struct Changed {
        KxString group;
        KxArray<KxString> keys;
    };
    // Each group gets its own list of keys, so that the notifications can be sent after
    // m_modelLock is released.
    std::vector<Changed> changes;
    changes.push_back({KxString(kFootswitchGroup), {}});
    changes.push_back({KxString(kControllerGroup), {}});
    // Index 0 to 12 plus 6 gives the slot of the same footswitch: footswitch 4 has index 3 and
    // slot 9. setCommandParam passes false, because there the slot is the addressed group and is
    // written directly below.
    if (toCommandSlot) {
        changes.push_back({KxString(KxOrvexCommandSlotName(index + kFirstFootswitchSlot)), {}});
    }
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        if (clear) {
            m_editBuffer.removeParam(-1, KxVariant(group), KxVariant(path));
        } else {
            m_editBuffer.setParamValue(-1, KxVariant(group), KxVariant(path), kept, true);
        }
        for (Changed& change : changes) {
            m_editBuffer.setAssignmentProperty(change.group, std::int32_t(footswitch), property, kept,
                                               &change.keys);
        }
    }
    for (const Changed& change : changes) {
        for (int i = 0; i < change.keys.count(); ++i) {
            postParamChanged(true, -1, change.group, change.keys.at(i), kept);
        }
    }
    return 0;
}

// Tells whether a block may go from footswitch present to footswitch wanted, where 0 stands for
// none, without changing anything. It reads the counters, so m_modelLock has to be held. The order
// matters: the range test comes before the counter is read, since footswitchTally() gives -1 for
// 14 and above.
std::int32_t OrvexEditBufferContext::checkFootswitchIndex(std::int32_t blockId, bool looper,
                                                          std::uint32_t present, std::uint32_t wanted) {
    if (blockId == -1) {
        return kBadEdit;
    }
    // Staying on the same footswitch must pass even when that footswitch is full, as the block
    // itself is part of its count.
    if (wanted == present) {
        return 0;
    }
    // The unit has 13 footswitches; a higher number would address no counter.
    if (wanted > kFootswitchCount) {
        return kBadEdit;
    }
    if (wanted == 0) {
        return 0;
    }
    const std::int32_t taken = m_blockCounts[footswitchTally(wanted)];
    // kLooperFootswitch holds the number of the looper's footswitch and not a count; 0 means none
    // and cannot match here, because wanted is not 0. A looper is further refused on footswitch 13
    // and on any footswitch in use: with one block already on footswitch 4, another plain block
    // may still join it below the limit, but a looper may not.
    if (taken >= kFootswitchLimit || std::uint32_t(m_blockCounts[kLooperFootswitch]) == wanted ||
        (looper && (taken > 0 || wanted == kFootswitchCount))) {
        return kLimitReached;
    }
    return 0;
}

// The counterpart of checkFootswitchIndex for controllers, under the same lock. Keeping the
// controller or removing it passes at once, since neither takes a place.
std::int32_t OrvexEditBufferContext::checkController(std::uint32_t present, std::uint32_t wanted) {
    if (wanted == present || wanted == 0) {
        return 0;
    }
    // Only a parameter without a controller takes a new place in the overall count, so going from
    // controller 2 to 18 passes even when that count is full. A footswitch controller must also
    // find room on its footswitch, and that footswitch must not be the looper's: controller 9 is
    // tested against footswitch 4.
    if ((present == 0 && m_blockCounts[kControllers] >= kControllerLimit) ||
        (isFootswitchController(wanted) && (m_blockCounts[footswitchTally(wanted - 5)] >= kFootswitchLimit ||
                                            std::uint32_t(m_blockCounts[kLooperFootswitch]) == wanted - 5))) {
        return kLimitReached;
    }
    return 0;
}

// The assignment editors ask about every footswitch or controller of one key at each reload:
// the path is taken apart and the edit buffer searched once for all of them.
bool OrvexEditBufferContext::checkAssignmentValues(const KxString& group, const KxString& path,
                                                   const KxArray<KxVariant>& values,
                                                   KxArray<std::int32_t>& codes) {
    const bool footswitch = group == KxString(kFootswitchGroup);
    if (!footswitch && group != KxString(kControllerGroup)) {
        return false;
    }
    int dsp = -1;
    KxString name;
    KxString second;
    KxString third;
    KxOrvexSplitParamPath(path, dsp, name, second, third);
    // The field sits one part further along for a controller: "dsp0.x.@fs_index" has it in third
    // place of the path and "dsp0.x.y.@controller" in fourth, which the split returns as second
    // and third.
    if (footswitch ? second != KxString("@fs_index") : third != KxString("@controller")) {
        return false;
    }
    codes.removeAll();
    codes.reserve(values.count());
    std::lock_guard<KxMutex> model(m_modelLock);
    if (footswitch) {
        KxString indexPath;
        indexPath.format("dsp%d.%s.@fs_index", dsp, name.c_str());
        const std::uint32_t present =
            stored(m_editBuffer, -1, KxString(kFootswitchGroup), indexPath).toUInt8();
        std::int32_t blockId = -1;
        bool cab = false;
        blockIdForGroup(dsp, name, blockId, cab);
        const bool looper = stored(m_editBuffer, dsp, name, KxString("@type")).toUInt32() == kLooperType;
        for (int i = 0; i < values.count(); ++i) {
            // The wanted footswitch keeps its 32 bits, so a number far above 13 reaches the range
            // test as it is and is refused with kBadEdit.
            codes.append(checkFootswitchIndex(blockId, looper, present, values.at(i).toUInt32()));
        }
    } else {
        AssignmentTarget target;
        const bool known = assignmentTarget(dsp, name, second, target);
        const std::uint32_t present = known ? stored(m_editBuffer, -1, KxString(kControllerGroup),
                                                     controllerKey(dsp, name, second) + ".@controller")
                                                  .toUInt8()
                                            : 0;
        for (int i = 0; i < values.count(); ++i) {
            // A parameter that cannot be resolved gets kBadEdit for every value, a 0 included, as
            // there is no target from which a controller could be removed.
            codes.append(known ? checkController(present, values.at(i).toUInt8()) : kBadEdit);
        }
    }
    // Only the code of the last value goes through result(). With an empty list there is none to
    // report, and at() must not be called.
    if (codes.count() > 0) {
        result(codes.at(codes.count() - 1));
    }
    return true;
}

// Handles a block's footswitch number and the properties of the footswitch it is on. A number is
// checked under m_modelLock, sent under m_serviceLock, and applied under m_modelLock again, so the
// two locks are held one after the other. A failure from the unit returns before the edit buffer
// or a counter is touched.
std::int32_t OrvexEditBufferContext::setFootswitchParam(const KxString& path, const KxVariant& value,
                                                        bool check) {
    int dsp = -1;
    KxString group;
    KxString field;
    KxString rest;
    KxOrvexSplitParamPath(path, dsp, group, field, rest);
    KxString key;
    key.format("dsp%d.%s", dsp, group.c_str());
    const KxString indexPath = key + ".@fs_index";
    if (isFootswitchProperty(field)) {
        std::uint32_t footswitch = 0;
        {
            std::lock_guard<KxMutex> model(m_modelLock);
            // A property write names the block, not the footswitch, so the number is looked up
            // first. Without one there is nothing to send the property to.
            footswitch = stored(m_editBuffer, -1, KxString(kFootswitchGroup), indexPath).toUInt8();
        }
        if (footswitch == 0) {
            return kNotOnFootswitch;
        }
        if (footswitch > kFootswitchCount) {
            return kBadEdit;
        }
        KxVariant kept;
        const std::int32_t code = writeFootswitchProperty(footswitch, KxString(kFootswitchGroup),
                                                          key + "." + field, field, value, true, check, kept);
        if (code >= 0 && !check) {
            postParamChanged(false, -1, KxString(kFootswitchGroup), key + "." + field, kept);
        }
        return code;
    }
    if (field != KxString("@fs_index")) {
        return kBadEdit;
    }
    const std::uint32_t wanted = value.toUInt32();
    std::uint32_t present = 0;
    std::int32_t blockId = -1;
    bool looper = false;
    std::int32_t verdict = 0;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        present = stored(m_editBuffer, -1, KxString(kFootswitchGroup), indexPath).toUInt8();
        bool cab = false;
        blockIdForGroup(dsp, group, blockId, cab);
        looper = stored(m_editBuffer, dsp, group, KxString("@type")).toUInt32() == kLooperType;
        verdict = checkFootswitchIndex(blockId, looper, present, wanted);
    }
    // Unlike a controller, an unchanged footswitch is not sent again, and no change is posted for
    // it.
    if (verdict < 0 || wanted == present || check) {
        return verdict;
    }
    if (wanted == 0) {
        std::int32_t code = 0;
        {
            std::lock_guard<KxMutex> services(m_serviceLock);
            // Since wanted is 0 and differs from present, present is at least 1 and present - 1
            // cannot wrap.
            code = servicesConnected() ? m_editorService->unassignFootswitch(present - 1, blockId) : kOffline;
        }
        if (code < 0) {
            return code;
        }
        std::lock_guard<KxMutex> model(m_modelLock);
        tally(footswitchTally(present), -1);
        // If this was the looper's footswitch, the record must go back to 0. Otherwise the
        // footswitch would go on refusing other blocks, controllers and commands although it is
        // free.
        if (std::uint32_t(m_blockCounts[kLooperFootswitch]) == present) {
            m_blockCounts[kLooperFootswitch] = 0;
        }
        // Removing the key of the block takes the index and the footswitch properties beneath it
        // together.
        m_editBuffer.removeParam(-1, KxVariant(kFootswitchGroup), KxVariant(key));
    } else {
        std::int32_t code = 0;
        FootswitchInfo info;
        bool haveInfo = false;
        {
            std::lock_guard<KxMutex> services(m_serviceLock);
            if (!servicesConnected()) {
                code = kOffline;
            } else {
                code = m_editorService->assignFootswitch(wanted - 1, blockId);
                // The footswitch is read back right after the assignment, under the same lock, to
                // learn the label, colour and momentary state that the block now shares. If this
                // read fails the assignment still stands, and only those properties are left out.
                haveInfo = code >= 0 && m_editorService->getFootswitchInfo(wanted - 1, info) >= 0;
            }
        }
        if (code < 0) {
            return code;
        }
        std::lock_guard<KxMutex> model(m_modelLock);
        // A move first gives up the place on the old footswitch. Going from footswitch 3 to 5
        // takes one from the counter of 3 and adds one to that of 5; without the first step
        // footswitch 3 would seem fuller than it is.
        if (present != 0) {
            tally(footswitchTally(present), -1);
            if (std::uint32_t(m_blockCounts[kLooperFootswitch]) == present) {
                m_blockCounts[kLooperFootswitch] = 0;
            }
        }
        tally(footswitchTally(wanted), 1);
        if (looper) {
            m_blockCounts[kLooperFootswitch] = std::int32_t(wanted);
        }
        m_editBuffer.setParamValue(-1, KxVariant(kFootswitchGroup), KxVariant(indexPath), KxVariant(wanted),
                                   true);
        if (haveInfo) {
            writeFootswitchAssignment(KxString(kFootswitchGroup), key, info,
                                      info.findEntry(1, std::uint32_t(blockId), false, 0, 0));
        }
    }
    postParamChanged(false, -1, KxString(kFootswitchGroup), path, KxVariant(wanted));
    return 0;
}

// Handles the controller of a parameter, its CC number and range, and the properties of its
// footswitch. As with footswitches, the check comes first, then the unit, then the edit buffer.
// Whole assignments are cleared through the same entry: an empty path clears all of them, and a
// path of only dsp and group clears those of that block.
std::int32_t OrvexEditBufferContext::setControllerParam(const KxString& path, const KxVariant& value,
                                                        std::uint8_t cc, bool check) {
    int dsp = -1;
    KxString group;
    KxString param;
    KxString field;
    KxOrvexSplitParamPath(path, dsp, group, param, field);
    if (!check && path.isEmpty()) {
        return clearControllerAssignments(-1, KxString());
    }
    if (!check && dsp >= 0 && !group.isEmpty() && param.isEmpty() && field.isEmpty()) {
        return clearControllerAssignments(dsp, group);
    }
    const KxString key = controllerKey(dsp, group, param);
    const KxString fieldPath = key + "." + field;
    AssignmentTarget target;
    std::uint32_t present = 0;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        if (!assignmentTarget(dsp, group, param, target)) {
            return kBadEdit;
        }
        present = stored(m_editBuffer, -1, KxString(kControllerGroup), key + ".@controller").toUInt8();
    }
    // Shared by the assignment, its repetition and its removal, which is controller 0. It takes no
    // lock and does not test the connection, so each use stands under m_serviceLock after
    // servicesConnected().
    const auto assign = [this, &target](std::uint32_t controller, std::uint32_t withCc) {
        return m_editorService->assignController(target.global, target.blockId, target.cab ? 1 : 0,
                                                 target.bySymbol, target.paramIndex, controller, withCc);
    };
    KxVariant kept;
    std::int32_t code = 0;
    if (field == KxString("@controller")) {
        const std::uint32_t wanted = value.toUInt8();
        kept = KxVariant(wanted);
        if (wanted == present) {
            if (!check) {
                // The unit may have lost it; the answer changes nothing here.
                std::lock_guard<KxMutex> services(m_serviceLock);
                if (servicesConnected()) {
                    assign(wanted, cc);
                }
            }
            // Nothing changed in the edit buffer, so nothing is posted. resendControllerAssignment
            // depends on this path to send an existing assignment once more.
            return 0;
        }
        if (wanted == 0) {
            if (check) {
                return 0;
            }
            {
                std::lock_guard<KxMutex> services(m_serviceLock);
                code = servicesConnected() ? assign(0, 0) : kOffline;
            }
            if (code < 0) {
                return code;
            }
            std::lock_guard<KxMutex> model(m_modelLock);
            // present is not 0 here, as it differs from wanted, so one assignment really goes. If
            // it was on a footswitch, it leaves that footswitch's counter too: controller 7 lowers
            // the one of footswitch 2.
            tally(kControllers, -1);
            if (isFootswitchController(present)) {
                tally(footswitchTally(present - 5), -1);
            }
            m_editBuffer.removeParam(-1, KxVariant(kControllerGroup), KxVariant(key));
            // The snapshot's entries for the parameter go with the assignment, or the snapshot
            // would keep values for a controller that no longer exists.
            m_editBuffer.removeSnapshotControllerEntries(dsp, group, param);
        } else {
            {
                std::lock_guard<KxMutex> model(m_modelLock);
                code = checkController(present, wanted);
            }
            if (code < 0 || check) {
                return code;
            }
            ControllerAssignInfo assigned;
            FootswitchInfo info;
            bool haveInfo = false;
            {
                std::lock_guard<KxMutex> services(m_serviceLock);
                if (!servicesConnected()) {
                    code = kOffline;
                } else {
                    code = assign(wanted, cc);
                    if (code >= 0) {
                        // The request carries no range, so the minimum and maximum to be stored
                        // are read back from the unit. For a footswitch controller the footswitch
                        // is read too, with controller 6 asking for index 0.
                        m_editorService->getControllerAssignment(target.global, target.blockId,
                                                                 target.cab ? 1 : 0, target.bySymbol,
                                                                 target.paramIndex, assigned);
                        haveInfo = isFootswitchController(wanted) &&
                                   m_editorService->getFootswitchInfo(wanted - kFirstFootswitchController,
                                                                      info) >= 0;
                    }
                }
            }
            if (code < 0) {
                return code;
            }
            std::lock_guard<KxMutex> model(m_modelLock);
            // Replacing one controller by another leaves the overall count alone; only a first
            // controller raises it. The old footswitch loses its place here, and the new one is
            // counted further down, when the unit's list shows the entry.
            if (present == 0) {
                tally(kControllers, 1);
            } else if (isFootswitchController(present)) {
                tally(footswitchTally(present - 5), -1);
            }
            const KxVariant controllers(kControllerGroup);
            const auto write = [&](const char* name, const KxVariant& v) {
                m_editBuffer.setParamValue(-1, controllers, KxVariant(key + "." + name), v, true);
            };
            // The old entry is removed whole before the new one is written. Some fields are
            // written only for certain controllers, so a "@cc" from controller 18 or the
            // footswitch properties of an earlier footswitch would otherwise stay behind.
            m_editBuffer.removeParam(-1, controllers, KxVariant(key));
            if (target.global) {
                write("@globaldsp", KxVariant(std::int32_t(target.inputDsp)));
                write("@globalblock", KxVariant(target.inputGroup));
            }
            write("@controller", KxVariant(wanted));
            write("@min", assigned.min);
            write("@max", assigned.max);
            if (wanted == kMidiController) {
                write("@cc", KxVariant(assigned.cc));
            }
            bool enabled = false;
            if (haveInfo) {
                // One footswitch can carry several assignments, so the entry of exactly this
                // parameter is looked for. The first argument is 4 for a global parameter and 2
                // for a block's, and the rest repeats what the assignment was sent with.
                const int entry = info.findEntry(target.global ? 4 : 2, std::uint32_t(target.blockId),
                                                 target.bySymbol, target.cab ? 1 : 0, target.paramIndex);
                if (entry >= 0) {
                    writeFootswitchAssignment(KxString(kControllerGroup), key, info, entry);
                    tally(footswitchTally(wanted - 5), 1);
                    enabled = info.entries[entry].enabled;
                }
            }
            // The enabled state is the one the unit reported for the footswitch entry, and false
            // for a controller that is not on a footswitch.
            m_editBuffer.storeSnapshotController(dsp, group, param, enabled);
        }
    } else if (field == KxString("@cc") || field == KxString("@min") || field == KxString("@max")) {
        if (check) {
            return 0;
        }
        const bool isCc = field == KxString("@cc");
        // The CC number is stored in the same 8-bit form in which it is sent. The range values are
        // passed on as they came, since their type depends on the parameter.
        kept = isCc ? KxVariant(value.toUInt8()) : value;
        {
            std::lock_guard<KxMutex> services(m_serviceLock);
            const std::uint32_t cab = target.cab ? 1 : 0;
            if (!servicesConnected()) {
                code = kOffline;
            } else if (isCc) {
                code = m_editorService->setControllerCc(target.global, target.blockId, cab, target.bySymbol,
                                                        target.paramIndex, value.toUInt8());
            } else if (field == KxString("@min")) {
                code = m_editorService->setControllerMin(target.global, target.blockId, cab, target.bySymbol,
                                                         target.paramIndex, value);
            } else {
                code = m_editorService->setControllerMax(target.global, target.blockId, cab, target.bySymbol,
                                                         target.paramIndex, value);
            }
        }
        if (code < 0) {
            return code;
        }
        std::lock_guard<KxMutex> model(m_modelLock);
        m_editBuffer.setParamValue(-1, KxVariant(kControllerGroup), KxVariant(fieldPath), kept, true);
    } else if (isFootswitchProperty(field)) {
        // These properties belong to a footswitch, so a parameter on any other controller, or on
        // none, has nowhere to send them. The test also makes present - 5 a number from 1 to 12.
        if (!isFootswitchController(present)) {
            return kBadEdit;
        }
        code = writeFootswitchProperty(present - 5, KxString(kControllerGroup), fieldPath, field, value, true,
                                       check, kept);
        if (code < 0 || check) {
            return code;
        }
    } else {
        return kBadEdit;
    }
    if (check) {
        return 0;
    }
    postParamChanged(false, -1, KxString(kControllerGroup), fieldPath, kept);
    return 0;
}

// Binds a parameter to an automation slot, or empties the slot when the value is an empty string.
// The path has the form "@assignments.3", and the value is the full path of a block parameter. A
// slot stores only that path; the range comes from the model's definition.
std::int32_t OrvexEditBufferContext::setAutomationParam(const KxString& path, const KxVariant& value,
                                                        bool check) {
    const int dot = path.indexOf(u'.');
    std::uint32_t slot = 0;
    if (dot < 0 || path.left(dot) != KxString("@assignments") || !parseSlot(path.mid(dot + 1), slot)) {
        return kBadEdit;
    }
    const KxString wanted = value.stringValue();
    // A parameter may sit in one slot only, so the slots that hold it already are emptied first.
    // They are collected under the lock and cleared after it is released, because the nested call
    // takes m_modelLock itself. That call has an empty value, collects no holders, and so goes no
    // deeper.
    std::vector<int> holders;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        KxVariant assignments =
            stored(m_editBuffer, -1, KxString(kAutomationGroup), KxString("@assignments"));
        // Only a parameter is looked for: clearing the empty slots before clearing one would
        // call itself without end.
        if (!check && !wanted.isEmpty() && assignments.type() == KxVariant::TypeArray) {
            for (int i = 0; i < assignments.count(); ++i) {
                if (assignments.itemAt(i).stringValue() == wanted) {
                    holders.push_back(i);
                }
            }
        }
    }
    for (int holder : holders) {
        KxString other;
        other.format("%s.%d", "@assignments", holder);
        setAutomationParam(other, KxVariant(KxString()), false);
    }
    // The unit has no automation requests: no write can succeed, and a check says so.
    std::int32_t code = 0;
    if (wanted.isEmpty()) {
        if (check) {
            return OrvexEditorService::kNoAutomation;
        }
        std::lock_guard<KxMutex> services(m_serviceLock);
        code = servicesConnected() ? m_editorService->removeAutomation(slot) : kOffline;
    } else {
        int dsp = -1;
        KxString group;
        KxString param;
        KxString unused;
        KxOrvexSplitParamPath(wanted, dsp, group, param, unused);
        AssignmentTarget target;
        KxVariant minimum;
        KxVariant maximum;
        {
            std::lock_guard<KxMutex> model(m_modelLock);
            // Only block parameters can be automated: a path without a dsp is refused before any
            // lookup.
            if (dsp < 0 || !assignmentTarget(dsp, group, param, target)) {
                return kBadEdit;
            }
            const KxString modelName = stored(m_editBuffer, dsp, group, KxString("@model")).stringValue();
            // The minimum and maximum come from the definition of the block's current model, and a
            // parameter that the model does not define is refused. Both values are copied into
            // locals, so they can still be used when the request is sent after m_modelLock is
            // released.
            const KxEdLibModelDefs::ParamDef* def = m_librarian->modelDefs().paramDef(modelName, param);
            if (def == nullptr) {
                return kBadEdit;
            }
            minimum = def->value("min");
            maximum = def->value("max");
        }
        if (check) {
            return OrvexEditorService::kNoAutomation;
        }
        std::lock_guard<KxMutex> services(m_serviceLock);
        code = servicesConnected()
                   ? m_editorService->assignAutomation(target.blockId, target.cab ? 1 : 0, target.bySymbol,
                                                       target.paramIndex, slot, minimum, maximum)
                   : kOffline;
    }
    if (code < 0) {
        return code;
    }
    std::lock_guard<KxMutex> model(m_modelLock);
    m_editBuffer.setParamValue(-1, KxVariant(kAutomationGroup), KxVariant(path), KxVariant(wanted), true);
    return 0;
}

// Handles a command slot, which is a group of its own in the edit buffer. "@command" sets the type
// and decides which other fields exist; the footswitch properties are open only to slots 6 to 18;
// any other name has to be a field of the type now in the slot.
std::int32_t OrvexEditBufferContext::setCommandParam(int slot, const KxString& param, const KxVariant& value,
                                                     bool check) {
    const char* slotName = slot >= 0 ? KxOrvexCommandSlotName(unsigned(slot)) : nullptr;
    if (slotName == nullptr) {
        return kBadEdit;
    }
    const KxString name(slotName);
    const bool footswitchSlot = slot >= kFirstFootswitchSlot && slot <= kLastFootswitchSlot;
    // Slot 6 is footswitch 1 and slot 18 is footswitch 13. For the other slots 0 stands for none,
    // and the counter is not touched for them.
    const std::uint32_t footswitch = footswitchSlot ? std::uint32_t(slot - 5) : 0;
    std::uint32_t present = 0;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        present = stored(m_editBuffer, -1, name, KxString("@command")).toUInt32();
    }
    KxVariant kept;
    std::int32_t code = 0;
    if (param == KxString("@command")) {
        const std::uint32_t wanted = value.toUInt8();
        kept = KxVariant(wanted);
        if (wanted == present) {
            return 0;
        }
        if (wanted == 0) {
            if (check) {
                return 0;
            }
            {
                std::lock_guard<KxMutex> services(m_serviceLock);
                code =
                    servicesConnected() ? m_editorService->setCommandType(std::uint32_t(slot), 0) : kOffline;
            }
            if (code < 0) {
                return code;
            }
            std::lock_guard<KxMutex> model(m_modelLock);
            if (footswitchSlot) {
                // present is not 0 here, so the slot held a command, and its footswitch gives up
                // one place.
                tally(footswitchTally(footswitch), -1);
            }
            m_editBuffer.removeGroup(-1, KxVariant(name), false);
        } else {
            if (footswitchSlot) {
                std::lock_guard<KxMutex> model(m_modelLock);
                // A slot that already holds a command is counted already: another type for it
                // takes no place on the footswitch.
                if ((present == 0 && m_blockCounts[footswitchTally(footswitch)] >= kFootswitchLimit) ||
                    std::uint32_t(m_blockCounts[kLooperFootswitch]) == footswitch) {
                    return kLimitReached;
                }
            }
            if (check) {
                return 0;
            }
            CommandInfo command;
            FootswitchInfo info;
            bool haveInfo = false;
            {
                std::lock_guard<KxMutex> services(m_serviceLock);
                if (!servicesConnected()) {
                    code = kOffline;
                } else {
                    code = m_editorService->setCommandType(std::uint32_t(slot), wanted);
                    if (code >= 0) {
                        // The values that the unit gave the new type are read back, so the edit
                        // buffer starts from the unit's own values and not from those of the
                        // former type.
                        m_editorService->getCommand(std::uint32_t(slot), command);
                        haveInfo =
                            footswitchSlot && m_editorService->getFootswitchInfo(
                                                  std::uint32_t(slot - kFirstFootswitchSlot), info) >= 0;
                    }
                }
            }
            if (code < 0) {
                return code;
            }
            const char* const* fields = nullptr;
            int fieldCount = 0;
            int snapshotField = -1;
            KxOrvexCommandTypeFields(int(wanted), fields, fieldCount, snapshotField);
            std::lock_guard<KxMutex> model(m_modelLock);
            const KxVariant group(name);
            // The fields of the former type must go before the new ones are written, as each type
            // has its own set of names.
            m_editBuffer.removeGroup(-1, group, true);
            m_editBuffer.setParamValue(-1, group, KxVariant("@command"), kept, true);
            // The unit's values carry no names and are matched to the field names by position. If
            // the counts differ, a value could land under the wrong name, so only the type is
            // stored. The loop is also bounded by the size of the value array.
            if (fields != nullptr && int(command.count) == fieldCount) {
                for (int i = 0; i < fieldCount && i < CommandInfo::kMaxValues; ++i) {
                    m_editBuffer.setParamValue(-1, group, KxVariant(fields[i]), KxVariant(command.values[i]),
                                               true);
                }
            }
            bool enabled = false;
            if (haveInfo) {
                // A footswitch has a single command slot, so 3 is enough to find its entry and the
                // other arguments stay at 0.
                const int entry = info.findEntry(3, 0, false, 0, 0);
                if (entry >= 0) {
                    writeFootswitchAssignment(name, KxString(), info, entry);
                    // Changing the type of a command in place keeps the count: going from command
                    // 2 to 4 leaves it, while going from 0 to 4 adds one.
                    if (present == 0) {
                        tally(footswitchTally(footswitch), 1);
                    }
                    enabled = info.entries[entry].enabled;
                }
            }
            if (slot < kFirstUnsnappedSlot) {
                // Which field the snapshot keeps depends on the type. If the type has none, or the
                // counts did not match, 0 is stored, so that no value of the former type stays in
                // the snapshot.
                const bool hasValue = snapshotField >= 0 && snapshotField < CommandInfo::kMaxValues &&
                                      int(command.count) == fieldCount;
                m_editBuffer.setSnapshotCommandValue(
                    name, KxVariant(std::int32_t(hasValue ? command.values[snapshotField] : 0)));
                m_editBuffer.setSnapshotCommandEnabled(name, enabled);
            }
        }
    } else if (footswitchSlot && isFootswitchProperty(param)) {
        // Name and property are the same string here because the slot is the whole group and needs
        // no key before the property. The false keeps the command group from being listed a second
        // time.
        code = writeFootswitchProperty(footswitch, name, param, param, value, false, check, kept);
        if (code < 0 || check) {
            return code;
        }
    } else {
        const char* const* fields = nullptr;
        int fieldCount = 0;
        int snapshotField = -1;
        // The type in the slot decides which names are valid, and the position of the name in its
        // list is the parameter number sent to the unit. The same name may therefore have another
        // number under another type.
        KxOrvexCommandTypeFields(int(present), fields, fieldCount, snapshotField);
        int field = -1;
        for (int i = 0; i < fieldCount && fields != nullptr; ++i) {
            if (param == KxString(fields[i])) {
                field = i;
            }
        }
        if (field == -1) {
            return kBadEdit;
        }
        if (check) {
            return 0;
        }
        kept = KxVariant(value.toUInt8());
        {
            std::lock_guard<KxMutex> services(m_serviceLock);
            code = servicesConnected()
                       ? m_editorService->setCommandParameter(std::uint32_t(slot), present,
                                                              std::uint32_t(field), value.toUInt8())
                       : kOffline;
        }
        if (code < 0) {
            return code;
        }
        std::lock_guard<KxMutex> model(m_modelLock);
        m_editBuffer.setParamValue(-1, KxVariant(name), KxVariant(param), kept, true);
        // The edit buffer takes the value in any case. The snapshot follows only if this is the
        // field it keeps for the type, the slot is below 18, and neither flag holds back storing.
        if (!m_snapshotChanging && !m_snapshotStoreOff && slot < kFirstUnsnappedSlot &&
            field == snapshotField) {
            m_editBuffer.setSnapshotCommandValue(name, KxVariant(std::int32_t(value.toUInt8())));
        }
    }
    if (check) {
        return 0;
    }
    postParamChanged(false, -1, name, param, kept);
    return 0;
}

// Removes the controllers of one block, or of everything when dsp is -1 and the group is empty.
// Each key is sent, applied and posted on its own, so one that the unit refuses stays in the edit
// buffer and in the counters while the others still go.
std::int32_t OrvexEditBufferContext::clearControllerAssignments(int dsp, const KxString& group) {
    KxArray<KxString> keys;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        // The keys are copied out first, because the loop removes entries from the very group they
        // were collected from.
        m_editBuffer.getControllerAssignments(dsp, group, keys, true);
    }
    // Stays as it is if no key is found or none can be resolved. Otherwise it takes the code of
    // each request in turn, so the last one sent decides the result.
    std::int32_t code = kNothingToClear;
    for (int i = 0; i < keys.count(); ++i) {
        const KxString& key = keys.at(i);
        int keyDsp = -1;
        KxString keyGroup;
        KxString param;
        KxString unused;
        KxOrvexSplitParamPath(key, keyDsp, keyGroup, param, unused);
        AssignmentTarget target;
        std::uint32_t controller = 0;
        {
            std::lock_guard<KxMutex> model(m_modelLock);
            if (keyDsp < 0) {
                const std::uint16_t id = globalId(keyGroup, param);
                if (id == KxOrvexNoSettingId) {
                    continue;
                }
                target.global = true;
                target.paramIndex = id;
                const KxString controllers(kControllerGroup);
                // For a global parameter the input block is taken from what setControllerParam
                // stored with the assignment and is not looked up anew. The input may have changed
                // since, and the request should name the block that the assignment was made with.
                target.inputDsp = stored(m_editBuffer, -1, controllers, key + ".@globaldsp").toInt32();
                target.inputGroup =
                    stored(m_editBuffer, -1, controllers, key + ".@globalblock").stringValue();
                bool cab = false;
                blockIdForGroup(target.inputDsp, target.inputGroup, target.blockId, cab);
            } else if (!assignmentTarget(keyDsp, keyGroup, param, target)) {
                continue;
            }
            // The controller is read before the entry is removed, because afterwards nothing would
            // tell which footswitch counter has to go down.
            controller = stored(m_editBuffer, -1, KxString(kControllerGroup), key + ".@controller").toUInt8();
        }
        {
            std::lock_guard<KxMutex> services(m_serviceLock);
            code = servicesConnected()
                       ? m_editorService->assignController(target.global, target.blockId, target.cab ? 1 : 0,
                                                           target.bySymbol, target.paramIndex, 0, 0)
                       : kOffline;
        }
        if (code < 0) {
            continue;
        }
        {
            std::lock_guard<KxMutex> model(m_modelLock);
            tally(kControllers, -1);
            // The footswitch lost the assignment too; its counter must not keep it.
            if (isFootswitchController(controller)) {
                tally(footswitchTally(controller - 5), -1);
            }
            m_editBuffer.removeParam(-1, KxVariant(kControllerGroup), KxVariant(key));
            m_editBuffer.removeSnapshotControllerEntries(keyDsp, keyGroup, param);
        }
        postParamChanged(false, -1, KxString(kControllerGroup), key + ".@controller",
                         KxVariant(std::int32_t(0)));
    }
    return result(code);
}

// Removes the controllers of global parameters that do not apply to the given input. No request
// goes to the unit: only the edit buffer, the counters and the snapshot are brought in line. It
// takes no lock itself, so the protection of that state has to come from the caller.
void OrvexEditBufferContext::dropGlobalAssignmentsForInput(int dsp, const KxString& group,
                                                           std::uint32_t input) {
    KxArray<KxString> keys;
    m_editBuffer.getGlobalControllerAssignments(dsp, group, keys);
    for (int i = 0; i < keys.count(); ++i) {
        const KxString& key = keys.at(i);
        int keyDsp = -1;
        KxString keyGroup;
        KxString param;
        KxString unused;
        KxOrvexSplitParamPath(key, keyDsp, keyGroup, param, unused);
        const std::uint16_t id = globalId(keyGroup, param);
        // An assignment that no input decides over stays, as it does on the unit.
        if (id == KxOrvexNoSettingId || !dependsOnInput(id) || KxOrvexGlobalParamAppliesToInput(id, input)) {
            continue;
        }
        const std::uint32_t controller =
            stored(m_editBuffer, -1, KxString(kControllerGroup), key + ".@controller").toUInt8();
        // An entry without a controller was never counted, so only a real one lowers the overall
        // count.
        if (controller != 0) {
            tally(kControllers, -1);
        }
        if (isFootswitchController(controller)) {
            tally(footswitchTally(controller - 5), -1);
        }
        m_editBuffer.removeParam(-1, KxVariant(kControllerGroup), KxVariant(key));
        postParamChanged(true, -1, KxString(kControllerGroup), key, KxVariant(std::int32_t(0)));
        m_editBuffer.removeSnapshotControllerEntries(-1, keyGroup, param);
    }
}

// Sends the stored assignment of one parameter of the block under the cursor to the unit again.
// Everything is read in one go under m_modelLock, which is released before setControllerParam is
// called, as that method takes both locks itself. Without a block under the cursor nothing is
// sent.
void OrvexEditBufferContext::resendControllerAssignment(const KxString& name) {
    KxString key;
    std::uint8_t cc = 0;
    KxVariant controller;
    KxVariant minimum;
    KxVariant maximum;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        const KxString global("global");
        const KxString cursorGroup =
            stored(m_editBuffer, -1, global, KxString("@cursor_group")).stringValue();
        if (cursorGroup.isEmpty()) {
            return;
        }
        const std::int32_t cursorDsp = stored(m_editBuffer, -1, global, KxString("@cursor_dsp")).toInt32();
        key.format("dsp%d.%s.%s", cursorDsp, cursorGroup.c_str(), name.c_str());
        const KxString controllers(kControllerGroup);
        cc = stored(m_editBuffer, -1, controllers, key + ".@cc").toUInt8();
        controller = stored(m_editBuffer, -1, controllers, key + ".@controller");
        minimum = stored(m_editBuffer, -1, controllers, key + ".@min");
        maximum = stored(m_editBuffer, -1, controllers, key + ".@max");
    }
    // The stored controller equals the present one, so this takes the path that only repeats the
    // request and changes nothing in the edit buffer. With no controller stored it sends 0, which
    // clears whatever the unit may still hold, and there is then no range to send.
    setControllerParam(key + ".@controller", controller, cc, false);
    if (controller.toUInt8() == 0) {
        return;
    }
    // The assignment request carries no minimum or maximum, so both follow it as separate writes,
    // after the controller they belong to. A value that was never stored is left out.
    if (!minimum.isNull()) {
        setControllerParam(key + ".@min", minimum, 0, false);
    }
    if (!maximum.isNull()) {
        setControllerParam(key + ".@max", maximum, 0, false);
    }
}

// The unit's reports of what the user changes on it: footswitch and controller assignments,
// commands, footswitch settings and states, the cursor and the snapshots. Each runs on the Notify
// thread and posts "EditBuffer_ParamChanged" of a top-level group (DSP -1) with onDevice true
// unless said otherwise. Footswitches count from 1 in the edit buffer and from 0 on the wire.

#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/CommandInfo.h"
#include "devlib/services/FootswitchInfo.h"
#include "devlib/services/OrvexEditorService.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "librarian/OrvexEditorLibrarian.h"
#include "librarian/context/internal/OrvexContextGroups.h"

#include <cmath>
#include <mutex>

namespace {

using orvexcontext::readParam;

// Returned by readFootswitch when the services are not connected. Callers test only for a negative
// result.
constexpr std::int32_t kNoEditor = -8207;
// Controllers 6 to 17 stand for the twelve footswitches 0 to 11 on the wire, so controller 8 is
// footswitch 2.
constexpr std::uint32_t kFirstFootswitchController = 6;
constexpr std::uint32_t kLastFootswitchController = 17;
// The one controller number for which a "@cc" value is stored with a new assignment.
constexpr std::uint32_t kMidiController = 18;
// Command slots 6 to 18 stand for footswitches 0 to 12, one more than the controller range covers.
constexpr std::uint32_t kFirstFootswitchSlot = 6;
constexpr std::uint32_t kLastFootswitchSlot = 18;
// Slots above this one take no snapshot value or enabled flag. That leaves out slot 18, although
// it is a footswitch slot.
constexpr std::uint32_t kLastSnapshotSlot = 17;

// The blockCounts index of a footswitch (0 to 12 on the wire); -1, which tally ignores, beyond.
int footswitchCount(std::uint32_t footswitch) {
    // The unsigned comparison also rejects a number that wrapped below zero in a caller's
    // subtraction.
    return footswitch < 13 ? OrvexEditBufferContext::kFootswitches + int(footswitch) : -1;
}

KxString memberKey(int dsp, const KxString& group) {
    KxString key;
    key.format("dsp%d.%s", dsp, group.c_str());
    return key;
}

KxString snapshotGroup(std::uint8_t snapshot) {
    KxString key;
    key.format("snapshot%u", unsigned(snapshot));
    return key;
}

// The result of the lookup is not reported. A missing parameter leaves the value as constructed,
// and callers test it for null or read it as zero.
KxVariant topLevel(const KxOrvexPreset& preset, const char* group, const KxString& key) {
    KxVariant value;
    preset.getParamValue(-1, KxVariant(group), KxVariant(key), value);
    return value;
}

// Two floats differ when they are 0.0001 or more apart; other values when they are not equal.
bool differs(const KxVariant& stored, const KxVariant& reported) {
    // With both floats, 0.5 and 0.50005 count as equal while 0.5 and 0.5002 differ. A float
    // against a non-float differs even when the numbers match, as with 1.0 and 1.
    const bool storedFloat = stored.type() == KxVariant::TypeFloat;
    const bool reportedFloat = reported.type() == KxVariant::TypeFloat;
    if (storedFloat && reportedFloat) {
        return std::fabs(stored.toFloat() - reported.toFloat()) >= 0.0001f;
    }
    // Integers of any width compare by value (the unit's CC is a byte, the stored one need not be).
    return storedFloat != reportedFloat || stored.compare(reported) != 0;
}

} // namespace

// Clears info before the call, so nothing from an earlier read remains. It takes m_serviceLock,
// and the callers in these handlers do not hold m_modelLock at that point; new callers should keep
// to that.
std::int32_t OrvexEditBufferContext::readFootswitch(std::uint32_t footswitch, FootswitchInfo& info) {
    info.reset();
    std::lock_guard<KxMutex> services(m_serviceLock);
    return servicesConnected() ? m_editorService->getFootswitchInfo(footswitch, info) : kNoEditor;
}

// Works in three steps: find the block under m_modelLock, read the footswitch from the unit with
// that lock released, then take the lock again to update counts and parameters. The notice goes
// out last, with no lock held.
void OrvexEditBufferContext::onFootswitchAssigned(const KxVariant& body) {
    const std::uint32_t footswitch = body.valueForKey(70u).toUInt32();
    const std::uint32_t blockId = body.valueForKey(24u).toUInt32();
    int dsp = 0;
    KxString group;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        // A block the edit buffer does not know has no key to store under, so the report is
        // dropped before any count changes.
        if (!groupForBlockId(std::int32_t(blockId), false, dsp, group)) {
            return;
        }
    }
    FootswitchInfo info;
    if (readFootswitch(footswitch, info) < 0) {
        return;
    }
    const KxString member = memberKey(dsp, group);
    const KxString key = member + ".@fs_index";
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        // The new footswitch gains one here and the previous one loses one below. A repeated
        // report for the same footswitch therefore adds and subtracts on the same counter and
        // leaves it as it was.
        tally(footswitchCount(footswitch), 1);
        // Unlike the other entries used here, this one holds a footswitch number counted from 1,
        // not a tally. Zero means no footswitch is assigned.
        if (orvexcontext::readInt(m_editBuffer, dsp, group, "@type", -1) == 6) {
            m_blockCounts[kLooperFootswitch] = std::int32_t(footswitch + 1);
        }
        // Must be read before the new index is stored. A stored 4 means footswitch 3 on the wire,
        // hence the subtraction below.
        const std::uint32_t before = topLevel(m_editBuffer, "footswitch", key).toUInt32();
        if (before != 0) {
            tally(footswitchCount(before - 1), -1);
        }
        m_editBuffer.setParamValue(-1, KxVariant("footswitch"), KxVariant(key), KxVariant(footswitch + 1),
                                   true);
        // The first argument is the entry type, the same number that onFootswitchStateChanged
        // switches on: 1 for a block, 2 for a block parameter, 3 for a command and 4 for a global
        // parameter.
        const int entry = info.findEntry(1, blockId, false, 0, 0);
        if (entry >= 0) {
            writeFootswitchAssignment(KxString("footswitch"), member, info, entry);
        }
    }
    postParamChanged(true, -1, KxString("footswitch"), key, KxVariant(footswitch + 1));
}

void OrvexEditBufferContext::onFootswitchUnassigned(const KxVariant& body) {
    const std::uint32_t footswitch = body.valueForKey(70u).toUInt32();
    const std::uint32_t blockId = body.valueForKey(24u).toUInt32();
    int dsp = 0;
    KxString group;
    KxString member;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        if (!groupForBlockId(std::int32_t(blockId), false, dsp, group)) {
            return;
        }
        member = memberKey(dsp, group);
        tally(footswitchCount(footswitch), -1);
        // Cleared only when it names this footswitch, so releasing another one leaves the recorded
        // number alone.
        if (m_blockCounts[kLooperFootswitch] == std::int32_t(footswitch + 1)) {
            m_blockCounts[kLooperFootswitch] = 0;
        }
        // Removal is by the member path, not by its "@fs_index" key alone. The notice still names
        // "@fs_index", with 0 for unassigned.
        m_editBuffer.removeParam(-1, KxVariant("footswitch"), KxVariant(member));
    }
    postParamChanged(true, -1, KxString("footswitch"), member + ".@fs_index", KxVariant(std::int32_t(0)));
}

// Leaves the work to whoever handles the queued event; nothing is read or changed here.
void OrvexEditBufferContext::onAssignmentsChanged() {
    m_queue.post(kEventAssignments, 0, 0, 0, true);
}

// Compares the reported controller with the stored one. If they are equal, only a changed CC or
// limit is stored. If not, the counts, the assignment and its snapshot entries are rebuilt, or
// removed when the new controller is 0.
void OrvexEditBufferContext::onControllerAssignmentChanged(const KxVariant& body) {
    const std::uint32_t blockId = body.valueForKey(24u).toUInt32();
    const KxVariant& globalId = body.valueForKey(94u);
    // The presence of key 94 marks a global parameter. Such a parameter has no DSP in its path,
    // and its index comes from this key instead of key 28.
    const bool global = !globalId.isNull();
    const std::uint32_t cabFlag = body.valueForKey(26u).toUInt32();
    const bool byModel = body.valueForKey(29u).toBool();
    const std::uint32_t paramIndex = global ? globalId.toUInt32() : body.valueForKey(28u).toUInt32();
    // When key 59 is false the controller becomes 0, meaning none, whatever key 74 holds.
    const std::uint32_t controller = body.valueForKey(59u).toBool() ? body.valueForKey(74u).toUInt8() : 0;
    const KxVariant& ccData = body.valueForKey(71u);
    const KxVariant& minimum = body.valueForKey(72u);
    const KxVariant& maximum = body.valueForKey(73u);

    // A unique_lock is used because the lock has to be released and retaken around the calls to
    // the unit further down.
    std::unique_lock<KxMutex> lock(m_modelLock);
    int dsp = -1;
    KxString group;
    KxString name;
    // Both lookups fill group and name, but only the block lookup sets dsp. A parameter that
    // cannot be resolved is ignored.
    if (global ? !globalParamNameForDeviceParam(std::int32_t(blockId), paramIndex, group, name)
               : !paramNameForDeviceParam(std::int32_t(blockId), cabFlag != 0, byModel, paramIndex, dsp,
                                          group, name)) {
        return;
    }
    KxString path;
    if (global) {
        path.format("%s.%s", group.c_str(), name.c_str());
    } else {
        path.format("dsp%d.%s.%s", dsp, group.c_str(), name.c_str());
    }
    // Read as a byte, as the reported controller is. With nothing stored, the comparison below
    // works with 0.
    const std::uint32_t current = topLevel(m_editBuffer, "controller", path + ".@controller").toUInt8();
    KxString reported;
    KxVariant reportedValue;
    if (controller == current) {
        const struct {
            const char* key;
            KxVariant value;
        } keys[] = {{".@cc", KxVariant(ccData.toUInt8())}, {".@min", minimum}, {".@max", maximum}};
        // Stops at the first difference, so one report stores and posts at most one of CC, minimum
        // and maximum, in that order. A key that is not stored yet is skipped, so a controller
        // without "@cc" does not gain one here.
        for (const auto& entry : keys) {
            const KxString key = path + entry.key;
            const KxVariant stored = topLevel(m_editBuffer, "controller", key);
            if (!stored.isNull() && differs(stored, entry.value)) {
                m_editBuffer.setParamValue(-1, KxVariant("controller"), KxVariant(key), entry.value, true);
                reported = key;
                reportedValue = entry.value;
                break;
            }
        }
        // An empty key means that no stored value differed.
        if (reported.isEmpty()) {
            // Nothing new: the application only refreshes its view of the parameter.
            KxVariant payload;
            payload.setToDictionary();
            payload.valueForKey("object") = KxVariant("controller-parameter");
            payload.valueForKey("attr") = KxVariant(name);
            post("Device_UIStateChanged", payload);
            return;
        }
    } else {
        // Both ends of the change are checked separately. Going from controller 7 to 18 takes one
        // from footswitch 1 and adds none, while going from 7 to 9 moves the count from footswitch
        // 1 to footswitch 3.
        const bool footswitchBefore =
            current >= kFirstFootswitchController && current <= kLastFootswitchController;
        const bool footswitchAfter =
            controller >= kFirstFootswitchController && controller <= kLastFootswitchController;
        if (footswitchBefore) {
            tally(footswitchCount(current - kFirstFootswitchController), -1);
        }
        if (footswitchAfter) {
            tally(footswitchCount(controller - kFirstFootswitchController), 1);
        }
        // The old assignment goes first, since the code below writes only the keys that apply:
        // limits when they are reported, and a CC for controller 18 alone.
        m_editBuffer.removeParam(-1, KxVariant("controller"), KxVariant(path));
        // Snapshot entries of global parameters are filed under DSP -1, matching the top-level
        // groups.
        const std::int32_t snapshotDsp = global ? -1 : dsp;
        if (controller != 0) {
            // This counts parameters that have a controller, so it rises only when there was none
            // before. A change from 7 to 9 leaves it alone.
            if (current == 0) {
                tally(kControllers, 1);
            }
            const auto store = [&](const char* key, const KxVariant& value) {
                m_editBuffer.setParamValue(-1, KxVariant("controller"), KxVariant(path + key), value, true);
            };
            store(".@controller", KxVariant(std::uint8_t(controller)));
            // The path of a global parameter names no block, so the DSP and group behind the block
            // id are stored beside the assignment.
            if (global) {
                int blockDsp = 0;
                KxString block;
                groupForBlockId(std::int32_t(blockId), false, blockDsp, block);
                store(".@globaldsp", KxVariant(std::int32_t(blockDsp)));
                store(".@globalblock", KxVariant(block));
            }
            if (!minimum.isNull()) {
                store(".@min", minimum);
            }
            if (!maximum.isNull()) {
                store(".@max", maximum);
            }
            if (controller == kMidiController) {
                store(".@cc", KxVariant(ccData.toUInt8()));
            }
            bool enabled = false;
            if (footswitchAfter) {
                // The footswitch is read with modelLock released.
                lock.unlock();
                FootswitchInfo info;
                const bool read = readFootswitch(controller - kFirstFootswitchController, info) >= 0;
                lock.lock();
                // A failed read gives -1, as does an entry that is not found. The footswitch
                // properties are then left unwritten and enabled stays false.
                const int entry =
                    read ? info.findEntry(global ? 4 : 2, blockId, byModel, cabFlag, paramIndex) : -1;
                if (entry >= 0) {
                    writeFootswitchAssignment(KxString("controller"), path, info, entry);
                    enabled = info.entries[entry].enabled;
                }
            }
            // For a controller that is not a footswitch, enabled is still false here.
            m_editBuffer.storeSnapshotController(snapshotDsp, group, name, enabled);
            // For a device setting the current value is fetched from the unit, again with
            // m_modelLock released. It is put into the entry just created by
            // storeSnapshotController, so that call has to come first.
            if (group == KxString("global_device")) {
                lock.unlock();
                KxVariant setting;
                std::int32_t code = kOffline;
                const std::uint16_t id = KxOrvexDeviceSettingId(name.c_str());
                {
                    std::lock_guard<KxMutex> services(m_serviceLock);
                    if (servicesConnected()) {
                        code = m_editorService->getDeviceSetting(id, setting);
                    }
                }
                lock.lock();
                // When the unit is offline or returns nothing, the snapshot entry stays as
                // storeSnapshotController made it.
                if (code >= 0 && !setting.isNull()) {
                    m_editBuffer.setSnapshotControllerValue(snapshotDsp, group, name, setting);
                }
            }
        } else {
            // This branch is reached only if the stored controller was not 0, because equal values
            // were handled earlier. The count therefore drops once for each removal.
            tally(kControllers, -1);
            m_editBuffer.removeSnapshotControllerEntries(snapshotDsp, group, name);
        }
        reported = path + ".@controller";
        reportedValue = KxVariant(std::uint8_t(controller));
    }
    // The notice is posted after the lock is released, so a listener does not run while this
    // handler holds the model.
    lock.unlock();
    postParamChanged(true, -1, KxString("controller"), reported, reportedValue);
}

// A type of 0 clears the slot. Any other type replaces the slot's whole group with the command
// read back from the unit, since the report carries only the slot and the type.
void OrvexEditBufferContext::onCommandAssigned(const KxVariant& body) {
    const std::uint32_t slot = body.valueForKey(24u).toUInt32();
    const std::uint32_t type = body.valueForKey(77u).toUInt32();
    const char* slotName = KxOrvexCommandSlotName(slot);
    if (slotName == nullptr || *slotName == '\0') {
        return;
    }
    const KxString name(slotName);
    // Decides whether the slot takes part in the footswitch counts. Slot 8, for example, belongs
    // to footswitch 2.
    const bool footswitchSlot = slot >= kFirstFootswitchSlot && slot <= kLastFootswitchSlot;
    if (type == 0) {
        {
            std::lock_guard<KxMutex> lock(m_modelLock);
            // The count drops only if a command was stored, so clearing an already empty slot does
            // not lower it again. The check has to come before the group is removed.
            if (footswitchSlot && topLevel(m_editBuffer, slotName, KxString("@command")).toUInt32() != 0) {
                tally(footswitchCount(slot - kFirstFootswitchSlot), -1);
            }
            m_editBuffer.removeGroup(-1, KxVariant(name), false);
        }
        postParamChanged(true, -1, name, KxString("@command"), KxVariant(std::uint32_t(0)));
        return;
    }
    CommandInfo command;
    FootswitchInfo info;
    bool haveFootswitch = false;
    {
        // The command and its footswitch are read under one hold of the lock, before m_modelLock
        // is taken.
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (servicesConnected()) {
            m_editorService->getCommand(slot, command);
            if (footswitchSlot) {
                haveFootswitch = m_editorService->getFootswitchInfo(slot - kFirstFootswitchSlot, info) >= 0;
            }
        }
    }
    const char* const* fields = nullptr;
    int count = 0;
    int snapshotField = -1;
    // Yields the parameter names for this command type, in the order of the command's values, and
    // the index of the value that snapshots keep. A negative index means there is none.
    KxOrvexCommandTypeFields(int(type), fields, count, snapshotField);
    // A type without fields leaves the slot's stored command and counts as they were, and no
    // notice is posted.
    if (fields == nullptr || count == 0) {
        return;
    }
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        // Counts the footswitch only if the slot was empty. Replacing one command with another of
        // a different type keeps the count.
        if (footswitchSlot && topLevel(m_editBuffer, slotName, KxString("@command")).toUInt32() == 0) {
            tally(footswitchCount(slot - kFirstFootswitchSlot), 1);
        }
        // Fields differ between command types, so the old group is removed before the new one is
        // written. Otherwise names used only by the former type would remain.
        m_editBuffer.removeGroup(-1, KxVariant(name), true);
        m_editBuffer.setParamValue(-1, KxVariant(name), KxVariant("@command"), KxVariant(type), true);
        // Stops at the shortest of the field list, the number of values reported and the array
        // size. With four names and two values, only the first two fields are stored.
        for (int i = 0; i < count && i < int(command.count) && i < int(CommandInfo::kMaxValues); ++i) {
            m_editBuffer.setParamValue(-1, KxVariant(name), KxVariant(fields[i]),
                                       KxVariant(command.values[i]), true);
        }
        bool enabled = false;
        // A footswitch read that failed leaves index 0, which no footswitch slot has.
        const int entry = haveFootswitch ? info.findEntry(3, 0, false, 0, 0) : -1;
        // Command properties sit directly in the slot's group, which is why the prefix is empty.
        if (entry >= 0) {
            writeFootswitchAssignment(name, KxString(), info, entry);
            enabled = info.entries[entry].enabled;
        }
        // Snapshots keep 0 when the type has no snapshot field or the index lies outside the
        // values received.
        if (slot <= kLastSnapshotSlot) {
            const std::int32_t value = snapshotField >= 0 && snapshotField < int(command.count) &&
                                               snapshotField < int(CommandInfo::kMaxValues)
                                           ? std::int32_t(command.values[snapshotField])
                                           : 0;
            m_editBuffer.setSnapshotCommandValue(name, KxVariant(value));
            m_editBuffer.setSnapshotCommandEnabled(name, enabled);
        }
    }
    postParamChanged(true, -1, name, KxString("@command"), KxVariant(type));
}

// Here key 77 holds the slot, whereas onCommandAssigned reads the slot from key 24 and the type
// from key 77. The field number is turned into a parameter name through the type already stored.
void OrvexEditBufferContext::onCommandValueChanged(const KxVariant& body) {
    const std::uint32_t slot = body.valueForKey(77u).toUInt32();
    const std::uint32_t field = body.valueForKey(28u).toUInt32();
    const std::uint32_t value = body.valueForKey(81u).toUInt32();
    const char* slotName = KxOrvexCommandSlotName(slot);
    if (slotName == nullptr || *slotName == '\0') {
        return;
    }
    const KxString name(slotName);
    KxString fieldName;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        const KxVariant command = topLevel(m_editBuffer, slotName, KxString("@command"));
        // Without a stored command there is no type to look the field up in, so the value is
        // dropped.
        if (command.isNull()) {
            return;
        }
        const char* const* fields = nullptr;
        int count = 0;
        int snapshotField = -1;
        KxOrvexCommandTypeFields(command.toInt32(), fields, count, snapshotField);
        // Since field is unsigned, this one comparison covers the whole range. With three fields,
        // 0 to 2 pass.
        if (fields == nullptr || field >= std::uint32_t(count)) {
            return;
        }
        fieldName = KxString(fields[field]);
        m_editBuffer.setParamValue(-1, KxVariant(name), KxVariant(fieldName), KxVariant(value), true);
        // Between onSnapshotChangeBegins and onCurrentSnapshot the values come from the snapshot
        // being loaded, so they update the live parameter but not the stored snapshot value.
        if (slot <= kLastSnapshotSlot && std::int32_t(field) == snapshotField && !m_snapshotChanging &&
            !m_snapshotStoreOff) {
            m_editBuffer.setSnapshotCommandValue(name, KxVariant(value));
        }
    }
    postParamChanged(true, -1, name, fieldName, KxVariant(value));
}

// One footswitch may serve blocks, parameters and a command at once, so each of its three
// properties is applied to the three groups that can hold an assignment to it.
void OrvexEditBufferContext::onFootswitchSettingsChanged(const KxVariant& body) {
    const std::uint32_t footswitch = body.valueForKey(70u).toUInt32();
    FootswitchInfo info;
    if (readFootswitch(footswitch, info) < 0) {
        return;
    }
    const char* slotName = KxOrvexCommandSlotName(footswitch + kFirstFootswitchSlot);
    if (slotName == nullptr || *slotName == '\0') {
        return;
    }
    const struct {
        const char* property;
        // A label or colour the unit does not have is passed on as a null value, both to
        // setAssignmentProperty and in the notices.
        KxVariant value;
    } properties[] = {
        {"@fs_momentary", KxVariant(info.momentary)},
        {"@fs_customlabel", info.hasLabel ? KxVariant(info.label) : KxVariant()},
        {"@fs_customcolor", info.hasColour ? KxVariant(info.colour) : KxVariant()},
    };
    const KxString groups[] = {KxString("footswitch"), KxString("controller"), KxString(slotName)};
    for (const auto& property : properties) {
        for (const KxString& group : groups) {
            KxArray<KxString> changed;
            {
                std::lock_guard<KxMutex> lock(m_modelLock);
                // Assignments are matched by the number counted from 1, and the keys that were
                // changed are collected. The notices for them follow once the lock is released.
                m_editBuffer.setAssignmentProperty(group, std::int32_t(footswitch + 1),
                                                   KxString(property.property), property.value, &changed);
            }
            for (int i = 0; i < changed.count(); ++i) {
                postParamChanged(true, -1, group, changed.at(i), property.value);
            }
        }
    }
}

// Refreshes the enabled flag and LED colour of what the footswitch controls, writing to both the
// parameters and the snapshot data. It posts no notice.
void OrvexEditBufferContext::onFootswitchStateChanged(std::uint8_t footswitch) {
    FootswitchInfo info;
    readFootswitch(footswitch, info);
    const char* slotName = KxOrvexCommandSlotName(footswitch + kFirstFootswitchSlot);
    // Taken only after the footswitch has been read, and then held for the whole loop so that the
    // entries are updated together.
    std::lock_guard<KxMutex> lock(m_modelLock);
    for (std::uint32_t i = 0; i < info.count && i < FootswitchInfo::kMaxEntries; ++i) {
        const FootswitchInfo::Entry& entry = info.entries[i];
        KxVariant group;
        KxString member;
        int dsp = -1;
        KxString block;
        KxString name;
        // Each case picks the group and a member prefix ending in a dot. An entry whose block,
        // parameter or slot cannot be resolved is skipped without stopping the others.
        switch (entry.type) {
        case 1:
            if (!groupForBlockId(std::int32_t(entry.blockId), false, dsp, block)) {
                continue;
            }
            group = KxVariant("footswitch");
            member = memberKey(dsp, block) + ".";
            break;
        case 2:
            if (!paramNameForDeviceParam(std::int32_t(entry.blockId), entry.cabFlag != 0, entry.byModel,
                                         entry.paramIndex, dsp, block, name)) {
                continue;
            }
            group = KxVariant("controller");
            member.format("dsp%d.%s.%s.", dsp, block.c_str(), name.c_str());
            // Parameters and commands also carry an enabled flag in the snapshots. Block entries
            // of type 1 update only the edit buffer parameters.
            m_editBuffer.setSnapshotControllerEnabled(dsp, block, name, entry.enabled);
            break;
        case 3:
            if (slotName == nullptr || *slotName == '\0') {
                continue;
            }
            // The member stays empty, so the keys below become plain "@fs_enabled" and
            // "@fs_ledcolor" within the slot's group.
            group = KxVariant(slotName);
            m_editBuffer.setSnapshotCommandEnabled(KxString(slotName), entry.enabled);
            break;
        case 4:
            if (!globalParamNameForDeviceParam(std::int32_t(entry.blockId), entry.paramIndex, block, name)) {
                continue;
            }
            group = KxVariant("controller");
            member.format("%s.%s.", block.c_str(), name.c_str());
            m_editBuffer.setSnapshotControllerEnabled(-1, block, name, entry.enabled);
            break;
        default:
            continue;
        }
        // With member "dsp0.x." the key becomes "dsp0.x.@fs_enabled", the form
        // writeFootswitchAssignment also stores.
        m_editBuffer.setParamValue(-1, group, KxVariant(member + "@fs_enabled"), KxVariant(entry.enabled),
                                   true);
        m_editBuffer.setParamValue(-1, group, KxVariant(member + "@fs_ledcolor"),
                                   KxVariant(entry.customColour), true);
    }
}

// Stores the cursor under "global" and posts a cursor notice of its own instead of
// "EditBuffer_ParamChanged". The second argument is not used.
void OrvexEditBufferContext::onCursorChanged(std::uint32_t blockId, std::uint32_t, std::uint32_t dsp,
                                             std::uint32_t segment, std::uint32_t index) {
    KxString group;
    std::uint32_t path = 0;
    std::uint32_t position = 0;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        int found = 0;
        const auto set = [&](const char* key, const KxVariant& value) {
            m_editBuffer.setParamValue(-1, KxVariant("global"), KxVariant(key), value, true);
        };
        // On a block, path and position come from the block's stored parameters. The reported
        // segment and index matter only when the cursor is on no known block.
        if (groupForBlockId(std::int32_t(blockId), false, found, group)) {
            KxVariant storedPath;
            KxVariant storedPosition;
            readParam(m_editBuffer, found, group, "@path", storedPath);
            readParam(m_editBuffer, found, group, "@position", storedPosition);
            path = storedPath.toUInt32();
            position = storedPosition.toUInt32();
            set("@cursor_dsp", KxVariant(std::int32_t(dsp)));
            set("@cursor_group", KxVariant(group));
            set("@cursor_path", storedPath);
            set("@cursor_position", storedPosition);
        } else {
            // An empty place has no stored position, so it is worked out from the device address,
            // and the group is left empty.
            positionForDeviceAddress(std::int32_t(dsp), segment, index, path, position);
            set("@cursor_dsp", KxVariant(dsp));
            set("@cursor_group", KxVariant(""));
            set("@cursor_path", KxVariant(path));
            set("@cursor_position", KxVariant(position));
        }
    }
    // The notice is built from local copies after the lock is released, so it matches what was
    // just stored.
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(true);
    payload.valueForKey("dsp") = KxVariant(dsp);
    payload.valueForKey("groupID") = KxVariant(group);
    payload.valueForKey("path") = KxVariant(path);
    payload.valueForKey("index") = KxVariant(position);
    post("EditBuffer_OrvexCursorChange", payload);
}

// Holds back snapshot writes in onCommandValueChanged until onCurrentSnapshot ends the change.
void OrvexEditBufferContext::onSnapshotChangeBegins(std::uint8_t) {
    m_snapshotChanging = true;
}

void OrvexEditBufferContext::onCurrentSnapshot(bool applies, std::uint8_t snapshot) {
    // Reads and clears the flag in one step, and does so even if the report does not apply. A mark
    // left by the editor thus cannot be taken for the origin of a later report.
    const bool byEditor = m_snapshotSetByEditor.exchange(false);
    // Cleared before the early return, because otherwise command values would stay out of the
    // snapshots after a report that does not apply.
    m_snapshotChanging = false;
    if (!applies) {
        return;
    }
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        m_editBuffer.setParamValue(-1, KxVariant("global"), KxVariant("@current_snapshot"),
                                   KxVariant(std::uint32_t(snapshot)), true);
    }
    // A change begun in the editor is posted with onDevice false, so listeners can tell it from
    // one made on the unit.
    postParamChanged(!byEditor, -1, KxString("global"), KxString("@current_snapshot"),
                     KxVariant(std::uint32_t(snapshot)));
}

void OrvexEditBufferContext::onSnapshotRenamed(std::uint8_t snapshot, const KxString& name) {
    const KxString group = snapshotGroup(snapshot);
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        m_editBuffer.setParamValue(-1, KxVariant(group), KxVariant("@name"), KxVariant(name), true);
    }
    postParamChanged(true, -1, group, KxString("@name"), KxVariant(name));
}

// Only the target's name is posted, although its whole group is replaced.
void OrvexEditBufferContext::onSnapshotCopied(std::uint8_t source, std::uint8_t target) {
    const KxString group = snapshotGroup(target);
    KxVariant name;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        m_editBuffer.copyTopLevelGroup(snapshotGroup(source), group);
        // Read after the copy, so the notice carries the name the target has now.
        name = topLevel(m_editBuffer, group.c_str(), KxString("@name"));
    }
    postParamChanged(true, -1, group, KxString("@name"), name);
}

// Both names are read after the swap and under the same lock. If the snapshots were called A and
// B, the first notice carries B and the second A.
void OrvexEditBufferContext::onSnapshotsSwapped(std::uint8_t a, std::uint8_t b) {
    const KxString first = snapshotGroup(a);
    const KxString second = snapshotGroup(b);
    KxVariant firstName;
    KxVariant secondName;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        m_editBuffer.swapTopLevelGroups(first, second);
        firstName = topLevel(m_editBuffer, first.c_str(), KxString("@name"));
        secondName = topLevel(m_editBuffer, second.c_str(), KxString("@name"));
    }
    postParamChanged(true, -1, first, KxString("@name"), firstName);
    postParamChanged(true, -1, second, KxString("@name"), secondName);
}

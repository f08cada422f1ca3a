// The application's writes into the edit buffer: block parameters and properties, global
// parameters, the current snapshot and snapshot names, the unit's cursor and the meta tags.
// Every write to the unit follows one order: check and convert, send and wait for the unit,
// then the edit buffer, then one "EditBuffer_ParamChanged" with onDevice false.

#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/OrvexEditorService.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "librarian/OrvexEditorLibrarian.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Returned when a write is turned down on this side: a protected or unknown name, a value that
// fails validation, a place without an address, or an edit buffer that won't keep the value. A
// missing connection has its own code, kOffline.
constexpr std::int32_t kRefused = -4;
// The MIDI CC a controller assignment made through a parameter write is sent with.
constexpr std::uint8_t kAssignedCc = 4;

bool isOneOf(const KxString& value, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (std::strcmp(value.c_str(), name) == 0) {
            return true;
        }
    }
    return false;
}

// Reads the preset directly, so the caller must hold modelLock when it passes m_editBuffer. A
// missing entry gives a null variant, which callers either test with isNull or convert straight
// away.
KxVariant stored(const KxOrvexPreset& preset, std::int32_t dsp, const char* group, const char* param) {
    KxVariant value;
    if (!preset.getParamValue(dsp, KxVariant(group), KxVariant(param), value)) {
        return KxVariant();
    }
    return value;
}

} // namespace

// Routes a write by its address: a dsp other than -1 means a block, while -1 covers the groups
// that belong to no block and are told apart by name. The helpers' codes go through result() here,
// except for setGlobalParam, which applies it itself.
std::int32_t OrvexEditBufferContext::setParam(std::int32_t dsp, const KxString& group, const KxString& param,
                                              const KxVariant& value, bool check) {
    // Tested before dsp and group, so these three can't be changed through this method for any
    // group.
    if (isOneOf(param, {"@type", "@path", "@position"})) {
        return result(kRefused);
    }
    if (dsp != -1) {
        return result(writeBlockParam(dsp, group, param, value, check));
    }
    if (group == KxString("global")) {
        if (param == KxString("@current_snapshot")) {
            if (check) {
                return result(0);
            }
            // Set before the request goes out, so it already holds if the unit reports the change
            // while selectSnapshot is still running. This branch itself neither updates the edit
            // buffer nor posts a change.
            m_snapshotSetByEditor = true;
            std::lock_guard<KxMutex> services(m_serviceLock);
            return result(servicesConnected() ? m_editorService->selectSnapshot(value.toUInt8()) : kOffline);
        }
        // These two are only remembered; a later "@cursor_group" or "@cursor_position" sends the
        // move. Writing dsp 1, path 0 and then position 3 makes one call, setCursorToPosition(1,
        // 0, 3). A pending value of -1 means nothing was set.
        if (param == KxString("@cursor_dsp") || param == KxString("@cursor_path")) {
            if (!check) {
                (param == KxString("@cursor_dsp") ? m_pendingCursorDsp : m_pendingCursorPath) =
                    value.toInt32();
            }
            return result(0);
        }
        if (param == KxString("@cursor_group")) {
            if (check) {
                return result(0);
            }
            // Without a pending DSP the move stays on the one the cursor is on now. The lock ends
            // with this block, because setCursorToGroup takes modelLock itself.
            if (m_pendingCursorDsp == -1) {
                std::lock_guard<KxMutex> model(m_modelLock);
                m_pendingCursorDsp = stored(m_editBuffer, -1, "global", "@cursor_dsp").toInt32();
            }
            const std::int32_t code = setCursorToGroup(m_pendingCursorDsp, value.stringValue());
            // A failed move keeps the pending DSP for another try. After a success the edit buffer
            // holds the new DSP, so the pending one can go.
            if (code >= 0) {
                m_pendingCursorDsp = -1;
            }
            return result(code);
        }
        if (param == KxString("@cursor_position")) {
            if (check) {
                return result(0);
            }
            {
                std::lock_guard<KxMutex> model(m_modelLock);
                if (m_pendingCursorDsp == -1) {
                    m_pendingCursorDsp = stored(m_editBuffer, -1, "global", "@cursor_dsp").toInt32();
                }
                if (m_pendingCursorPath == -1) {
                    m_pendingCursorPath = stored(m_editBuffer, -1, "global", "@cursor_path").toInt32();
                }
            }
            // The position is read unsigned and then made signed: one above 2147483647 arrives
            // negative and is refused there.
            const std::int32_t code =
                setCursorToPosition(m_pendingCursorDsp, m_pendingCursorPath, std::int32_t(value.toUInt32()));
            if (code >= 0) {
                m_pendingCursorDsp = -1;
                m_pendingCursorPath = -1;
            }
            return result(code);
        }
        return setGlobalParam(param, value, check);
    }
    if (group == KxString("footswitch")) {
        return result(setFootswitchParam(param, value, check));
    }
    if (group == KxString("controller")) {
        return result(setControllerParam(param, value, kAssignedCc, check));
    }
    if (group == KxString("automation")) {
        return result(setAutomationParam(param, value, check));
    }
    // Tried only after the fixed group names, with -1 meaning that the group is no command slot.
    const int commandSlot = KxOrvexCommandSlotIndex(group.c_str());
    if (commandSlot != -1) {
        return result(setCommandParam(commandSlot, param, value, check));
    }
    // Only the prefix is compared here. A group such as "snapshot12" gets through and is refused
    // by the number check in renameSnapshot.
    if (std::strncmp(group.c_str(), "snapshot", 8) == 0) {
        return result(renameSnapshot(group, value, check));
    }
    return result(kRefused);
}

// Takes modelLock and serviceLock in turn, never together, so a slow request doesn't hold up
// readers of the edit buffer. What was learned under one lock may have changed by the next, which
// is why the connection is asked for again before sending.
std::int32_t OrvexEditBufferContext::writeBlockParam(std::int32_t dsp, const KxString& group,
                                                     const KxString& param, const KxVariant& value,
                                                     bool check) {
    KxString model;
    std::int32_t blockId = -1;
    bool cab = false;
    bool bySymbol = false;
    std::int32_t key = -1;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        model = stored(m_editBuffer, dsp, group.c_str(), "@model").stringValue();
        deviceParamForName(dsp, group, param, blockId, cab, bySymbol, key);
    }
    // Offline the block-id maps are empty: a block the edit buffer has is then written as any
    // other, and the unit's absence answers (-8003, or 0 for a check).
    bool online = false;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        online = servicesConnected();
    }
    // Online, a missing block id is enough to refuse. Offline, the write goes on only for DSP 0 or
    // 1 and a group with a stored "@model"; dsp 2 is refused either way if it has no block id.
    if (blockId == -1 && (online || dsp < 0 || dsp > 1 || model.isEmpty())) {
        return kRefused;
    }
    const KxEdLibModelDefs& defs = m_librarian->modelDefs();
    KxVariant converted;
    // From here on converted replaces value: the unit, the edit buffer, the snapshot and the
    // notification all get the same converted form.
    if (!defs.validateParamValue(model, param, value, converted)) {
        return kRefused;
    }
    // The request, chosen before the services are locked.
    enum class Request { Enabled, Input, Output, Extra, Model } request = Request::Model;
    // "@enabled", and "@input" or "@output" on their own end groups, have dedicated requests that
    // need no key. Anything else goes by key: Model when the name was resolved as a symbol, Extra
    // when it was not. So "@input" on an ordinary block is not an Input request.
    if (param == KxString("@enabled")) {
        request = Request::Enabled;
    } else if (param == KxString("@input") && isOneOf(group, {"inputA", "inputB"})) {
        request = Request::Input;
    } else if (param == KxString("@output") && isOneOf(group, {"outputA", "outputB"})) {
        request = Request::Output;
    } else if (!bySymbol) {
        request = Request::Extra;
    }
    // Offline there is no symbol table: the unit's absence answers a model parameter instead.
    if ((request == Request::Extra || (request == Request::Model && online)) && key == -1) {
        return kRefused;
    }
    // All the refusals that need no answer from the unit lie above, so a check goes through the
    // same tests as a real write and stops just before sending.
    if (check) {
        return 0;
    }
    std::int32_t code = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (!servicesConnected()) {
            code = kOffline;
        } else {
            switch (request) {
            case Request::Enabled:
                code = m_editorService->setBlockEnabled(blockId, converted.toBool());
                break;
            case Request::Input:
                code = m_editorService->setInput(blockId, converted.toUInt32());
                break;
            case Request::Output:
                code = m_editorService->setOutput(blockId, converted.toUInt32());
                break;
            case Request::Extra:
                // Extra and Model share one call and differ in the third argument, which says
                // whether key is a symbol. The second argument is 1 when the group stands for the
                // cab of its block.
                code = m_editorService->setParameterValue(blockId, cab ? 1 : 0, false, std::uint32_t(key),
                                                          converted);
                break;
            case Request::Model:
                code = m_editorService->setParameterValue(blockId, cab ? 1 : 0, true, std::uint32_t(key),
                                                          converted);
                break;
            }
        }
    }
    if (code < 0) {
        return code;
    }
    bool kept = false;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        kept = m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant(param), converted, false);
        // The current snapshot has to follow the edit, unless storing is switched off. The enabled
        // state has its own place there; other parameters are stored as controller values.
        if (kept && !m_snapshotStoreOff) {
            if (request == Request::Enabled) {
                m_editBuffer.setSnapshotBlockEnabled(dsp, group, converted.toBool());
            } else {
                m_editBuffer.setSnapshotControllerValue(dsp, group, param, converted);
            }
        }
        if (kept && request == Request::Input) {
            dropGlobalAssignmentsForInput(dsp, group, converted.toUInt32());
        }
    }
    // The unit has already taken the value but the edit buffer has not, so the two now differ.
    // Reading the contents back from the unit settles this, and no single parameter change is
    // posted.
    if (!kept) {
        followDevice();
        return kRefused;
    }
    // Posted after both locks are released, so a receiver that runs directly can call getValue,
    // which takes modelLock.
    postParamChanged(false, dsp, group, param, converted);
    return 0;
}

// Wraps a sync in a will-change and did-change pair. The second message goes out even when the
// sync fails and carries its code, so a listener that waits for the end isn't left hanging. The
// callers here have released their locks first.
void OrvexEditBufferContext::followDevice() {
    postContents("EditBuffer_PresetContentsWillChange", false, nullptr);
    const std::int32_t code = sync(true);
    postContents("EditBuffer_PresetContentsDidChange", false, &code);
}

std::int32_t OrvexEditBufferContext::setGlobalParam(const KxString& param, const KxVariant& value,
                                                    bool check) {
    KxVariant converted;
    if (!m_librarian->modelDefs().validateParamValue(KxString("@global_params"), param, value, converted)) {
        return result(kRefused);
    }
    // A global parameter must pass two tables: the definitions under "@global_params", which
    // convert the value, and this one, which gives the setting id the unit is addressed with.
    const std::uint16_t id = KxOrvexGlobalParamId(param.c_str());
    if (id == KxOrvexNoSettingId) {
        return result(kRefused);
    }
    if (check) {
        return result(0);
    }
    std::int32_t code = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        code = servicesConnected() ? m_editorService->setDeviceSetting(id, converted) : kOffline;
    }
    if (code < 0) {
        return result(code);
    }
    bool kept = false;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        kept = m_editBuffer.setParamValue(-1, KxVariant("global"), KxVariant(param), converted, false);
        // The tempo is held twice, as a global parameter and in the snapshot, and both copies have
        // to move together.
        if (kept && param == KxString("@tempo")) {
            m_editBuffer.setSnapshotTempo(converted.toFloat());
        }
    }
    if (!kept) {
        followDevice();
        return result(kRefused);
    }
    postParamChanged(false, -1, KxString("global"), param, converted);
    return result(0);
}

std::int32_t OrvexEditBufferContext::renameSnapshot(const KxString& group, const KxVariant& value,
                                                    bool check) {
    const KxString wanted = value.stringValue();
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        // Compares the name as given, before it is cleaned. An unchanged name ends here with
        // nothing sent or posted, while one that only cleaning would make equal is still sent.
        if (stored(m_editBuffer, -1, group.c_str(), "@name").stringValue() == wanted) {
            return 0;
        }
    }
    // Only "snapshot0" to "snapshot7" name a snapshot of the unit.
    const char* digits = group.c_str() + 8;
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    if (end == digits || *end != '\0' || number < 0 || number > 7) {
        return kRefused;
    }
    // The cleaned name is what gets sent, stored and posted, so the edit buffer matches what the
    // unit was given.
    const KxString name = KxOrvexSanitizePresetName(wanted, 10);
    if (check) {
        return 0;
    }
    std::int32_t code = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        code = servicesConnected() ? m_editorService->renameSnapshot(std::uint32_t(number), name) : kOffline;
    }
    if (code < 0) {
        return code;
    }
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        m_editBuffer.setParamValue(-1, KxVariant(group), KxVariant("@name"), KxVariant(name), true);
    }
    postParamChanged(false, -1, group, KxString("@name"), KxVariant(name));
    return 0;
}

// Finds the unit's address for a named group. The kind starts as 1, a block addressed by segment
// and index; split is 2, join 3, an input 4 and an output 5.
std::int32_t OrvexEditBufferContext::setCursorToGroup(std::int32_t dsp, const KxString& group) {
    std::int32_t blockId = -1;
    std::uint32_t kind = 1;
    std::uint32_t segment = 0;
    std::uint32_t index = 0;
    std::uint32_t path = 0;
    std::uint32_t position = 0;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        bool cab = false;
        blockIdForGroup(dsp, group, blockId, cab);
        // Read for every group, since postCursorChange reports them, but required only for
        // ordinary blocks. The null and sign tests below use these variants, because the unsigned
        // copies can't show a negative place.
        const KxVariant storedPath = stored(m_editBuffer, dsp, group.c_str(), "@path");
        const KxVariant storedPosition = stored(m_editBuffer, dsp, group.c_str(), "@position");
        path = storedPath.toUInt32();
        position = storedPosition.toUInt32();
        if (isOneOf(group, {"inputA", "inputB", "outputA", "outputB"})) {
            // The first letter tells input from output and the last one the side: "inputB" gives
            // kind 4 with index 1, "outputA" kind 5 with index 0. The segment stays 0.
            kind = group.c_str()[0] == 'i' ? 4 : 5;
            index = group.c_str()[std::strlen(group.c_str()) - 1] == 'B' ? 1 : 0;
        } else if (isOneOf(group, {"split", "join"})) {
            kind = group == KxString("split") ? 2 : 3;
        } else if (dsp < 0 || dsp > 1 || storedPath.isNull() || storedPosition.isNull() ||
                   storedPath.toInt32() < 0 || storedPosition.toInt32() < 0 ||
                   !deviceAddressForPosition(dsp, path, position, segment, index)) {
            // A block without a place in the flow has no address on the unit.
            return result(kRefused);
        }
    }
    std::int32_t code = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        code =
            servicesConnected() ? m_editorService->setCursor(blockId, kind, dsp, segment, index) : kOffline;
    }
    if (code < 0) {
        return result(code);
    }
    postCursorChange(dsp, group, path, position);
    return result(code);
}

// The counterpart of setCursorToGroup for a bare place in the flow: no group is looked up, so the
// unit gets block id -1 and kind 1, with the segment and index worked out from path and position.
std::int32_t OrvexEditBufferContext::setCursorToPosition(std::int32_t dsp, std::int32_t path,
                                                         std::int32_t position) {
    std::uint32_t segment = 0;
    std::uint32_t index = 0;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        // The signs are tested first, because the casts in the same condition would turn a
        // negative path or position into a huge one.
        if (dsp < 0 || dsp > 1 || path < 0 || position < 0 ||
            !deviceAddressForPosition(dsp, std::uint32_t(path), std::uint32_t(position), segment, index)) {
            return result(kRefused);
        }
    }
    std::int32_t code = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        code = servicesConnected() ? m_editorService->setCursor(-1, 1, dsp, segment, index) : kOffline;
    }
    if (code < 0) {
        return result(code);
    }
    postCursorChange(dsp, KxString(""), std::uint32_t(path), std::uint32_t(position));
    return result(code);
}

// Called once the unit has accepted the move and with no lock held, since it takes modelLock
// itself. The four entries change under one hold of that lock, so no other holder sees half a
// move. setParam later falls back on them when no DSP or path is pending.
void OrvexEditBufferContext::postCursorChange(std::int32_t dsp, const KxString& group, std::uint32_t path,
                                              std::uint32_t position) {
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        m_editBuffer.setParamValue(-1, KxVariant("global"), KxVariant("@cursor_dsp"), KxVariant(dsp), true);
        m_editBuffer.setParamValue(-1, KxVariant("global"), KxVariant("@cursor_group"), KxVariant(group),
                                   true);
        m_editBuffer.setParamValue(-1, KxVariant("global"), KxVariant("@cursor_path"), KxVariant(path), true);
        m_editBuffer.setParamValue(-1, KxVariant("global"), KxVariant("@cursor_position"),
                                   KxVariant(position), true);
    }
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(false);
    payload.valueForKey("dsp") = KxVariant(dsp);
    payload.valueForKey("groupID") = KxVariant(group);
    payload.valueForKey("path") = KxVariant(path);
    // "index" carries the position within the path as the application counts it, not the index
    // sent to the unit.
    payload.valueForKey("index") = KxVariant(position);
    post("EditBuffer_OrvexCursorChange", payload);
}

// Changes the edit buffer alone: nothing is sent to the unit, so it works without a connection.
std::int32_t OrvexEditBufferContext::setMetaTag(std::int32_t groupKey, const KxString& tag,
                                                const KxVariant& value) {
    bool kept = false;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        kept = m_editBuffer.setMetaValue(KxVariant(groupKey), KxVariant(tag), value);
    }
    if (!kept) {
        return result(kRefused);
    }
    // Built only after the tag was kept, and it carries the value just as the caller gave it. The
    // message is "EditBuffer_PropChanged", so listeners for parameter changes don't get it.
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("groupID") = KxVariant(groupKey);
    payload.valueForKey("tagID") = KxVariant(tag);
    payload.valueForKey("value") = value;
    payload.valueForKey("onDevice") = KxVariant(false);
    post("EditBuffer_PropChanged", payload);
    return result(0);
}

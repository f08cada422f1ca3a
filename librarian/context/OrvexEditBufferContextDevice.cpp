// The unit's own edits of its edit buffer, mirrored in the edit buffer: blocks added, given a new
// model or removed on the unit (on the queue thread), and a block's enable, input or output
// changed (at once, on the Notify thread). Every notice here carries onDevice true.

#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/OrvexEditorService.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "librarian/OrvexEditorLibrarian.h"
#include "librarian/context/internal/OrvexContextGroups.h"

#include <mutex>

namespace {

using orvexcontext::blockKey;
using orvexcontext::factsOf;
using orvexcontext::readInt;
using orvexcontext::readParam;
using orvexcontext::readString;

} // namespace

// The exchange sets the flag and returns its old value in one step, so when several threads report
// at once only one of them posts the notice and queues the event.
void OrvexEditBufferContext::reloadDue() {
    // One re-read covers every change that could not wait its turn: a second report while the
    // re-read is already due adds nothing.
    if (m_reloadDue.exchange(true)) {
        return;
    }
    // Posted before the event is queued, so that the re-read cannot start ahead of its own
    // WillChange.
    postContents("EditBuffer_PresetContentsWillChange", true, nullptr);
    // Refused only when a re-read waits already: that one clears the flag as it starts.
    m_queue.post(kEventReload, 0, 0, 0, true);
}

// Serves both a new block and a known one with a new model or cab. The block's data is fetched
// under m_serviceLock, merged under m_modelLock, and the notices go out once both are released. If
// the unit is offline or the read fails, nothing is changed or posted.
void OrvexEditBufferContext::onDeviceBlockAdded(std::uint32_t blockId, std::int32_t flags) {
    BlockInfo info;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (!servicesConnected() || m_editorService->getBlock(std::int32_t(blockId), info) < 0) {
            return;
        }
    }
    int dsp = 0;
    KxString group;
    KxString model;
    KxString cabModel;
    KxString cabKey;
    bool added = false;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        // An id with no group yet means a new block. A known id keeps its group and its dsp, and
        // only the model and cab steps below apply to it.
        if (!groupForBlockId(std::int32_t(blockId), false, dsp, group)) {
            dsp = std::int32_t(info.dsp);
            std::uint32_t path = 0;
            std::uint32_t position = 0;
            // Must come before dsp is used as an index into m_blockIdMap.
            if (dsp < 0 || dsp > 1) {
                return;
            }
            positionForDeviceAddress(dsp, info.segment, info.index, path, position);
            // Positions 0 to 7 are accepted. This return and the one for a full preset come before
            // the first write, so a refused block leaves the edit buffer untouched.
            if (position >= 8) {
                return;
            }
            // The loop stops at the first free key: with the first two groups populated, the block
            // gets blockKey(2). If all are populated, group stays empty and the report is dropped.
            for (int i = 0; i < KxOrvexPreset::kBlockGroupCount && group.isEmpty(); ++i) {
                if (!m_editBuffer.isGroupPopulated(dsp, blockKey(i))) {
                    group = blockKey(i);
                }
            }
            if (group.isEmpty()) {
                return;
            }
            m_editBuffer.addGroup(dsp, KxVariant(group));
            // With this entry, a later report for the same id finds the group and is not taken for
            // another new block.
            m_blockIdMap[dsp][group.c_str()] = std::int32_t(blockId);
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@path"), KxVariant(path), true);
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@position"), KxVariant(position),
                                       true);
            if (path == 1 && topologyCode(topologyOf(dsp)) <= 0) {
                // The unit opened path B with it; its notice of the flow, right after this one,
                // is dropped as the addition's echo.
                m_editBuffer.setParamValue(-1, KxVariant("global"),
                                           KxVariant(dsp == 0 ? "@topology0" : "@topology1"), KxVariant("AB"),
                                           true);
            }
            added = true;
        }
        const OrvexSymbolTable* symbols = m_presetContext.symbols;
        bool stereo = false;
        // Bit 0x1 reports a model and bit 0x2 a cab, so flags of 3 carry both. If the bit is clear
        // or no symbol is found, the name stays empty and the step that depends on it is skipped.
        if ((flags & 0x1) != 0 && symbols != nullptr) {
            if (const char* symbol = symbols->modelSymbol(info.model)) {
                model = KxString(symbol);
                // The suffix is cut from the symbol before it is stored or looked up in the model
                // definitions; whether it stood for stereo is kept apart for "@stereo".
                stereo = KxOrvexStripChannelSuffix(model);
            }
        }
        if ((flags & 0x2) != 0 && symbols != nullptr) {
            if (const char* symbol = symbols->modelSymbol(info.cabModel)) {
                cabModel = KxString(symbol);
            }
        }
        const int type = KxOrvexBlockTypeForDeviceCode(int(info.blockType));
        // Read before the group is removed below, because "@cab" goes with it; the key is needed
        // afterwards to reuse the cab's group or to delete it.
        cabKey = readString(m_editBuffer, dsp, group, "@cab");
        if (!model.isEmpty()) {
            // The group is rebuilt so that parameters of the old model do not stay behind under
            // the new one. Path and position belong to the block's place, not to its model, so
            // they are saved here and written back.
            KxVariant path;
            KxVariant position;
            readParam(m_editBuffer, dsp, group, "@path", path);
            readParam(m_editBuffer, dsp, group, "@position", position);
            m_editBuffer.removeGroup(dsp, KxVariant(group), true);
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@model"), KxVariant(model), true);
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@type"),
                                       KxVariant(std::uint32_t(type)), true);
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@path"), path, true);
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@position"), position, true);
            // "@stereo" is written only for models whose definition has a stereo form; for others
            // the group is left without it.
            if (factsOf(m_librarian->modelDefs(), model).stereo) {
                m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@stereo"), KxVariant(stereo),
                                           true);
            }
            applyBlockInfo(dsp, type, group, KxString(), info);
            m_editBuffer.setSnapshotBlockEnabled(dsp, group, info.enabled);
        }
        // An existing cab group is given the new model under its old key, and "@cab" is written
        // again since rebuilding the block's group dropped it. Otherwise a new group is made, and
        // its key is mapped to the same id as the block. If none could be made, cabKey stays empty
        // and the cab steps are skipped.
        if (!cabModel.isEmpty()) {
            if (!cabKey.isEmpty()) {
                m_editBuffer.setParamValue(dsp, KxVariant(cabKey), KxVariant("@model"), KxVariant(cabModel),
                                           true);
                m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant("@cab"), KxVariant(cabKey), true);
            } else {
                cabKey = createCabGroup(dsp, group, cabModel);
                if (!cabKey.isEmpty()) {
                    m_blockIdMap[dsp][cabKey.c_str()] = std::int32_t(blockId);
                }
            }
            if (!cabKey.isEmpty()) {
                applyBlockInfo(dsp, type, KxString(), cabKey, info);
            }
        } else if (!cabKey.isEmpty()) {
            // The block lost its cab.
            m_editBuffer.removeGroup(dsp, KxVariant(cabKey), false);
            m_editBuffer.removeParam(dsp, KxVariant(group), KxVariant("@cab"));
            m_blockIdMap[dsp].erase(cabKey.c_str());
        }
        updateBlockCounts();
    }
    reloadAssignments(false);
    // A new block is announced by this one notice, without separate notices for its model and cab.
    // The "blockID" in it is the group's key, not the unit's numeric id.
    if (added) {
        KxVariant payload;
        payload.setToDictionary();
        payload.valueForKey("dsp") = KxVariant(std::int32_t(dsp));
        payload.valueForKey("blockID") = KxVariant(group);
        payload.valueForKey("onDevice") = KxVariant(true);
        post("EditBuffer_OrvexBlockAdded", payload);
        return;
    }
    if (!model.isEmpty()) {
        postParamChanged(true, dsp, group, KxString("@model"), KxVariant(model));
    }
    if (!cabModel.isEmpty() && !cabKey.isEmpty()) {
        postParamChanged(true, dsp, cabKey, KxString("@model"), KxVariant(cabModel));
    }
}

// Removes the block and its cab directly, unless it was the last block on path B; then the model
// is left alone here and the re-read brings it up to date. An unknown id is ignored.
void OrvexEditBufferContext::onDeviceBlockRemoved(std::uint32_t blockId) {
    int dsp = 0;
    KxString group;
    bool lastOfPathB = false;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        if (!groupForBlockId(std::int32_t(blockId), false, dsp, group)) {
            return;
        }
        // A group without "@path" reads as -1 and is not counted. With blocks on paths 0, 1 and 0
        // the count is 1: removing the middle one empties path B, while removing either of the
        // others does not.
        std::int32_t pathB = 0;
        for (int i = 0; i < KxOrvexPreset::kBlockGroupCount; ++i) {
            pathB += readInt(m_editBuffer, dsp, blockKey(i), "@path", -1) == 1 ? 1 : 0;
        }
        lastOfPathB = pathB == 1 && readInt(m_editBuffer, dsp, group, "@path", -1) == 1;
        if (!lastOfPathB) {
            // The cab's key has to be read first, since it is stored in the group about to be
            // removed.
            const KxString cab = readString(m_editBuffer, dsp, group, "@cab");
            m_blockIdMap[dsp].erase(group.c_str());
            m_editBuffer.removeGroup(dsp, KxVariant(group), false);
            if (!cab.isEmpty()) {
                m_blockIdMap[dsp].erase(cab.c_str());
                m_editBuffer.removeGroup(dsp, KxVariant(cab), false);
            }
            updateBlockCounts();
        }
    }
    if (lastOfPathB) {
        // The unit closed path B: the flow is read again, with modelLock released around it.
        postContents("EditBuffer_OrvexSignalFlowWillChange", true, nullptr);
        // Nothing is returned to the caller, so a failed re-read shows only in the result passed
        // with the DidChange notice.
        const std::int32_t result = sync(true);
        postContents("EditBuffer_OrvexSignalFlowDidChange", true, &result);
        return;
    }
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(true);
    payload.valueForKey("dsp") = KxVariant(std::int32_t(dsp));
    payload.valueForKey("blockID") = KxVariant(group);
    post("EditBuffer_OrvexBlockRemoved", payload);
}

void OrvexEditBufferContext::onDeviceBlockChange(std::uint32_t blockId, std::uint32_t what,
                                                 const KxVariant& value) {
    // Codes 0, 2 and 3 are mapped to a parameter; any other, 1 included, is ignored before a lock
    // is taken.
    const char* key = what == 0 ? "@enabled" : what == 2 ? "@input" : what == 3 ? "@output" : nullptr;
    if (key == nullptr) {
        return;
    }
    int dsp = 0;
    KxString group;
    bool changed = false;
    {
        std::lock_guard<KxMutex> lock(m_modelLock);
        if (!groupForBlockId(std::int32_t(blockId), false, dsp, group)) {
            return;
        }
        // The old value is taken before the write, because it decides whether a notice is due. A
        // value that was missing counts as changed; a report repeating the stored value is written
        // but not announced.
        KxVariant before;
        const bool had = readParam(m_editBuffer, dsp, group, key, before);
        m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant(key), value, true);
        changed = !had || before.compare(value) != 0;
        // "@enabled" is written in any case, but the snapshot's own record of it is left alone
        // while a snapshot is changing or storing is off.
        if (what == 0 && !m_snapshotChanging && !m_snapshotStoreOff) {
            m_editBuffer.setSnapshotBlockEnabled(dsp, group, value.toBool());
        }
        // Only a new source on inputA or inputB can drop global assignments; "@input" on another
        // group changes just that parameter.
        if (what == 2 && (group == KxString("inputA") || group == KxString("inputB"))) {
            dropGlobalAssignmentsForInput(dsp, group, value.toUInt32());
        }
    }
    // Posted after m_modelLock is released, so that a listener which reads the edit buffer in
    // response does not wait on a lock held by this thread.
    if (changed) {
        postParamChanged(true, dsp, group, KxString(key), value);
    }
}

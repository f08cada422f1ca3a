/*
 * Keeps a local preset in step with the edit buffer of one unit and tells observers about each
 * reload and parameter change. Contents travel through sync, which either pushes the local preset
 * to the unit or pulls the unit's copy and swaps it in whole. Notices from the unit enter at
 * onEditBufferChange, and the slow ones are handed to a queue whose handleEvent does the re-reads.
 * Parameter reports go through a fixed pool of nodes, so bursts are merged and applied in paced
 * batches. Service pointers are guarded by serviceLock, and the preset, block id maps, counters
 * and location by modelLock. attach must run before anything can reach the unit, and detach
 * returns the context to offline use.
 */
#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/BlockInfo.h"
#include "devlib/services/EditBufferStatus.h"
#include "devlib/services/OrvexEditorService.h"
#include "devlib/services/OrvexLibrarianService.h"
#include "edlib/KxEdLibModelDefs.h"
#include "edlib/KxEdLibNotificationCenter.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxFile.h"
#include "librarian/OrvexEditorLibrarian.h"
#include "librarian/context/internal/OrvexContextGroups.h"
#include "platform/win32/WinTime.h"

#include <climits>
#include <mutex>

namespace {

using orvexcontext::blockKey;
using orvexcontext::readParam;

// The unit's "no model": -1, which as an unsigned number is 0xFFFFFFFF.
bool isNone(const KxVariant& value) {
    return value.toInt32() == -1 || value.toUInt32() == 0xFFFFFFFF;
}

// "@input" for the input groups, "@output" for the output groups, null for any other.
const char* ioKey(const KxString& group) {
    if (group == KxString("inputA") || group == KxString("inputB")) {
        return "@input";
    }
    if (group == KxString("outputA") || group == KxString("outputB")) {
        return "@output";
    }
    return nullptr;
}

} // namespace

OrvexEditBufferContext::OrvexEditBufferContext(OrvexEditorLibrarian* librarian, const KxString& udid,
                                               std::uint32_t device, const KxString& defaultPresetPath)
    // Offline the edit buffer takes the device of the preset it holds: bound to the offline id it
    // would save files that no context loads again.
    : m_librarian(librarian), m_udid(udid),
      m_editBuffer(device == OrvexEditorLibrarian::kOfflineDevice ? KxOrvexPreset::kNoDevice : device, 0) {
    // Threads every pool node onto the free list, so reports from the unit can be stored later
    // without allocating. Each node is pushed at the front, which leaves the last array element as
    // the first one handed out.
    for (DeviceParamChange& node : m_pool) {
        node.next = m_freeChanges;
        m_freeChanges = &node;
    }
    KxBuffer bytes;
    KxFile file(defaultPresetPath);
    m_lastResult = file.readAll(bytes);
    // A failed read skips the loader, so its error code stays in m_lastResult instead of being
    // replaced by the loader's.
    if (m_lastResult >= 0) {
        m_lastResult = m_editBuffer.loadFromBuffer(bytes.data(), bytes.length(), true, false);
    }
    setOffline();
}

OrvexEditBufferContext::~OrvexEditBufferContext() = default;

// Takes no lock itself. The constructor calls it before the object is shared, and detach calls it
// with modelLock held; a new caller must hold modelLock too.
void OrvexEditBufferContext::setOffline() {
    m_presetContext.device = kOfflineDevice;
    m_presetContext.deviceVersion = 0;
    m_presetContext.symbols = nullptr;
}

void OrvexEditBufferContext::clearClipboard() {
    m_clipboardKind = 0;
    m_clipboardHasSnapshot = false;
    m_clipboardCommandType = 0;
}

void OrvexEditBufferContext::post(const char* name, const KxVariant& payload) {
    m_librarian->notificationCenter()->postNotification(KxString(name), this, &payload, false);
}

// A null result leaves the "result" key out of the payload, which is how the WillChange notices
// are sent. The DidChange notices pass the code, so an observer can tell a failed reload from a
// good one.
void OrvexEditBufferContext::postContents(const char* name, bool onDevice, const std::int32_t* result) {
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(onDevice);
    if (result != nullptr) {
        payload.valueForKey("result") = KxVariant(*result);
    }
    post(name, payload);
}

// Binds services and device context first, then syncs, and starts the queue last. A null editor
// returns before anything is touched. A null librarian is accepted, but servicesConnected is then
// false, so the sync answers kOffline.
void OrvexEditBufferContext::attach(const OrvexSymbolTable* symbols, OrvexEditorService* editor,
                                    OrvexLibrarianService* librarian, bool fromDevice) {
    if (editor == nullptr) {
        return;
    }
    {
        // Held over the whole switch, with modelLock nested inside it in the order the class
        // prescribes, so nobody who takes serviceLock sees the new services beside the old device
        // context.
        std::lock_guard<KxMutex> services(m_serviceLock);
        m_editorService = editor;
        m_librarianService = librarian;
        m_pendingCursorDsp = -1;
        m_pendingCursorPath = -1;
        // A re-read a stopped queue never ran is not due any more: this attach reads anew.
        m_reloadDue = false;
        clearClipboard();
        {
            // The old ids belong to the previous attachment and would name wrong blocks. The maps
            // stay empty until a successful sync fills them again.
            std::lock_guard<KxMutex> model(m_modelLock);
            m_blockIdMap[0].clear();
            m_blockIdMap[1].clear();
        }
        // The services carry the device id connect was given.
        OrvexServiceBase* named = librarian != nullptr ? static_cast<OrvexServiceBase*>(librarian) : editor;
        std::lock_guard<KxMutex> model(m_modelLock);
        m_presetContext.device = named->deviceHandle();
        m_presetContext.deviceVersion = named->firmwareVersion();
        // Only the pointer is kept, so the symbol table must outlive the attachment. detach drops
        // it through setOffline.
        m_presetContext.symbols = symbols;
        m_editBuffer.setDevice(m_presetContext.device, m_presetContext.deviceVersion);
    }
    if (fromDevice) {
        postContents("EditBuffer_PresetContentsWillChange", true, nullptr);
    }
    // Called after the block above has released both locks, because sync takes them in its own
    // short sections. The result is not returned from here: with fromDevice it goes out in the
    // notice, and in both cases it is in lastResult.
    const std::int32_t result = sync(fromDevice);
    if (fromDevice) {
        postContents("EditBuffer_PresetContentsDidChange", true, &result);
    }
    // Started after the first sync, so a newly started queue thread does not run its own re-read
    // alongside it. shared_from_this requires the context to be owned by a std::shared_ptr.
    m_queue.start(this, shared_from_this());
}

void OrvexEditBufferContext::detach() {
    // The queue thread must not wait for its own end, so a detach called from one of its events
    // skips the stop.
    if (m_queue.threadId() != 0 && !m_queue.onQueueThread()) {
        m_queue.stop(kDetachWaitMs);
    }
    {
        // Waits for a request of a running event to end.
        std::lock_guard<KxMutex> services(m_serviceLock);
        m_editorService = nullptr;
        m_librarianService = nullptr;
    }
    clearClipboard();
    // Taken only after serviceLock has been released. Ids and device context go, since they mean
    // nothing without the unit.
    std::lock_guard<KxMutex> model(m_modelLock);
    m_blockIdMap[0].clear();
    m_blockIdMap[1].clear();
    setOffline();
}

KxOrvexPresetContext OrvexEditBufferContext::presetContext() {
    std::lock_guard<KxMutex> model(m_modelLock);
    return m_presetContext;
}

// Tells only that an editor service is set. It does not ask whether that service is connected or
// whether a librarian service exists, which is what servicesConnected checks.
bool OrvexEditBufferContext::attached() {
    std::lock_guard<KxMutex> services(m_serviceLock);
    return m_editorService != nullptr;
}

bool OrvexEditBufferContext::servicesConnected() {
    return m_editorService != nullptr && m_librarianService != nullptr &&
           m_editorService->isConnected(false) && m_librarianService->isConnected(false);
}

// With fromDevice false the local preset is exported and sent; with true the unit's edit buffer is
// fetched and replaces the local one. Both directions end by rebuilding the block id maps, and
// each outcome is stored in lastResult as well as returned. It posts nothing: the callers wrap it
// in their own notices.
std::int32_t OrvexEditBufferContext::sync(bool fromDevice) {
    KxOrvexPresetContext context;
    {
        // Works on a copy of the context, so the pull can import outside modelLock and a
        // concurrent attach or detach cannot change it halfway.
        std::lock_guard<KxMutex> model(m_modelLock);
        context = m_presetContext;
    }
    if (!fromDevice) {
        // Offline the answer is -8003, not the export's complaint about the missing device.
        {
            std::lock_guard<KxMutex> services(m_serviceLock);
            if (!servicesConnected()) {
                m_lastResult = kOffline;
                return kOffline;
            }
        }
        KxBuffer blob;
        std::int32_t result = 0;
        {
            // The blob is built under modelLock and sent after its release, since no request may
            // go out while that lock is held.
            std::lock_guard<KxMutex> model(m_modelLock);
            result = m_editBuffer.exportDevicePreset(&context, blob);
        }
        if (result < 0) {
            m_lastResult = result;
            return result;
        }
        BlockIdTable ids;
        {
            std::lock_guard<KxMutex> services(m_serviceLock);
            // Checked a second time because serviceLock was free during the export, and a detach
            // in that gap would have nulled the pointers used next.
            if (!servicesConnected()) {
                m_lastResult = kOffline;
                return kOffline;
            }
            result = m_editorService->loadEditBuffer(blob);
            // The ids are asked for only after the unit accepted the preset. On an error the maps
            // keep their previous content.
            if (result >= 0) {
                result = m_editorService->getBlockIds(ids);
            }
        }
        if (result >= 0) {
            applyBlockIds(ids);
        }
        m_lastResult = result;
        return result;
    }
    KxBuffer blob;
    EditBufferStatus status;
    BlockIdTable ids;
    std::uint32_t device = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (!servicesConnected()) {
            m_lastResult = kOffline;
            return kOffline;
        }
        // One request brings the preset, its status and the block ids, so the three describe the
        // same state of the unit.
        const std::int32_t result = m_editorService->getEditBufferPreset(blob, &status, &ids);
        if (result < 0) {
            m_lastResult = result;
            return result;
        }
        device = m_editorService->deviceHandle();
    }
    KxOrvexPreset scratch(context.device, context.deviceVersion);
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        m_setlistIndex = status.setlist;
        m_presetIndex = status.preset;
        // The handle is padded to eight hex digits: device 18 is written as 0x00000012. It is the
        // handle read from the editor service in this call, not the one in the copied context.
        m_locator.format("kxdevice://0x%08x:%s/preset/%d/%d", device, m_udid.c_str(), status.setlist,
                         status.preset);
    }
    // Imported into a scratch preset, so data that fails to parse leaves the contents of
    // m_editBuffer as they were.
    const std::int32_t imported = scratch.importDevicePreset(&context, blob.data(), blob.length(), true);
    if (imported < 0) {
        m_lastResult = imported;
        return imported;
    }
    // The name comes from the status rather than from the blob, and is set before the swap so that
    // readers never see the new preset without it.
    scratch.setMetaValue(KxVariant(KxEdLibPresetV5::kFileMetaGroup), "name", KxVariant(status.name));
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        // Swap, recount and modified flag share one lock, so a reader gets either the old state or
        // the complete new one. The flag is taken from the unit's status.
        m_editBuffer = scratch;
        updateBlockCounts();
        m_editBuffer.setDirty(status.modified);
    }
    // Must follow the swap: the slots are worked out from the "@path" and "@position" values of
    // the preset now in m_editBuffer.
    applyBlockIds(ids);
    m_lastResult = 0;
    return 0;
}

// Rebuilds both maps from group name to unit id. The fixed groups read their ids directly from the
// table, while ordinary blocks are found by their place in the grid.
void OrvexEditBufferContext::applyBlockIds(const BlockIdTable& table) {
    for (int dsp = 0; dsp < 2; ++dsp) {
        std::lock_guard<KxMutex> model(m_modelLock);
        std::map<std::string, std::int32_t>& map = m_blockIdMap[dsp];
        map.clear();
        // Inputs and outputs are stored in pairs per DSP: DSP 0 uses entries 0 and 1, DSP 1 uses
        // entries 2 and 3.
        map["inputA"] = table.inputs[2 * dsp];
        map["inputB"] = table.inputs[2 * dsp + 1];
        map["outputA"] = table.outputs[2 * dsp];
        map["outputB"] = table.outputs[2 * dsp + 1];
        map["split"] = table.splits[dsp];
        map["join"] = table.joins[dsp];
        for (int index = 0; index < KxOrvexPreset::kBlockGroupCount; ++index) {
            const KxString key = blockKey(index);
            KxVariant path;
            KxVariant position;
            // A block group that lacks either value is not placed in the grid and gets no id.
            if (!readParam(m_editBuffer, dsp, key, "@path", path) ||
                !readParam(m_editBuffer, dsp, key, "@position", position)) {
                continue;
            }
            // Each DSP has 16 slots, 8 per path. DSP 1, path 1, position 3 gives 16 + 8 + 3 = slot
            // 27.
            const std::uint32_t slot = 16 * std::uint32_t(dsp) + 8 * path.toUInt32() + position.toUInt32();
            // A position from a file may lie outside the device's 32 slots.
            const std::int32_t id = slot < 32 ? table.blocks[slot] : -1;
            if (id != -1) {
                map[key.c_str()] = id;
            }
            KxVariant cab;
            if (readParam(m_editBuffer, dsp, key, "@cab", cab)) {
                map[cab.stringValue().c_str()] = id;
            }
        }
    }
}

std::map<std::string, std::int32_t> OrvexEditBufferContext::blockIds(int dsp) {
    std::lock_guard<KxMutex> model(m_modelLock);
    // Any other DSP number gives an empty map instead of indexing past the two that exist.
    return dsp == 0 || dsp == 1 ? m_blockIdMap[dsp] : std::map<std::string, std::int32_t>();
}

// Resets the local preset first and then pushes it. Offline the reset still takes place, and the
// DidChange notice and the return value carry kOffline.
std::int32_t OrvexEditBufferContext::resetEditBuffer() {
    postContents("EditBuffer_PresetContentsWillChange", false, nullptr);
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        m_editBuffer.resetToDefault(&m_presetContext);
        updateBlockCounts();
        m_editBuffer.setDirty(false);
    }
    const std::int32_t result = sync(false);
    postContents("EditBuffer_PresetContentsDidChange", false, &result);
    m_lastResult = result;
    return result;
}

void OrvexEditBufferContext::handleEvent(std::int32_t type, std::int32_t a, std::int32_t b, std::int32_t) {
    switch (type) {
    case kEventBlockAdded:
        onDeviceBlockAdded(std::uint32_t(a), b);
        break;
    case kEventBlockRemoved:
        onDeviceBlockRemoved(std::uint32_t(a));
        break;
    // Fetches the same data as kEventReload; the two differ in the notice that ends them. The
    // matching WillChange was already posted by onEditBufferChange when the report came in.
    case kEventSignalFlow: {
        const std::int32_t result = sync(true);
        postContents("EditBuffer_OrvexSignalFlowDidChange", true, &result);
        break;
    }
    case kEventReload: {
        // Cleared before the re-read starts, so a report that cannot be queued while it runs can
        // ask for another one.
        m_reloadDue = false;
        const std::int32_t result = sync(true);
        postContents("EditBuffer_PresetContentsDidChange", true, &result);
        break;
    }
    case kEventAssignments:
        reloadAssignments(true);
        break;
    case kEventParamChanges:
        applyDeviceParamChanges();
        break;
    default:
        break;
    }
}

// Sorts the unit's notices by cost. Whole re-reads and added or removed blocks become queue
// events, parameter values go to the pool, and a change to an existing block is handled at once on
// the calling thread.
void OrvexEditBufferContext::onEditBufferChange(std::uint32_t kind, const KxVariant& body) {
    switch (kind) {
    case 1000:
        postContents("EditBuffer_PresetContentsWillChange", true, nullptr);
        // The result can be ignored here: a reload event that is still waiting will fetch this
        // change too.
        m_queue.post(kEventReload, 0, 0, 0, true);
        break;
    case 1001:
        queueDeviceParamChange(body.valueForKey(24u).toUInt32(), body.valueForKey(26u).toUInt32(),
                               body.valueForKey(28u).toUInt32(), body.valueForKey(29u).toBool(),
                               body.valueForKey(119u));
        break;
    case 1002:
        onDeviceBlockChange(body.valueForKey(24u).toUInt32(), body.valueForKey(27u).toUInt32(),
                            body.valueForKey(119u));
        break;
    case 1003: {
        const KxVariant& block = body.valueForKey(121u);
        const std::int32_t code = block.valueForKey(5u).toInt32();
        // Flag 0x1 is set when key 26 holds a model. Flag 0x2 also needs code 16 or 18 and a value
        // at key 27. With both keys filled, code 16 gives 3 and code 17 gives 1.
        std::int32_t flags = isNone(block.valueForKey(26u)) ? 0 : 0x1;
        if ((code == 16 || code == 18) && !isNone(block.valueForKey(27u))) {
            flags |= 0x2;
        }
        // A block event already waiting keeps its own block: this one is caught up by a re-read.
        if (!m_queue.post(kEventBlockAdded, body.valueForKey(24u).toInt32(), flags, 0, true)) {
            reloadDue();
        }
        break;
    }
    case 1004:
        if (!m_queue.post(kEventBlockRemoved, std::int32_t(body.valueForKey(24u).toUInt32()), 0, 0, true)) {
            reloadDue();
        }
        break;
    case 1005:
        postContents("EditBuffer_OrvexSignalFlowWillChange", true, nullptr);
        m_queue.post(kEventSignalFlow, 0, 0, 0, true);
        break;
    default:
        break;
    }
}

// Stores a reported value for the queue thread. A pending change with the same block, cab flag,
// index and byModel is overwritten, so reports of 0.2, 0.3 and 0.4 for one parameter between two
// passes end as a single change to 0.4.
void OrvexEditBufferContext::queueDeviceParamChange(std::uint32_t blockId, std::uint32_t cabFlag,
                                                    std::uint32_t paramIndex, bool byModel,
                                                    const KxVariant& value) {
    bool replaced = false;
    {
        std::lock_guard<KxLock> pending(m_pendingLock);
        for (DeviceParamChange* node = m_pendingChanges; node != nullptr; node = node->next) {
            if (node->blockId == blockId && node->cabFlag == cabFlag && node->paramIndex == paramIndex &&
                node->byModel == byModel) {
                node->value = value;
                replaced = true;
                break;
            }
        }
    }
    if (!replaced) {
        DeviceParamChange* node = nullptr;
        {
            // The free lock is released before the pending lock is taken below, so the two pool
            // locks are never nested.
            std::lock_guard<KxLock> free(m_freeLock);
            node = m_freeChanges;
            if (node != nullptr) {
                m_freeChanges = node->next;
            }
        }
        if (node == nullptr) {
            // Every node is pending: the change is caught up by a re-read instead of lost.
            reloadDue();
            return;
        }
        node->blockId = blockId;
        node->cabFlag = cabFlag;
        node->paramIndex = paramIndex;
        node->byModel = byModel;
        node->value = value;
        std::lock_guard<KxLock> pending(m_pendingLock);
        // Pushed at the front, so a pass applies the most recently added parameter first.
        node->next = m_pendingChanges;
        m_pendingChanges = node;
    }
    // Also posted after an overwrite; a parameter event that is already waiting serves for both.
    m_queue.post(kEventParamChanges, 0, 0, 0, true);
}

// Applies everything pending in one pass and returns the nodes to the pool. Passes start at least
// kApplySpacingMs apart, which limits how often observers and the unit are bothered during a fast
// knob movement.
void OrvexEditBufferContext::applyDeviceParamChanges() {
    const std::uint64_t now = GetTickCount64();
    // A tick of 0 means no pass has run yet. If the last one was 50 ms ago, this sleeps for the
    // remaining 150 ms, and changes arriving meanwhile still join this pass because the list is
    // taken after the sleep.
    if (m_lastApplyTick != 0 && now - m_lastApplyTick < kApplySpacingMs) {
        KxSleep(static_cast<std::int32_t>(kApplySpacingMs - (now - m_lastApplyTick)));
    }
    m_lastApplyTick = GetTickCount64();
    DeviceParamChange* chain = nullptr;
    {
        std::lock_guard<KxLock> pending(m_pendingLock);
        // The whole list is taken at once, so the lock is not held while values are applied, which
        // needs serviceLock and modelLock. A report arriving from now on starts a new list.
        chain = m_pendingChanges;
        m_pendingChanges = nullptr;
    }
    if (chain == nullptr) {
        return;
    }
    for (const DeviceParamChange* node = chain; node != nullptr; node = node->next) {
        applyDeviceParamChange(node->blockId, node->cabFlag, node->paramIndex, node->byModel, node->value);
    }
    DeviceParamChange* last = chain;
    // Finds the tail so the complete chain can be put back on the free list with two pointer
    // writes under the lock.
    while (last->next != nullptr) {
        last = last->next;
    }
    std::lock_guard<KxLock> free(m_freeLock);
    last->next = m_freeChanges;
    m_freeChanges = chain;
}

void OrvexEditBufferContext::applyDeviceParamChange(std::uint32_t blockId, std::uint32_t cabFlag,
                                                    std::uint32_t paramIndex, bool byModel,
                                                    const KxVariant& value) {
    std::int32_t dsp = -1;
    KxString group;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        // This first lookup drops unknown block ids early and tells whether the group is an input
        // or output, the only kinds for which the unit is asked.
        if (!groupForBlockId(static_cast<std::int32_t>(blockId), cabFlag != 0, dsp, group)) {
            return;
        }
    }
    // The block read is asked with modelLock released (serviceLock comes first); the group is
    // looked up again once modelLock is taken back.
    BlockInfo block;
    bool haveBlock = false;
    if (ioKey(group) != nullptr) {
        std::lock_guard<KxMutex> services(m_serviceLock);
        // A failed read does not stop the change: the model comparison is skipped and the
        // parameter is still applied.
        haveBlock =
            servicesConnected() && m_editorService->getBlock(static_cast<std::int32_t>(blockId), block) >= 0;
    }
    std::lock_guard<KxMutex> model(m_modelLock);
    if (!groupForBlockId(static_cast<std::int32_t>(blockId), cabFlag != 0, dsp, group)) {
        return;
    }
    const char* io = ioKey(group);
    if (haveBlock && io != nullptr) {
        KxVariant current;
        m_editBuffer.getParamValue(dsp, KxVariant(group), KxVariant(io), current);
        const std::uint32_t reported = static_cast<std::uint32_t>(block.model);
        // Written and posted only when the unit's model differs from the stored one. It comes
        // before the name lookup, so the lookup works on the input or output the unit really uses.
        if (current.toUInt32() != reported) {
            m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant(io), KxVariant(reported), true);
            postParamChanged(true, dsp, group, KxString(io), KxVariant(reported));
        }
    }
    KxString name;
    if (!paramNameForDeviceParam(static_cast<std::int32_t>(blockId), cabFlag != 0, byModel, paramIndex, dsp,
                                 group, name)) {
        return;
    }
    m_editBuffer.setParamValue(dsp, KxVariant(group), KxVariant(name), value, true);
    // Values reported while a snapshot change is running, or while storing is switched off, reach
    // the edit buffer but not the snapshot.
    if (!m_snapshotChanging && !m_snapshotStoreOff) {
        m_editBuffer.setSnapshotControllerValue(dsp, group, name, value);
    }
    postParamChanged(true, dsp, group, name, value);
}

// Recounts controllers and footswitches without touching the amp, cab, impulse response and looper
// counts. The caller must hold modelLock.
void OrvexEditBufferContext::countAssignments() {
    m_blockCounts[kControllers] = m_editBuffer.countControllerAssignments();
    std::int32_t counts[13] = {};
    std::int32_t found = 0;
    m_editBuffer.countFootswitchAssignments(counts, found);
    for (int index = 0; index < 13; ++index) {
        // The 13 footswitch counters take indices 8 to 20, directly below kLooperFootswitch at 21.
        m_blockCounts[kFootswitches + index] = counts[index];
    }
    // Unlike its neighbours this entry holds a footswitch number, not a count. It stays 0 when no
    // looper block has a footswitch entry.
    m_blockCounts[kLooperFootswitch] = 0;
    for (int dsp = 0; dsp < 2; ++dsp) {
        for (int index = 0; index < KxOrvexPreset::kBlockGroupCount; ++index) {
            const KxString key = blockKey(index);
            KxVariant type;
            if (!readParam(m_editBuffer, dsp, key, "@type", type) || type.toUInt32() != 6) {
                continue;
            }
            KxString member;
            member.format("dsp%d.%s.@fs_index", dsp, key.c_str());
            KxVariant footswitch;
            // DSP -1 addresses the groups at the top level of the preset, where the assignment is
            // keyed by DSP, block group and field.
            if (m_editBuffer.getParamValue(-1, KxVariant("footswitch"), KxVariant(member), footswitch)) {
                m_blockCounts[kLooperFootswitch] = static_cast<std::int32_t>(footswitch.toUInt32());
            }
        }
    }
}

void OrvexEditBufferContext::updateBlockCounts() {
    // sync and resetEditBuffer call this with modelLock already held, so KxMutex has to let its
    // owner lock it again.
    std::lock_guard<KxMutex> model(m_modelLock);
    for (std::int32_t& count : m_blockCounts) {
        count = 0;
    }
    for (int dsp = 0; dsp < 2; ++dsp) {
        for (int index = 0; index < KxOrvexPreset::kBlockGroupCount; ++index) {
            const KxString key = blockKey(index);
            KxVariant type;
            if (!readParam(m_editBuffer, dsp, key, "@type", type)) {
                continue;
            }
            // Per-DSP counters are reached as base plus DSP, so a cab on DSP 1 counts at index 3.
            // One block of type 3 and one of type 4 on DSP 0 give 1 amp and 1 + 2 = 3 cabs.
            // Loopers share one counter for both DSPs.
            switch (type.toUInt32()) {
            case 1:
                ++m_blockCounts[kAmps + dsp];
                break;
            case 2:
                ++m_blockCounts[kCabs + dsp];
                break;
            case 3:
                ++m_blockCounts[kAmps + dsp];
                ++m_blockCounts[kCabs + dsp];
                break;
            case 4:
                m_blockCounts[kCabs + dsp] += 2;
                break;
            case 5: {
                KxVariant model;
                readParam(m_editBuffer, dsp, key, "@model", model);
                // Impulse responses add a size that depends on the model rather than 1 per block,
                // so this entry is a weight and not a number of blocks.
                m_blockCounts[kIrWeight + dsp] += KxOrvexImpulseResponseSize(model.stringValue());
                break;
            }
            case 6:
                ++m_blockCounts[kLoopers];
                break;
            default:
                break;
            }
        }
    }
    countAssignments();
}

std::int32_t OrvexEditBufferContext::blockCount(int index) {
    std::lock_guard<KxMutex> model(m_modelLock);
    return index >= 0 && index < kCountSize ? m_blockCounts[index] : 0;
}

// A lighter re-read than sync: the unit's state is applied onto the existing preset instead of
// replacing it. No status or ids are requested, so the location and the block id maps stay as they
// are.
std::int32_t OrvexEditBufferContext::reloadAssignments(bool withCommands) {
    KxBuffer blob;
    std::int32_t result = 0;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (!servicesConnected()) {
            m_lastResult = kOffline;
            return kOffline;
        }
        // Posted only once the connection is confirmed, so an offline call sends neither notice.
        // After this point DidChange follows even when the read or the apply fails.
        post("EditBuffer_OrvexAssignmentsWillChange", KxVariant());
        result = m_editorService->getEditBufferPreset(blob, nullptr, nullptr);
    }
    if (result >= 0) {
        std::lock_guard<KxMutex> model(m_modelLock);
        result = m_editBuffer.applyDeviceState(&m_presetContext, blob.data(), blob.length(), withCommands);
        if (result >= 0) {
            countAssignments();
        }
    }
    post("EditBuffer_OrvexAssignmentsDidChange", KxVariant());
    m_lastResult = result;
    return result;
}

void OrvexEditBufferContext::postParamChanged(bool onDevice, std::int32_t dsp, const KxString& group,
                                              const KxString& param, const KxVariant& value) {
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(onDevice);
    payload.valueForKey("dsp") = KxVariant(dsp);
    payload.valueForKey("groupID") = KxVariant(group);
    payload.valueForKey("paramID") = KxVariant(param);
    payload.valueForKey("value") = value;
    post("EditBuffer_ParamChanged", payload);
}

void OrvexEditBufferContext::onGlobalParamChanged(const KxString& name, const KxVariant& value) {
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        m_editBuffer.setParamValue(-1, KxVariant("global"), KxVariant(name), value, true);
        if (!m_snapshotChanging && !m_snapshotStoreOff) {
            // The snapshot keeps its tempo through a setter of its own; other global parameters
            // are stored as controller values under DSP -1.
            if (name == KxString("@tempo")) {
                m_editBuffer.setSnapshotTempo(value.type() == KxVariant::TypeFloat ? value.toFloat() : 0.0f);
            } else {
                m_editBuffer.setSnapshotControllerValue(-1, KxString("global"), name, value);
            }
        }
    }
    // Posted after modelLock is released, with DSP -1 marking a parameter that belongs to no DSP.
    postParamChanged(true, -1, KxString("global"), name, value);
}

// Records the value in the snapshot alone. Unlike onGlobalParamChanged it neither sets a parameter
// in the edit buffer nor posts a notice.
void OrvexEditBufferContext::storeDeviceSettingInSnapshot(const KxString& name, const KxVariant& value) {
    if (m_snapshotChanging || m_snapshotStoreOff) {
        return;
    }
    std::lock_guard<KxMutex> model(m_modelLock);
    m_editBuffer.setSnapshotControllerValue(-1, KxString("global_device"), name, value);
}

bool OrvexEditBufferContext::isModified() {
    std::lock_guard<KxMutex> model(m_modelLock);
    return m_editBuffer.isDirty();
}

void OrvexEditBufferContext::setModified(bool modified) {
    std::lock_guard<KxMutex> model(m_modelLock);
    m_editBuffer.setDirty(modified);
}

// The reference may be used only until unlockEditBuffer, which the same thread must call on every
// path out. Calls that take serviceLock, such as sync, must not be made in between, because they
// would reverse the lock order.
KxOrvexPreset& OrvexEditBufferContext::lockEditBuffer() {
    m_modelLock.lock();
    return m_editBuffer;
}

void OrvexEditBufferContext::unlockEditBuffer() {
    m_modelLock.unlock();
}

KxString OrvexEditBufferContext::locator() {
    std::lock_guard<KxMutex> model(m_modelLock);
    return m_locator;
}

// Both numbers are read under one lock, so they belong to the same preset even if a sync is just
// moving the location.
void OrvexEditBufferContext::currentLocation(std::int32_t& setlist, std::int32_t& preset) {
    std::lock_guard<KxMutex> model(m_modelLock);
    setlist = m_setlistIndex;
    preset = m_presetIndex;
}

// Text and indices change together under the lock, as they do in sync, so locator and
// currentLocation do not drift apart.
void OrvexEditBufferContext::setLocator(const KxString& locator, std::int32_t setlist, std::int32_t preset) {
    std::lock_guard<KxMutex> model(m_modelLock);
    m_locator = locator;
    m_setlistIndex = setlist;
    m_presetIndex = preset;
}

void OrvexEditBufferContext::setLocatorText(const KxString& locator) {
    std::lock_guard<KxMutex> model(m_modelLock);
    m_locator = locator;
}

void OrvexEditBufferContext::renameEditBuffer(const KxString& name) {
    std::lock_guard<KxMutex> model(m_modelLock);
    // This is the same meta entry that sync fills with the unit's name, so the next pull from the
    // unit overwrites it.
    m_editBuffer.setMetaValue(KxVariant(KxEdLibPresetV5::kFileMetaGroup), "name", KxVariant(name));
}

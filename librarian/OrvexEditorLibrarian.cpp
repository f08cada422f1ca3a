/*
 * Manages the connection to one unit and the edit buffer contexts around it, and tells the
 * application what happens there. connect creates three services and opens the editor's; each
 * completed handshake opens the next, and the last one fills the caches and attaches the current
 * context. Handlers for the unit's messages update that context and post notifications, which
 * return through handleNotification and are filtered for the application. A disconnect only
 * detaches the context and queues an event, and the queue's thread closes the services. m_mutex
 * guards the contexts and the current udid, m_serviceLock the service pointers and m_cacheLock the
 * cached settings.
 */
#include "librarian/OrvexEditorLibrarian.h"

#include "devlib/services/OrvexEditorService.h"
#include "devlib/services/OrvexLibrarianService.h"
#include "devlib/services/OrvexNotifyService.h"
#include "edlib/IEdLibNotificationDelegate.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxFile.h"
#include "foundation/KxPath.h"
#include "librarian/IKxEdLibTunerCallback.h"
#include "librarian/context/OrvexEditBufferContext.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The single librarian, shared by everyone who calls the create function. Neither create nor
// destroy takes a lock, so calls to them must not overlap.
OrvexEditorLibrarian* gLibrarian = nullptr;

// A notification reaches handleNotification only when its name is here; the two tables below then
// decide whether the application gets it. A new forwarded name therefore needs an entry here and
// in one of them. shutdown walks the same table to remove what initialize added.
const char* const kObservedNames[] = {
    "EdLib_TaskProgress",
    "EditBuffer_ParamChanged",
    "EditBuffer_PropChanged",
    "EditBuffer_PresetContentsWillChange",
    "EditBuffer_PresetContentsDidChange",
    "EditBuffer_DevicePresetChanged",
    "EditBuffer_PresetSavedToDevice",
    "EditBuffer_TunerValue",
    "EditBuffer_TunerEnable",
    "Device_SettingChanged",
    "Device_UIStateChanged",
    "EditBuffer_OrvexSignalFlowWillChange",
    "EditBuffer_OrvexSignalFlowDidChange",
    "EditBuffer_OrvexBlockAdded",
    "EditBuffer_OrvexBlockRemoved",
    "EditBuffer_OrvexAssignmentsWillChange",
    "EditBuffer_OrvexAssignmentsDidChange",
    "EditBuffer_OrvexCursorChange",
    "Librarian_OrvexPresetChanged",
    "Librarian_OrvexPresetRenamed",
    "Librarian_OrvexPresetMoved",
    "Librarian_OrvexIRChanged",
    "Librarian_OrvexIRRenamed",
    "Librarian_OrvexSetlistRenamed",
    "Librarian_OrvexIRDeleted",
    "Service_HandshakeComplete",
    "Service_Aborting",
    "Service_Closing",
};

// Forwarded only when the current context posted them.
const char* const kContextNames[] = {
    "EditBuffer_ParamChanged",
    "EditBuffer_PropChanged",
    "EditBuffer_PresetContentsWillChange",
    "EditBuffer_PresetContentsDidChange",
    "EditBuffer_PresetSavedToDevice",
    "EditBuffer_DevicePresetChanged",
    "EditBuffer_OrvexSignalFlowWillChange",
    "EditBuffer_OrvexSignalFlowDidChange",
    "EditBuffer_OrvexBlockAdded",
    "EditBuffer_OrvexBlockRemoved",
    "EditBuffer_OrvexAssignmentsWillChange",
    "EditBuffer_OrvexAssignmentsDidChange",
    "EditBuffer_OrvexCursorChange",
};

// Forwarded whoever posted them.
const char* const kAlwaysNames[] = {
    "EdLib_TaskProgress",
    "Device_SettingChanged",
    "Device_UIStateChanged",
    "Librarian_OrvexPresetChanged",
    "Librarian_OrvexPresetRenamed",
    "Librarian_OrvexPresetMoved",
    "Librarian_OrvexSetlistRenamed",
    "Librarian_OrvexIRChanged",
    "Librarian_OrvexIRRenamed",
    "Librarian_OrvexIRDeleted",
};

// The array size is deduced, so a table can grow without a count kept elsewhere. The comparison is
// exact, including upper and lower case.
template <std::size_t N> bool listed(const char* const (&names)[N], const KxString& name) {
    for (const char* entry : names) {
        if (std::strcmp(entry, name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

struct ModelFiles {
    std::vector<KxString> paths;
};

// Gathers paths into the ModelFiles passed as context; the files are opened by initialize after
// the enumeration has ended.
bool collectModelFile(const KxString& folder, const KxString& name, bool isFolder, void* context) {
    if (isFolder) {
        return true;
    }
    const char* text = name.c_str();
    // Only the last dot counts: "a.b.models" is taken, "a.models.bak" is not.
    const char* dot = std::strrchr(text, '.');
    // The extension is at most 6 characters and must be "models" exactly.
    if (dot != nullptr && std::strlen(dot + 1) <= 6 && std::strcmp(dot + 1, "models") == 0) {
        static_cast<ModelFiles*>(context)->paths.push_back(KxPathJoin(folder, name));
    }
    return true;
}

KxVariant locationPayload(bool onDevice, std::uint32_t setlist, std::uint32_t preset) {
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(onDevice);
    payload.valueForKey("setlistIndex") = KxVariant(setlist);
    payload.valueForKey("presetIndex") = KxVariant(preset);
    return payload;
}

// A key of a body; null for a body that is not a dictionary.
KxVariant at(const KxVariant& body, std::uint32_t key) {
    // Lets nested lookups, such as those in onCursorMoved, run on without a type test at each
    // level.
    return body.type() == KxVariant::TypeDictionary ? body.valueForKey(key) : KxVariant();
}

} // namespace

OrvexEditorLibrarian* KxCreateEditorLibrarian(std::int32_t type) {
    if (type != OrvexEditorLibrarian::kType) {
        return nullptr;
    }
    // A repeated call returns the same object. The allocation does not throw, so null is possible
    // for the right type too.
    if (gLibrarian == nullptr) {
        gLibrarian = new (std::nothrow) OrvexEditorLibrarian;
    }
    return gLibrarian;
}

void KxDestroyEditorLibrarian(OrvexEditorLibrarian* librarian) {
    delete librarian;
    // Cleared so that the next create call builds a new librarian instead of returning the deleted
    // one.
    gLibrarian = nullptr;
}

OrvexEditorLibrarian::OrvexEditorLibrarian() = default;

// The order matters: shutdown queues the disconnect and waits for the thread only for a limited
// time, join then waits until it has really ended, and only after that do the members go.
OrvexEditorLibrarian::~OrvexEditorLibrarian() {
    shutdown();
    // A disconnect event that outlived the stop's wait still uses the services and the mutex.
    m_queue.join();
    // The preset model must not read definitions that go with this object.
    if (KxOrvexModelDefinitions() == &m_modelDefs) {
        KxOrvexSetModelDefinitions(nullptr);
    }
}

std::int32_t OrvexEditorLibrarian::initialize(const KxString& resourcesFolder) {
    // A repeated call succeeds and ignores its folder; a new one takes effect only after shutdown
    // has cleared the flag.
    if (m_initialized) {
        return 0;
    }
    m_initialized = true;
    m_resourcesDir = resourcesFolder;
    ModelFiles files;
    KxEnumerateDirectory(m_resourcesDir, false, collectModelFile, &files);
    for (const KxString& path : files.paths) {
        KxBuffer bytes;
        KxFile file(path);
        // A file that cannot be read is passed over and initialize still returns 0. The readable
        // ones are all loaded into the same definitions.
        if (file.readAll(bytes) >= 0) {
            m_modelDefs.loadFromBuffer(bytes);
        }
    }
    // The definitions are reached through a global pointer to this member, which is why the
    // destructor takes it back.
    KxOrvexSetModelDefinitions(&m_modelDefs);
    {
        KxBuffer bytes;
        KxFile file(KxPathJoin(m_resourcesDir, "orvex.sym"));
        if (file.readAll(bytes) >= 0) {
            m_symbols.load(bytes);
        }
    }
    m_currentUdid = "OFFLINE";
    // Gives the application an edit buffer before a unit is connected. It keeps its own entry in
    // the map, and connect adds others beside it.
    auto context = std::make_shared<OrvexEditBufferContext>(this, m_currentUdid, kOfflineDevice,
                                                            KxPathJoin(m_resourcesDir, "default_preset.vxp"));
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        m_contexts["OFFLINE"] = context;
        m_currentContext = context;
        // The bare pointer serves as an identity: handleNotification compares it with a sender
        // without taking the mutex.
        m_currentSender = context.get();
    }
    {
        std::lock_guard<KxLock> lock(m_serviceLock);
        m_services = Services();
    }
    for (const char* name : kObservedNames) {
        m_center.addObserver(this, KxString(name), nullptr);
    }
    // Started last, when everything its events use is in place; events posted earlier are
    // discarded. Nothing is passed to keep the owner alive, since the destructor joins the thread.
    m_queue.start(this, nullptr);
    return 0;
}

std::int32_t OrvexEditorLibrarian::shutdown() {
    if (!m_initialized) {
        return 0;
    }
    // Queued ahead of the stop record. Events are handled in order, so the services are closed
    // before the thread ends.
    disconnect();
    m_queue.stop(kStopWaitMs);
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        m_currentContext.reset();
        m_currentSender = nullptr;
    }
    for (const char* name : kObservedNames) {
        m_center.removeObserver(this, KxString(name), nullptr);
    }
    // The map is emptied under the mutex, but the contexts are released outside it, so that their
    // destruction does not run while other threads wait for the lock.
    std::map<std::string, std::shared_ptr<OrvexEditBufferContext>> contexts;
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        contexts.swap(m_contexts);
    }
    // A context whose queue thread still runs lives on until that thread ends.
    contexts.clear();
    // Cleared at the very end; from here on initialize may run again.
    m_initialized = false;
    return 0;
}

std::int32_t OrvexEditorLibrarian::setApplicationInfo(const KxString& name, std::uint32_t version) {
    m_applicationName = name;
    m_applicationVersion = version;
    return 0;
}

void OrvexEditorLibrarian::setNotificationDelegate(IEdLibNotificationDelegate* delegate, void* context) {
    // Stored before the delegate, because postToApplication takes a delegate that is not null as
    // the sign that both are there.
    m_appDelegateContext = context;
    m_appDelegate = delegate;
}

void OrvexEditorLibrarian::postToApplication(const char* name, const KxVariant& payload) {
    // Read once, so that the test and the call use the same pointer even when it is changed in
    // between.
    IEdLibNotificationDelegate* delegate = m_appDelegate;
    if (delegate != nullptr) {
        delegate->handleEdLibNotification(KxString(name), &payload, m_appDelegateContext);
    }
}

// Hands out copies of the shared pointers. A caller's service stays alive through its call even if
// handleEvent clears the members meanwhile, and the lock is held only for the copy.
OrvexEditorLibrarian::Services OrvexEditorLibrarian::services() {
    std::lock_guard<KxLock> lock(m_serviceLock);
    return m_services;
}

// Without a full set of ports this only switches the context and reports success at once. With
// them, a good result means that the editor service was opened; the success notification follows
// from handshakeComplete when all three services are up.
std::int32_t OrvexEditorLibrarian::connect(const KxString& udid, std::uint32_t deviceId,
                                           std::uint32_t firmwareVersion,
                                           const std::int32_t serviceOptions[3], IDevicePort* const* ports,
                                           std::int32_t portCount) {
    m_editorServiceOption = serviceOptions != nullptr ? serviceOptions[0] : 0;
    m_librarianServiceOption = serviceOptions != nullptr ? serviceOptions[1] : 0;
    m_notifyServiceOption = serviceOptions != nullptr ? serviceOptions[2] : 0;
    if (!m_initialized) {
        postToApplication("EdLib_Connect", KxVariant(kNotInitialized));
        return kNotInitialized;
    }
    {
        const Services current = services();
        // Services of an earlier connection are not replaced here. They must first be taken away
        // by the queued disconnect, so a connect too soon after disconnect can end here.
        if (current.editor || current.librarian || current.notify) {
            postToApplication("EdLib_Connect", KxVariant(kServicesExist));
            return kServicesExist;
        }
    }
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        m_currentUdid = udid;
        if (m_currentUdid.isEmpty()) {
            // Without a udid the device id names the context, as eight hex digits: 42 becomes
            // "0000002a".
            m_currentUdid.format("%08x", deviceId);
        }
        auto found = m_contexts.find(m_currentUdid.c_str());
        if (found != m_contexts.end()) {
            // A udid seen before gets its existing context back instead of a new one made from the
            // default preset.
            m_currentContext = found->second;
        } else {
            // The model filter is set to the new device while its context is built and put back
            // afterwards. That happens before the result is checked, so a failure restores it too.
            const std::int32_t filter = m_modelDefs.device();
            m_modelDefs.setDevice(static_cast<std::int32_t>(deviceId));
            auto context = std::make_shared<OrvexEditBufferContext>(
                this, m_currentUdid, deviceId, KxPathJoin(m_resourcesDir, "default_preset.vxp"));
            m_modelDefs.setDevice(filter);
            if (context->lastResult() < 0) {
                return context->lastResult();
            }
            m_contexts[m_currentUdid.c_str()] = context;
            m_currentContext = context;
        }
        m_currentSender = m_currentContext.get();
    }
    // Exactly three ports, none of them null, make a connection. Anything else, two ports for
    // instance, is treated as working offline and is not an error.
    const bool online = portCount == 3 && ports != nullptr && ports[0] != nullptr && ports[1] != nullptr &&
                        ports[2] != nullptr;
    if (!online) {
        m_connected = false;
        m_quietTransfer = false;
        m_modelDefs.setDevice(static_cast<std::int32_t>(deviceId));
        postToApplication("EdLib_Connect", KxVariant(std::int32_t(0)));
        return 0;
    }
    if (firmwareVersion < kLowestFirmware) {
        return kFirmwareTooOld;
    }
    Services made;
    made.editor = std::make_shared<OrvexEditorService>(this, ports[0], deviceId, firmwareVersion,
                                                       std::uint32_t(m_editorServiceOption));
    made.librarian = std::make_shared<OrvexLibrarianService>(this, ports[1], deviceId, firmwareVersion,
                                                             std::uint32_t(m_librarianServiceOption));
    made.notify = std::make_shared<OrvexNotifyService>(this, ports[2], deviceId, firmwareVersion,
                                                       std::uint32_t(m_notifyServiceOption), this);
    {
        // Published before the open, because handshakeComplete finds the sender among these
        // pointers. An answer that came before they were stored would match none of them.
        std::lock_guard<KxLock> lock(m_serviceLock);
        m_services = made;
    }
    const std::int32_t result = made.editor->open();
    if (result < 0) {
        postToApplication("EdLib_Connect", KxVariant(result));
    }
    return result;
}

// Parts the context from the services at once on the calling thread, ahead of the queued close.
void OrvexEditorLibrarian::detachCurrent() {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (m_currentContext) {
        m_currentContext->detach();
    }
}

std::int32_t OrvexEditorLibrarian::disconnect() {
    detachCurrent();
    // With duplicates not allowed, a second call adds nothing while a disconnect is pending or
    // being handled. The constant 1 returned says only that the work goes on elsewhere; the
    // application hears of the end through "EdLib_Disconnect".
    m_queue.post(1, kDisconnect, 0, 0, false);
    return 1;
}

bool OrvexEditorLibrarian::disconnectAndWait(std::int32_t timeoutMs) {
    // Without a thread nobody would handle the event, and the queue's own thread would be waiting
    // for itself. The event is then posted without a wait, and the answer is true only where no
    // thread runs.
    if (!m_initialized || m_queue.threadId() == 0 || m_queue.onQueueThread()) {
        disconnect();
        return !m_initialized || m_queue.threadId() == 0;
    }
    // The counter decides, not the event. It is read before the post, so with 4 here a later 5
    // proves that a disconnect was handled after this point.
    const std::uint32_t before = m_disconnectsHandled.load();
    m_disconnectHandled.reset();
    disconnect();
    // Slices of the wait, so a disconnect handled between the reset and the wait is not missed
    // when another one set the event in between.
    for (std::int32_t waited = 0; waited < timeoutMs; waited += 10) {
        if (m_disconnectsHandled.load() != before) {
            return true;
        }
        m_disconnectHandled.wait(10);
    }
    // A last look catches a disconnect handled during the final slice, and it is the only one when
    // the time-out is 0 or less. A time-out of 25 takes three slices, from 0, 10 and 20, and so
    // may last about 30 milliseconds.
    return m_disconnectsHandled.load() != before;
}

// Called once for each service that finishes its handshake, in the order editor, librarian,
// notify. The sender tells how far the chain has come.
void OrvexEditorLibrarian::handshakeComplete(std::int32_t result, void* sender) {
    const Services current = services();
    // The queued reason makes handleEvent close the services without an "EdLib_Disconnect",
    // because the application learns of the failure from the "EdLib_Connect" posted here.
    if (result != 0) {
        detachCurrent();
        m_queue.post(1, kHandshakeFailed, 0, 0, false);
        postToApplication("EdLib_Connect", KxVariant(result));
        return;
    }
    if (sender == current.editor.get() && current.librarian) {
        current.librarian->open();
        return;
    }
    if (sender == current.librarian.get() && current.notify) {
        current.notify->open();
        return;
    }
    // Past this test the sender is the current notify service and the other two exist. An answer
    // from a service of an earlier connection matches none of the pointers and ends here.
    if (sender != current.notify.get() || !current.editor || !current.librarian) {
        return;
    }
    current.editor->setNotify(current.notify.get());
    current.librarian->setNotify(current.notify.get());
    // Sets the filter for good to the unit that answered; connect had put the old one back after
    // building the context.
    m_modelDefs.setDevice(static_cast<std::int32_t>(current.librarian->deviceHandle()));
    bool enabled = false;
    KxArray<KxVariant> bands;
    if (current.editor->getGlobalEq(enabled, bands) >= 0) {
        fillEqCache(enabled, bands);
    }
    fillPellaneCache(*current.editor);
    KxVariant snapshotMode;
    // Asked before the mutex is taken, so that other threads do not wait for the unit's answer.
    // The value 1 turns the snapshot store off, and onDeviceSettingChanged follows later changes
    // of the same setting.
    if (current.editor->getDeviceSetting(73, snapshotMode) < 0) {
        snapshotMode = KxVariant();
    }
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        if (m_currentContext) {
            m_currentContext->attach(&m_symbols, current.editor.get(), current.librarian.get(), true);
            m_currentContext->setSnapshotStoreOff(snapshotMode.toUInt32() == 1);
        }
    }
    current.librarian->unlockDeviceUi(true);
    // The state is complete before the application is told, so a delegate that calls back at once
    // finds the librarian connected.
    m_connected = true;
    m_quietTransfer = false;
    postToApplication("EdLib_Connect", KxVariant(std::int32_t(0)));
}

void OrvexEditorLibrarian::fillEqCache(bool enabled, const KxArray<KxVariant>& bands) {
    // The last entry is reserved for the bypass, so at most 13 bands fit, in entries 0 to 12. A
    // longer list is refused whole; a shorter one leaves the entries after it as they were.
    if (bands.count() > kEqEntries - 1) {
        return;
    }
    std::lock_guard<KxLock> lock(m_cacheLock);
    for (int index = 0; index < bands.count(); ++index) {
        m_eqCache[index] = bands.at(index);
    }
    // Entry 13 is "EQBypass" everywhere: the bypass, the negation of the enabled flag read.
    m_eqCache[kEqEntries - 1] = KxVariant(!enabled);
    m_eqCacheValid = true;
}

// The values are gathered in a local array first, so the cache lock is not held while the unit is
// asked. A setting that cannot be read becomes a null entry, and the cache still counts as valid.
void OrvexEditorLibrarian::fillPellaneCache(OrvexEditorService& editor) {
    KxVariant values[kPellaneEntries];
    for (int index = 0; index < kPellaneEntries; ++index) {
        if (editor.getDeviceSetting(std::uint32_t(kFirstPellaneSetting + index), values[index]) < 0) {
            values[index] = KxVariant();
        }
    }
    std::lock_guard<KxLock> lock(m_cacheLock);
    for (int index = 0; index < kPellaneEntries; ++index) {
        m_pellaneCache[index] = values[index];
    }
    m_pellaneCacheValid = true;
}

// The flag tells whether the cache has been filled, not whether this index exists. An index out of
// range gives a null value with the flag still set from the cache.
KxVariant OrvexEditorLibrarian::eqCacheEntry(int index, bool* valid) {
    std::lock_guard<KxLock> lock(m_cacheLock);
    if (valid != nullptr) {
        *valid = m_eqCacheValid;
    }
    return index >= 0 && index < kEqEntries ? m_eqCache[index] : KxVariant();
}

KxVariant OrvexEditorLibrarian::pellaneCacheEntry(int index, bool* valid) {
    std::lock_guard<KxLock> lock(m_cacheLock);
    if (valid != nullptr) {
        *valid = m_pellaneCacheValid;
    }
    return index >= 0 && index < kPellaneEntries ? m_pellaneCache[index] : KxVariant();
}

// Runs on the queue's thread. The first value is the reason for the disconnect, the second the
// number of the service, which matters only for an abort.
void OrvexEditorLibrarian::handleEvent(std::int32_t type, std::int32_t a, std::int32_t b, std::int32_t) {
    if (type != 1) {
        return;
    }
    // Done again although the code that posts the event has done it, because a handshake finishing
    // in between may have attached the context anew.
    detachCurrent();
    Services gone;
    {
        std::lock_guard<KxLock> lock(m_serviceLock);
        // The pointers are taken out under the lock and closed outside it. From then on services()
        // gives empty pointers, while a caller that already holds a copy keeps its service until
        // it lets go.
        gone = m_services;
        m_services = Services();
    }
    if (gone.editor) {
        gone.editor->close();
        gone.editor.reset();
    }
    if (gone.librarian) {
        gone.librarian->close();
        gone.librarian.reset();
    }
    if (gone.notify) {
        gone.notify->close();
        gone.notify.reset();
    }
    m_connected = false;
    // Counted before the event is set, so that a waiter it wakes sees the new number. Both come
    // before the notification, so disconnectAndWait may return before the application has heard.
    ++m_disconnectsHandled;
    m_disconnectHandled.set();
    // An abort of the librarian service, for example, gives a dictionary with the abort reason
    // under "event" and 1 under "service"; the other reasons carry no service.
    if (a != kHandshakeFailed) {
        KxVariant payload;
        payload.setToDictionary();
        payload.valueForKey("event") = KxVariant(a);
        if (a == kAborting) {
            payload.valueForKey("service") = KxVariant(b);
        }
        postToApplication("EdLib_Disconnect", payload);
    }
}

void OrvexEditorLibrarian::handleNotification(const KxString& name, const KxVariant* payload, void* sender) {
    const KxVariant none;
    // An absent payload is replaced by an empty value, so the branches below need no null test.
    const KxVariant& info = payload != nullptr ? *payload : none;
    if (name == KxString("Service_HandshakeComplete")) {
        handshakeComplete(info.toInt32(), sender);
        return;
    }
    if (name == KxString("Service_Aborting") || name == KxString("Service_Closing")) {
        const Services current = services();
        // 0 is the editor and 1 the librarian. 2 stands for the notify service and also for a
        // sender that matches neither of the others.
        const std::int32_t which = sender == current.editor.get()      ? 0
                                   : sender == current.librarian.get() ? 1
                                                                       : 2;
        detachCurrent();
        // The close is left to the queue's thread, because the sender of this notification is
        // itself one of the services to be closed and released.
        m_queue.post(1, name == KxString("Service_Aborting") ? kAborting : kClosing, which, 0, false);
        return;
    }
    // Tuner values go straight to their own callback and end here, so the notification delegate
    // never gets them.
    if (name == KxString("EditBuffer_TunerValue")) {
        IKxEdLibTunerCallback* callback = m_tunerCallback;
        if (callback != nullptr) {
            callback->tunerValue(info.valueForKey("note").toInt32(), info.valueForKey("cents").toFloat(),
                                 m_tunerContext);
        }
        return;
    }
    if (name == KxString("Librarian_OrvexPresetRenamed")) {
        // Falls through on purpose: the name is in the always table, so the application is told as
        // well.
        renameEditBuffer(info);
    }
    // Contexts that are no longer current stay in the map. The sender test keeps their changes,
    // such as those of the offline context while a unit is connected, from looking like changes to
    // the current edit buffer.
    const bool forward =
        (listed(kContextNames, name) && sender == m_currentSender.load()) || listed(kAlwaysNames, name);
    if (forward) {
        postToApplication(name.c_str(), info);
    }
}

void OrvexEditorLibrarian::renameEditBuffer(const KxVariant& payload) {
    // Posted from threads that may hold the mutex elsewhere in a lock order of their own.
    if (!m_mutex.tryLock()) {
        // Only the edit buffer's own name is left as it was; the caller forwards the notification
        // all the same.
        return;
    }
    if (m_currentContext) {
        std::int32_t setlist = 0;
        std::int32_t preset = 0;
        m_currentContext->currentLocation(setlist, preset);
        // Both numbers must match. With the edit buffer at setlist 1, preset 4, a rename of 1/4 is
        // taken over and one of 1/5 is not.
        if (payload.valueForKey("setlistIndex").toUInt32() == std::uint32_t(setlist) &&
            payload.valueForKey("presetIndex").toUInt32() == std::uint32_t(preset)) {
            m_currentContext->renameEditBuffer(payload.valueForKey("name").stringValue());
        }
    }
    // tryLock has no guard object, so any return added after it must unlock as well.
    m_mutex.unlock();
}

bool OrvexEditorLibrarian::isEditBufferModified() {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentContext ? m_currentContext->isModified() : false;
}

void OrvexEditorLibrarian::setEditBufferModified(bool modified) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (m_currentContext) {
        m_currentContext->setModified(modified);
    }
}

std::int32_t OrvexEditorLibrarian::resetEditBuffer() {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (m_currentContext) {
        m_currentContext->resetEditBuffer();
    }
    return 0;
}

KxString OrvexEditorLibrarian::editBufferLocator() {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentContext ? m_currentContext->locator() : KxString();
}

void OrvexEditorLibrarian::setTunerCallback(IKxEdLibTunerCallback* callback, std::int32_t context) {
    // The context goes in before the callback, as in setNotificationDelegate, since the callback
    // is what handleNotification tests.
    m_tunerContext = context;
    m_tunerCallback = callback;
}

// The handle is printed with eight hex digits, 33 as 0x00000021, and is 0 when no editor service
// exists. The service pointers and the udid are fetched under their own locks, one after the other
// and never nested.
KxString OrvexEditorLibrarian::deviceLocator(std::int32_t setlist, std::int32_t preset) {
    const Services current = services();
    KxString udid;
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        udid = m_currentUdid;
    }
    KxString locator;
    locator.format("kxdevice://0x%08x:%s/preset/%d/%d", current.editor ? current.editor->deviceHandle() : 0u,
                   udid.c_str(), setlist, preset);
    return locator;
}

std::int32_t OrvexEditorLibrarian::currentPresetLocator(KxString& out) {
    // Emptied first, so a failure never leaves an older locator behind.
    out = KxString();
    const Services current = services();
    if (!current.editor) {
        return kNoEditorService;
    }
    std::int32_t setlist = 0;
    std::int32_t preset = 0;
    const std::int32_t result = current.editor->getCurrentPresetLocation(setlist, preset);
    if (result < 0) {
        return result;
    }
    out = deviceLocator(setlist, preset);
    return result;
}

// The returned pointer keeps the context alive after the mutex is released, but it does not keep
// other threads from using or replacing it. withPresetContext is the way to work under the lock.
std::shared_ptr<OrvexEditBufferContext> OrvexEditorLibrarian::currentContext() {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentContext;
}

// The mutex remains locked on return in both cases, also when the answer is false. Each call must
// therefore be followed by unlockCurrentContext.
bool OrvexEditorLibrarian::lockCurrentContext(KxOrvexPresetContext& out) {
    m_mutex.lock();
    if (!m_currentContext) {
        return false;
    }
    out = m_currentContext->presetContext();
    return true;
}

void OrvexEditorLibrarian::unlockCurrentContext() {
    m_mutex.unlock();
}

std::shared_ptr<OrvexLibrarianService> OrvexEditorLibrarian::librarianService() {
    return services().librarian;
}

std::shared_ptr<OrvexEditBufferContext> OrvexEditorLibrarian::context(const KxString& udid) {
    std::lock_guard<KxMutex> lock(m_mutex);
    auto found = m_contexts.find(udid.c_str());
    return found != m_contexts.end() ? found->second : nullptr;
}

KxString OrvexEditorLibrarian::currentUdid() {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentUdid;
}

// The work runs with the mutex held and gets null when there is no current context. It must report
// failure through its result, as an exception would skip the unlock, and must not keep the
// pointer, which refers to a local.
std::int32_t OrvexEditorLibrarian::withPresetContext(
    const std::function<std::int32_t(const KxOrvexPresetContext*)>& work) {
    KxOrvexPresetContext context;
    const bool found = lockCurrentContext(context);
    const std::int32_t result = work(found ? &context : nullptr);
    unlockCurrentContext();
    return result;
}

// Does nothing without a current context. The call runs under the mutex, which is why the handlers
// below post their own notifications after it has returned and bring values out through captured
// variables.
template <typename Call> void OrvexEditorLibrarian::withContext(Call call) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (m_currentContext) {
        call(*m_currentContext);
    }
}

void OrvexEditorLibrarian::onLibrarianReply(KxVariant& body) {
    // The pointer held by the condition keeps the service alive for the whole call.
    if (const auto librarian = services().librarian) {
        librarian->handleDeferredReply(body);
    }
}

// Key 107 carries the setlist and 109 the new name. The cached name is dropped before the
// notification goes out, so an observer that asks for it at once does not get the old one.
void OrvexEditorLibrarian::onSetlistRenamed(KxVariant& body) {
    const std::uint32_t setlist = at(body, 107).toUInt32();
    if (const auto librarian = services().librarian) {
        librarian->invalidateSetlistName(setlist);
    }
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(true);
    payload.valueForKey("setlistIndex") = KxVariant(setlist);
    payload.valueForKey("name") = KxVariant(KxStringFromBinaryVariant(at(body, 109)));
    m_center.postNotification(KxString("Librarian_OrvexSetlistRenamed"), nullptr, &payload, false);
}

void OrvexEditorLibrarian::onPresetSelected(KxVariant& body) {
    const std::uint32_t setlist = at(body, 107).toUInt32();
    const std::uint32_t preset = at(body, 108).toUInt32();
    const auto editor = services().editor;
    // The flag is false only when the editor service answers true to the signal. Without an editor
    // service the change is reported as made on the device.
    const bool onDevice =
        !(editor && editor->signalPresetSelected(std::int32_t(setlist), std::int32_t(preset)));
    // The context is informed first, so observers of the notification below meet one that already
    // knows of the change.
    withContext([](OrvexEditBufferContext& context) { context.onEditBufferChange(1000, KxVariant()); });
    const KxVariant payload = locationPayload(onDevice, setlist, preset);
    m_center.postNotification(KxString("EditBuffer_DevicePresetChanged"), m_currentSender.load(), &payload,
                              false);
}

void OrvexEditorLibrarian::onPresetSaved(KxVariant& body) {
    const std::uint32_t setlist = at(body, 107).toUInt32();
    const std::uint32_t preset = at(body, 108).toUInt32();
    const Services current = services();
    const bool onDevice =
        !(current.editor && current.editor->signalPresetSaved(std::int32_t(setlist), std::int32_t(preset)));
    withContext([](OrvexEditBufferContext& context) { context.onEditBufferChange(1000, KxVariant()); });
    if (current.librarian) {
        current.librarian->invalidatePresetName(setlist, preset);
    }
    // Stays true when there is no current context, so the location change is then announced too.
    bool moved = true;
    // Built ahead of the call below because deviceLocator takes the mutex for itself.
    const KxString locator = deviceLocator(std::int32_t(setlist), std::int32_t(preset));
    withContext([&](OrvexEditBufferContext& context) {
        context.setModified(false);
        std::int32_t currentSetlist = 0;
        std::int32_t currentPreset = 0;
        context.currentLocation(currentSetlist, currentPreset);
        // With the edit buffer at 0/7, a save to 0/7 leaves this false. A save to 0/9 makes it
        // true: the context takes the new locator, and a third notification reports the changed
        // location.
        moved = std::uint32_t(currentSetlist) != setlist || std::uint32_t(currentPreset) != preset;
        if (moved) {
            context.setLocator(locator, std::int32_t(setlist), std::int32_t(preset));
        }
    });
    const KxVariant payload = locationPayload(onDevice, setlist, preset);
    // Read once, so that both context notifications carry the same sender even if the current
    // context changes between them.
    void* sender = m_currentSender.load();
    m_center.postNotification(KxString("EditBuffer_PresetSavedToDevice"), sender, &payload, false);
    m_center.postNotification(KxString("Librarian_OrvexPresetChanged"), nullptr, &payload, false);
    if (moved) {
        m_center.postNotification(KxString("EditBuffer_DevicePresetChanged"), sender, &payload, false);
    }
}

void OrvexEditorLibrarian::onPresetRenamed(KxVariant& body) {
    // During a quiet transfer the name cache is left alone as well as the listeners. connect
    // without ports and a completed handshake clear the flag.
    if (m_quietTransfer) {
        return;
    }
    const std::uint32_t setlist = at(body, 107).toUInt32();
    const std::uint32_t preset = at(body, 108).toUInt32();
    if (const auto librarian = services().librarian) {
        librarian->invalidatePresetName(setlist, preset);
    }
    KxVariant payload = locationPayload(true, setlist, preset);
    payload.valueForKey("name") = KxVariant(KxStringFromBinaryVariant(at(body, 109)));
    // Comes back through handleNotification, which gives the edit buffer the new name too if it
    // stands at this location.
    m_center.postNotification(KxString("Librarian_OrvexPresetRenamed"), nullptr, &payload, false);
}

// Key 108 is the old position and 122 the new one, both within the setlist under 107. The
// librarian service gets both, so that it can adjust its cache before observers hear of the move.
void OrvexEditorLibrarian::onPresetMoved(KxVariant& body) {
    const std::uint32_t setlist = at(body, 107).toUInt32();
    const std::uint32_t source = at(body, 108).toUInt32();
    const std::uint32_t target = at(body, 122).toUInt32();
    if (const auto librarian = services().librarian) {
        librarian->cacheMovePreset(setlist, source, target);
    }
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(true);
    payload.valueForKey("setlistIndex") = KxVariant(setlist);
    payload.valueForKey("source") = KxVariant(source);
    payload.valueForKey("target") = KxVariant(target);
    m_center.postNotification(KxString("Librarian_OrvexPresetMoved"), nullptr, &payload, false);
}

void OrvexEditorLibrarian::onDeviceSettingChanged(KxVariant& body) {
    const std::uint16_t id = at(body, 118).toUInt16();
    const KxVariant raw = at(body, 119);
    KxVariant value = raw;
    // Setting 27 is announced as an unsigned number; the others keep the type in which they
    // arrived.
    if (id == 27) {
        value = KxVariant(raw.toUInt32());
    } else if (id >= kFirstPellaneSetting && id < kFirstPellaneSetting + kPellaneEntries) {
        std::lock_guard<KxLock> lock(m_cacheLock);
        // The slot is the distance from the first setting of the range, the same mapping that
        // fillPellaneCache uses. The bounds in the condition keep it inside the array.
        m_pellaneCache[id - kFirstPellaneSetting] = value;
    } else if (id == 73) {
        withContext(
            [&](OrvexEditBufferContext& context) { context.setSnapshotStoreOff(raw.toUInt32() == 1); });
    }
    // A device setting goes into the snapshot and out as a notification; a global parameter goes
    // only to the context. An id with neither name ends after the steps above. The context is
    // given the raw value, the notification the converted one.
    if (const char* setting = KxOrvexDeviceSettingName(id)) {
        const KxString name(setting);
        withContext(
            [&](OrvexEditBufferContext& context) { context.storeDeviceSettingInSnapshot(name, raw); });
        KxVariant payload;
        payload.setToDictionary();
        payload.valueForKey("onDevice") = KxVariant(true);
        payload.valueForKey("setting") = KxVariant(name);
        payload.valueForKey("value") = value;
        m_center.postNotification(KxString("Device_SettingChanged"), nullptr, &payload, false);
    } else if (const char* parameter = KxOrvexGlobalParamName(id)) {
        const KxString name(parameter);
        withContext([&](OrvexEditBufferContext& context) { context.onGlobalParamChanged(name, raw); });
    }
}

void OrvexEditorLibrarian::onEditBufferChanged(std::uint32_t kind, KxVariant& body) {
    withContext([&](OrvexEditBufferContext& context) { context.onEditBufferChange(kind, body); });
}

void OrvexEditorLibrarian::onGlobalEqChanged(KxVariant& body) {
    const std::uint16_t index = at(body, 118).toUInt16();
    const char* name = KxOrvexGlobalEqParamName(index);
    // The table must know the index and the cache must have room for it; the second test protects
    // the array write below.
    if (name == nullptr || index >= kEqEntries) {
        return;
    }
    const KxVariant value = at(body, 119);
    {
        std::lock_guard<KxLock> lock(m_cacheLock);
        // The index is the slot itself, without an offset, so a bypass change lands in entry 13.
        // One changed entry does not mark the cache as valid; only a full read does.
        m_eqCache[index] = value;
    }
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("onDevice") = KxVariant(true);
    payload.valueForKey("setting") = KxVariant(name);
    payload.valueForKey("value") = value;
    m_center.postNotification(KxString("Device_SettingChanged"), nullptr, &payload, false);
}

void OrvexEditorLibrarian::onFootswitchAssigned(KxVariant& body) {
    withContext([&](OrvexEditBufferContext& context) { context.onFootswitchAssigned(body); });
}

// The message's body is not used: the context is told only that something changed.
void OrvexEditorLibrarian::onAssignmentsChanged(KxVariant&) {
    withContext([](OrvexEditBufferContext& context) { context.onAssignmentsChanged(); });
}

void OrvexEditorLibrarian::onFootswitchUnassigned(KxVariant& body) {
    withContext([&](OrvexEditBufferContext& context) { context.onFootswitchUnassigned(body); });
}

void OrvexEditorLibrarian::onFootswitchSettingsChanged(KxVariant& body) {
    withContext([&](OrvexEditBufferContext& context) { context.onFootswitchSettingsChanged(body); });
}

void OrvexEditorLibrarian::onControllerAssignmentChanged(KxVariant& body) {
    withContext([&](OrvexEditBufferContext& context) { context.onControllerAssignmentChanged(body); });
}

void OrvexEditorLibrarian::onCommandAssigned(KxVariant& body) {
    withContext([&](OrvexEditBufferContext& context) { context.onCommandAssigned(body); });
}

void OrvexEditorLibrarian::onCommandValueChanged(KxVariant& body) {
    withContext([&](OrvexEditBufferContext& context) { context.onCommandValueChanged(body); });
}

void OrvexEditorLibrarian::onCursorMoved(KxVariant& body) {
    const std::uint32_t id = at(body, 24).toUInt32();
    // The body is nested: key 120 holds a dictionary with the kind under 4 and the details under
    // 21. A level that is missing gives null instead of ending the handler.
    const KxVariant sub = at(body, 120);
    const std::uint32_t kind = at(sub, 4).toUInt32();
    const KxVariant detail = at(sub, 21);
    // The three values of each kind are the unit's DSP, segment and index of the cursor.
    std::uint32_t v = 0;
    std::uint32_t u = 0;
    std::uint32_t w = 0;
    // Values a kind does not carry stay 0: kind 2 with a 5 under key 19 passes on 5, 0, 0, while
    // kinds 4 and 5 fill the first and the last. An unknown kind is still reported, with three
    // zeros.
    switch (kind) {
    case 1:
        v = at(detail, 23).toUInt32();
        u = at(detail, 24).toUInt32();
        w = at(detail, 25).toUInt32();
        break;
    case 2:
        v = at(detail, 19).toUInt32();
        break;
    case 3:
        v = at(detail, 20).toUInt32();
        break;
    case 4:
    case 5:
        v = at(detail, 23).toUInt32();
        w = at(detail, 17).toUInt32();
        break;
    default:
        break;
    }
    withContext([&](OrvexEditBufferContext& context) { context.onCursorChanged(id, kind, v, u, w); });
}

void OrvexEditorLibrarian::onPedalStateChanged(KxVariant& body) {
    const KxVariant state(at(body, 91).toUInt32());
    withContext([&](OrvexEditBufferContext& context) {
        // Takes the route of the global parameters under a fixed name, where other parameters get
        // theirs from the name table.
        context.onGlobalParamChanged(KxString("@pedalstate"), state);
    });
}

void OrvexEditorLibrarian::onFootswitchStateChanged(KxVariant& body) {
    const std::uint8_t footswitch = at(body, 70).toUInt8();
    withContext([&](OrvexEditBufferContext& context) { context.onFootswitchStateChanged(footswitch); });
}

void OrvexEditorLibrarian::onSnapshotChangeBegins(KxVariant& body) {
    const std::uint8_t snapshot = at(body, 92).toUInt8();
    withContext([&](OrvexEditBufferContext& context) { context.onSnapshotChangeBegins(snapshot); });
}

void OrvexEditorLibrarian::onCurrentSnapshot(std::uint32_t applies, KxVariant& body) {
    const std::uint8_t snapshot = at(body, 92).toUInt8();
    withContext([&](OrvexEditBufferContext& context) { context.onCurrentSnapshot(applies != 0, snapshot); });
}

void OrvexEditorLibrarian::onSnapshotRenamed(KxVariant& body) {
    const std::uint8_t snapshot = at(body, 92).toUInt8();
    const KxString name = KxStringFromBinaryVariant(at(body, 109));
    withContext([&](OrvexEditBufferContext& context) { context.onSnapshotRenamed(snapshot, name); });
}

// Key 92 is the snapshot copied from and 93 the one copied to; exchanging them would overwrite the
// wrong one.
void OrvexEditorLibrarian::onSnapshotCopied(KxVariant& body) {
    const std::uint8_t source = at(body, 92).toUInt8();
    const std::uint8_t target = at(body, 93).toUInt8();
    withContext([&](OrvexEditBufferContext& context) { context.onSnapshotCopied(source, target); });
}

void OrvexEditorLibrarian::onSnapshotsSwapped(KxVariant& body) {
    const KxVariant pair = at(body, 92);
    // Key 92 holds an array here, not the single number of the other snapshot messages. The
    // pointer leads into pair, which must therefore stay alive while the elements are read.
    // Anything but exactly two elements is dropped.
    const KxVariant::Array* elements = pair.type() == KxVariant::TypeArray ? pair.arrayValue() : nullptr;
    if (elements == nullptr || elements->count() != 2) {
        return;
    }
    const std::uint8_t a = elements->at(0).toUInt8();
    const std::uint8_t b = elements->at(1).toUInt8();
    withContext([&](OrvexEditBufferContext& context) { context.onSnapshotsSwapped(a, b); });
}

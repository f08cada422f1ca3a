#pragma once
// The editor library's facade: one per process, made by KxCreateEditorLibrarian. It owns the
// model definitions, a notification center, one edit-buffer context per device udid, the three
// device services of the connected unit and an event queue whose thread tears a connection down.
// It drives the services' handshakes, receives the unit's notifications as the Notify service's
// delegate and forwards the application's share of what is posted to the application's delegate.
//
// Ownership: contexts and services are shared, so a thread that outlives a stop's time-out
// keeps what it uses. Lock order: the librarian's mutex, then a context's serviceLock, then its
// modelLock; the service-pointer lock and the cache lock are leaves.

#include "devlib/services/IOrvexServiceOwner.h"
#include "devlib/services/OrvexNotifySvcDelegate.h"
#include "edlib/KxEdLibModelDefs.h"
#include "edlib/KxEdLibNotificationCenter.h"
#include "edlib/KxEdLibNotificationHandler.h"
#include "edlib/presets/IKxOrvexSetlistLibrarian.h"
#include "edlib/presets/OrvexSymbolTable.h"
#include "foundation/KxEvent.h"
#include "foundation/KxLock.h"
#include "foundation/KxMutex.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEdLibThreadEventQueueDelegate.h"
#include "librarian/IKxEditorLibrarian.h"
#include "librarian/KxEdLibThreadEventQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class IEdLibNotificationDelegate;
class KxOrvexPresetContext;
struct KxOrvexObjectLocator;
class OrvexEditBufferContext;
class OrvexEditorService;
class OrvexLibrarianService;
class OrvexNotifyService;

class OrvexEditorLibrarian : public IKxEditorLibrarian,
                             public KxEdLibNotificationHandler,
                             public IKxEdLibThreadEventQueueDelegate,
                             public OrvexNotifySvcDelegate,
                             public IOrvexServiceOwner,
                             public IKxOrvexSetlistLibrarian {
public:
    static constexpr std::int32_t kType = 1;
    static constexpr std::uint32_t kOfflineDevice = 0x200001;
    static constexpr std::uint32_t kLowestFirmware = 0x1800000;
    static constexpr std::int32_t kStopWaitMs = 5000;
    static constexpr std::int32_t kNotInitialized = -8000;
    static constexpr std::int32_t kServicesExist = -8001;
    static constexpr std::int32_t kNoContext = -8002;
    static constexpr std::int32_t kFirmwareTooOld = -8004;
    static constexpr std::int32_t kNoEditorService = -8207;
    static constexpr int kEqEntries = 14;
    static constexpr int kPellaneEntries = 11;
    static constexpr std::uint16_t kFirstPellaneSetting = 34;

    // The disconnect event's reasons.
    enum Reason : std::int32_t { kDisconnect = 0, kAborting = 1, kClosing = 2, kHandshakeFailed = 3 };

    OrvexEditorLibrarian();
    ~OrvexEditorLibrarian() override;
    OrvexEditorLibrarian(const OrvexEditorLibrarian&) = delete;
    OrvexEditorLibrarian& operator=(const OrvexEditorLibrarian&) = delete;

    std::int32_t type() override { return kType; }
    std::int32_t initialize(const KxString& resourcesFolder) override;
    std::int32_t shutdown() override;
    std::int32_t setApplicationInfo(const KxString& name, std::uint32_t version) override;
    std::int32_t connect(const KxString& udid, std::uint32_t deviceId, std::uint32_t firmwareVersion,
                         const std::int32_t serviceOptions[3], IDevicePort* const* ports,
                         std::int32_t portCount) override;
    std::int32_t disconnect() override;
    bool disconnectAndWait(std::int32_t timeoutMs) override;
    bool isConnected() override { return m_connected; }
    void setNotificationDelegate(IEdLibNotificationDelegate* delegate, void* context) override;
    bool isEditBufferModified() override;
    void setEditBufferModified(bool modified) override;
    std::int32_t resetEditBuffer() override;
    KxString editBufferLocator() override;
    void setTunerCallback(IKxEdLibTunerCallback* callback, std::int32_t context) override;
    std::int32_t reserved57(std::int32_t) override { return -3; }
    bool reserved58() override { return false; }
    std::int32_t currentPresetLocator(KxString& out) override;

    // Signal flow (the current context's edits).
    std::int32_t moveBlock(std::int32_t dsp, const KxVariant& group, const KxVariant& positionWord,
                           std::int32_t flags) override;
    std::int32_t canMoveBlock(std::int32_t dsp, const KxVariant& group, const KxVariant& positionWord,
                              std::int32_t flags) override;
    std::int32_t addBlock(std::int32_t dsp, KxVariant& inOut, const KxVariant& positionWord,
                          std::int32_t flags) override;
    std::int32_t canAddBlock(std::int32_t dsp, KxVariant& inOut, const KxVariant& positionWord,
                             std::int32_t flags) override;
    std::int32_t removeBlock(std::int32_t dsp, const KxVariant& group) override;
    std::int32_t canRemoveBlock(std::int32_t dsp, const KxVariant& group) override;
    std::int32_t copy(std::int32_t dsp, const KxVariant& source) override;
    std::int32_t canCopy(std::int32_t dsp, const KxVariant& source) override;
    std::int32_t paste(std::int32_t dsp, const KxVariant& target) override;
    std::int32_t canPaste(std::int32_t dsp, const KxVariant& target) override;
    std::int32_t setOption(std::int32_t id, const KxVariant& value) override;
    std::int32_t getInfo(std::int32_t what, KxVariant& out) override;
    std::int32_t setDeviceSetting(const KxVariant& name, const KxVariant& value) override;
    std::int32_t getDeviceSetting(const KxVariant& name, KxVariant& out) override;
    std::int32_t getModelSymbols(KxArray<KxVariant>& out) override;
    std::int32_t getModelDefinition(const KxVariant& model, KxVariant& out) override;
    std::int32_t getParamInfo(const KxVariant& model, const KxVariant& param, KxVariant& out,
                              bool stereo) override;
    std::int32_t getBlockList(std::int32_t dsp, KxArray<KxVariant>& out) override;
    std::int32_t getEditBufferParams(std::int32_t dsp, const KxVariant& group,
                                     KxArray<KxVariant>& out) override;
    std::int32_t getEditBufferParams(std::int32_t dsp, const KxVariant& group, KxArray<KxVariant>& out,
                                     bool flatten) override;
    std::int32_t setEditBufferParam(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                    const KxVariant& value, std::int32_t flags) override;
    std::int32_t setEditBufferParam(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                    const KxVariant& value) override;
    std::int32_t canSetEditBufferParam(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                       const KxVariant& value, std::int32_t flags) override;
    std::int32_t canSetEditBufferParamValues(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                             const KxArray<KxVariant>& values, std::int32_t flags,
                                             KxArray<std::int32_t>& codes) override;
    std::int32_t getEditBufferValue(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                    KxVariant& out) override;
    std::int32_t getEditBufferValueCount(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                         std::int32_t& out) override;
    std::int32_t setEditBufferTag(const KxVariant& tag, const KxVariant& value) override;
    std::int32_t getEditBufferTag(const KxVariant& tag, KxVariant& out) override;
    std::int32_t setEditBufferTag1(const KxVariant& tag, const KxVariant& value) override;
    std::int32_t getEditBufferTag1(const KxVariant& tag, KxVariant& out) override;
    std::int32_t setControllerParameter(const KxVariant& name, const KxVariant& parameter) override;

    std::int32_t setObjectMetaValues(const KxString& locator, const KxVariant& values,
                                     bool clearFirst) override;
    std::int32_t getObjectMetaValues(const KxString& locator, KxVariant& out) override;
    std::int32_t setObjectMetaValue(const KxString& locator, const KxVariant& key,
                                    const KxVariant& value) override;
    std::int32_t getObjectMetaValue(const KxString& locator, const KxVariant& key, KxVariant& out) override;
    std::int32_t setPresetBufferMetaValues(KxBuffer& buffer, const KxVariant& values,
                                           bool clearFirst) override;
    std::int32_t getPresetBufferMetaValues(const KxBuffer& buffer, KxVariant& out) override;
    std::int32_t setPresetBufferMetaValue(KxBuffer& buffer, const KxVariant& key,
                                          const KxVariant& value) override;
    std::int32_t getPresetBufferMetaValue(const KxBuffer& buffer, const KxVariant& key,
                                          KxVariant& out) override;
    std::int32_t setBufferMetaValue(KxBuffer& buffer, const KxVariant& key, const KxVariant& value) override;
    std::int32_t getBufferMetaValue(const KxBuffer& buffer, const KxVariant& key, KxVariant& out) override;
    std::int32_t saveEditBuffer(const KxString& locator) override;
    std::int32_t loadEditBuffer(const KxString& locator) override;
    std::int32_t saveEditBufferToBuffer(KxBuffer& out) override;
    std::int32_t loadEditBufferFromBuffer(const KxBuffer& buffer) override;
    std::int32_t getObjectTnid(const KxString& locator, std::uint64_t& out) override;
    std::int32_t renameObject(const KxString& locator, const KxString& name) override;
    std::int32_t getObjectName(const KxString& locator, KxString& out) override;
    std::int32_t copyObject(const KxString& source, const KxString& target) override;
    std::int32_t importObjectFromBuffer(const KxString& target, const KxBuffer& buffer,
                                        const KxString& name) override;
    std::int32_t exportObject(const KxString& locator, KxBuffer& out) override;
    std::int32_t moveObject(const KxString& locator, std::int32_t target) override;
    std::int32_t getObjectCount(const KxString& locator, std::uint32_t& out) override;
    std::int32_t deleteObject(const KxString& locator) override;

    void handleNotification(const KxString& name, const KxVariant* payload, void* sender) override;
    void handleEvent(std::int32_t type, std::int32_t a, std::int32_t b, std::int32_t c) override;
    KxEdLibNotificationCenter* notificationCenter() override { return &m_center; }

    // The unit's notifications, on the Notify service's receive thread.
    void onLibrarianReply(KxVariant& body) override;
    void onSetlistRenamed(KxVariant& body) override;
    void onPresetSelected(KxVariant& body) override;
    void onPresetSaved(KxVariant& body) override;
    void onPresetRenamed(KxVariant& body) override;
    void onPresetMoved(KxVariant& body) override;
    void onDeviceSettingChanged(KxVariant& body) override;
    void onEditBufferChanged(std::uint32_t kind, KxVariant& body) override;
    void onGlobalEqChanged(KxVariant& body) override;
    void onFootswitchAssigned(KxVariant& body) override;
    void onAssignmentsChanged(KxVariant& body) override;
    void onFootswitchUnassigned(KxVariant& body) override;
    void onFootswitchSettingsChanged(KxVariant& body) override;
    void onControllerAssignmentChanged(KxVariant& body) override;
    void onCommandAssigned(KxVariant& body) override;
    void onCommandValueChanged(KxVariant& body) override;
    void onCursorMoved(KxVariant& body) override;
    void onPedalStateChanged(KxVariant& body) override;
    void onFootswitchStateChanged(KxVariant& body) override;
    void onSnapshotChangeBegins(KxVariant& body) override;
    void onCurrentSnapshot(std::uint32_t applies, KxVariant& body) override;
    void onSnapshotRenamed(KxVariant& body) override;
    void onSnapshotCopied(KxVariant& body) override;
    void onSnapshotsSwapped(KxVariant& body) override;

    KxEdLibModelDefs& modelDefs() { return m_modelDefs; }
    KxString applicationName() const override { return m_applicationName; }
    std::uint32_t applicationVersion() const override { return m_applicationVersion; }
    // The librarian's lock with the current context's device context, for the setlist and
    // bundle transfers' blob conversions.
    bool lockCurrentContext(KxOrvexPresetContext& out) override;
    void unlockCurrentContext() override;
    // The connected unit's Librarian service, null while there is none.
    std::shared_ptr<OrvexLibrarianService> librarianService();
    void setQuietTransfer(bool quiet) { m_quietTransfer = quiet; }
    bool quietTransfer() const { return m_quietTransfer; }
    // The stereo-to-mono mode of impulse-response imports.
    std::int32_t option1() const { return m_option1; }
    // Under the librarian lock: work with the current context's preset context (null without a
    // context), so that its symbol table cannot change meanwhile.
    std::int32_t withPresetContext(const std::function<std::int32_t(const KxOrvexPresetContext*)>& work);

    // Copies of the caches (a null entry where there is none) and their valid flags.
    KxVariant eqCacheEntry(int index, bool* valid);
    KxVariant pellaneCacheEntry(int index, bool* valid);

    // The current context and the one of a udid, null when there is none.
    std::shared_ptr<OrvexEditBufferContext> currentContext();
    std::shared_ptr<OrvexEditBufferContext> context(const KxString& udid);
    KxString currentUdid();

private:
    struct Services {
        std::shared_ptr<OrvexEditorService> editor;
        std::shared_ptr<OrvexLibrarianService> librarian;
        std::shared_ptr<OrvexNotifyService> notify;
    };

    Services services();
    void postToApplication(const char* name, const KxVariant& payload);
    void handshakeComplete(std::int32_t result, void* sender);
    void detachCurrent();
    void fillEqCache(bool enabled, const KxArray<KxVariant>& bands);
    void fillPellaneCache(OrvexEditorService& editor);
    void renameEditBuffer(const KxVariant& payload);
    KxString deviceLocator(std::int32_t setlist, std::int32_t preset);
    // Under the mutex: the current context's handler, when there is a context.
    template <typename Call> void withContext(Call call);
    std::int32_t flowMove(std::int32_t dsp, const KxVariant& group, const KxVariant& positionWord,
                          std::int32_t flags, bool dryRun);
    std::int32_t flowAdd(std::int32_t dsp, KxVariant& inOut, const KxVariant& positionWord,
                         std::int32_t flags, bool dryRun);
    std::int32_t flowRemove(std::int32_t dsp, const KxVariant& group, bool dryRun);
    // The parameter write of slots 22 and 24.
    std::int32_t writeEditBufferParam(std::int32_t dsp, const KxVariant& group, const KxVariant& param,
                                      const KxVariant& value, std::int32_t flags, bool check);
    std::int32_t editBufferTag(std::int32_t groupKey, const KxVariant& tag, KxVariant& out);
    void postSettingChanged(const KxVariant& name, const KxVariant& value);
    // A device locator of a served model names the connected unit (any, for an empty udid, and
    // every one while offline).
    bool locatorMatchesDevice(const KxOrvexObjectLocator& locator);
    // The preset a locator text names, read whole; -3 when it names another kind of object.
    std::int32_t readPresetObject(const KxString& text, KxOrvexObjectLocator& locator, KxBuffer& buffer,
                                  KxString& name);
    // That preset read, changed by `edit` and written back under its name.
    std::int32_t rewritePresetObject(const KxString& text,
                                     const std::function<std::int32_t(KxBuffer&)>& edit);
    std::int32_t readObject(const KxOrvexObjectLocator& locator, KxBuffer& buffer, std::int32_t& type,
                            KxString& name);
    std::int32_t writeObject(const KxBuffer& buffer, std::int32_t type, const KxOrvexObjectLocator& locator,
                             const KxString& name);
    std::atomic<std::int32_t> m_option1{0};

    bool m_initialized = false;
    KxEdLibThreadEventQueue m_queue;
    std::atomic<IEdLibNotificationDelegate*> m_appDelegate{nullptr};
    std::atomic<void*> m_appDelegateContext{nullptr};
    std::atomic<IKxEdLibTunerCallback*> m_tunerCallback{nullptr};
    std::atomic<std::int32_t> m_tunerContext{0};
    KxEdLibModelDefs m_modelDefs;
    OrvexSymbolTable m_symbols;
    KxEdLibNotificationCenter m_center;
    KxString m_resourcesDir;
    KxString m_applicationName;
    std::uint32_t m_applicationVersion = 0;
    std::map<std::string, std::shared_ptr<OrvexEditBufferContext>> m_contexts;
    std::shared_ptr<OrvexEditBufferContext> m_currentContext;
    // The current context as the forwarding compares senders with it, read without the mutex.
    std::atomic<OrvexEditBufferContext*> m_currentSender{nullptr};
    KxString m_currentUdid;
    std::atomic<bool> m_connected{false};
    // Disconnect events handled by the queue, and the event set after each.
    std::atomic<std::uint32_t> m_disconnectsHandled{0};
    KxEvent m_disconnectHandled;
    KxMutex m_mutex;
    // Guards the service pointers only; never held around a call.
    KxLock m_serviceLock;
    Services m_services;
    std::int32_t m_editorServiceOption = 0;
    std::int32_t m_librarianServiceOption = 0;
    std::int32_t m_notifyServiceOption = 0;
    std::atomic<bool> m_quietTransfer{false};
    // The Notify thread writes entries that other threads copy.
    KxLock m_cacheLock;
    KxVariant m_eqCache[kEqEntries];
    bool m_eqCacheValid = false;
    KxVariant m_pellaneCache[kPellaneEntries];
    bool m_pellaneCacheValid = false;
};

// Type 1 only; the first call makes the process-wide librarian, later ones return it.
OrvexEditorLibrarian* KxCreateEditorLibrarian(std::int32_t type);
// Deletes the librarian when it is not null; the singleton is cleared in every case.
void KxDestroyEditorLibrarian(OrvexEditorLibrarian* librarian);

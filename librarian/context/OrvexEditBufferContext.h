#pragma once
// The edit buffer of one device: a preset that mirrors the unit's edit buffer while the context
// is attached to the device's Editor and Librarian services, and that stays as the offline edit
// buffer before and after. It maps the edit buffer's block groups to the unit's block ids and
// runs a queue thread for the slow reactions to the unit's notifications: whole re-reads,
// assignment reloads and the paced application of parameter changes.
//
// Lock order: the librarian's lock, then serviceLock, then modelLock; no request is sent while
// modelLock is held. The pool locks are leaves.

#include "devlib/services/BlockIdTable.h"
#include "devlib/services/BlockInfo.h"
#include "devlib/services/FootswitchInfo.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "foundation/KxArray.h"
#include "foundation/KxLock.h"
#include "foundation/KxMutex.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEdLibThreadEventQueueDelegate.h"
#include "librarian/KxEdLibThreadEventQueue.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class OrvexEditorLibrarian;
class OrvexEditorService;
class OrvexLibrarianService;
class OrvexSymbolTable;

class OrvexEditBufferContext : public IKxEdLibThreadEventQueueDelegate,
                               public std::enable_shared_from_this<OrvexEditBufferContext> {
public:
    static constexpr std::uint32_t kOfflineDevice = 0xFFFFFFFF;
    static constexpr std::int32_t kOffline = -8003;
    static constexpr int kPoolSize = 32;
    static constexpr std::uint64_t kApplySpacingMs = 200;
    static constexpr std::int32_t kDetachWaitMs = 2000;

    // Queue events.
    enum Event : std::int32_t {
        kEventSignalFlow = 1,
        kEventBlockAdded = 2,
        kEventBlockRemoved = 3,
        kEventReload = 4,
        kEventAssignments = 5,
        kEventParamChanges = 6,
    };

    // Indices of blockCounts.
    enum Count : int {
        kAmps = 0,
        kCabs = 2,
        kIrWeight = 4,
        kLoopers = 6,
        kControllers = 7,
        kFootswitches = 8,
        kLooperFootswitch = 21,
        kCountSize = 22,
    };

    // Loads the default preset; lastResult holds the read's or the loader's code.
    OrvexEditBufferContext(OrvexEditorLibrarian* librarian, const KxString& udid, std::uint32_t device,
                           const KxString& defaultPresetPath);
    ~OrvexEditBufferContext() override;
    OrvexEditBufferContext(const OrvexEditBufferContext&) = delete;
    OrvexEditBufferContext& operator=(const OrvexEditBufferContext&) = delete;

    void attach(const OrvexSymbolTable* symbols, OrvexEditorService* editor, OrvexLibrarianService* librarian,
                bool fromDevice);
    // Stops the queue (up to 2000 ms) and drops the services; the edit buffer and its location
    // stay. A late event of a thread that outlived the wait finds the services null.
    void detach();
    std::int32_t sync(bool fromDevice);
    std::int32_t resetEditBuffer();
    void applyBlockIds(const BlockIdTable& table);
    void handleEvent(std::int32_t type, std::int32_t a, std::int32_t b, std::int32_t c) override;
    void onEditBufferChange(std::uint32_t kind, const KxVariant& body);
    void queueDeviceParamChange(std::uint32_t blockId, std::uint32_t cabFlag, std::uint32_t paramIndex,
                                bool byModel, const KxVariant& value);
    void applyDeviceParamChanges();
    // One change the unit reported: the input or output block's model re-read first, then the
    // parameter named (by model through the symbol table, or block-level) and set, with its
    // "EditBuffer_ParamChanged". A block or parameter that cannot be found is ignored.
    void applyDeviceParamChange(std::uint32_t blockId, std::uint32_t cabFlag, std::uint32_t paramIndex,
                                bool byModel, const KxVariant& value);
    std::int32_t reloadAssignments(bool withCommands);
    void postParamChanged(bool onDevice, std::int32_t dsp, const KxString& group, const KxString& param,
                          const KxVariant& value);

    // The unit's report of a global parameter (tempo, pedal state and the like) and of a device
    // setting.
    void onGlobalParamChanged(const KxString& name, const KxVariant& value);
    void storeDeviceSettingInSnapshot(const KxString& name, const KxVariant& value);

    // The unit's own edits, each mirrored in the edit buffer and posted with onDevice true: blocks
    // added (or given a new model: flags 0x1 a model, 0x2 a cab) and removed, on the queue
    // thread; a block's enable (what 0), input (2) or output (3), at once.
    void onDeviceBlockAdded(std::uint32_t blockId, std::int32_t flags);
    void onDeviceBlockRemoved(std::uint32_t blockId);
    void onDeviceBlockChange(std::uint32_t blockId, std::uint32_t what, const KxVariant& value);
    // The unit's reports of assignments, commands, footswitches, the cursor and snapshots, on the
    // Notify thread; bodies as the unit sends them.
    void onFootswitchAssigned(const KxVariant& body);
    void onAssignmentsChanged();
    void onFootswitchUnassigned(const KxVariant& body);
    void onControllerAssignmentChanged(const KxVariant& body);
    void onCommandAssigned(const KxVariant& body);
    void onCommandValueChanged(const KxVariant& body);
    void onFootswitchSettingsChanged(const KxVariant& body);
    void onCursorChanged(std::uint32_t blockId, std::uint32_t kind, std::uint32_t dsp, std::uint32_t segment,
                         std::uint32_t index);
    void onFootswitchStateChanged(std::uint8_t footswitch);
    void onSnapshotChangeBegins(std::uint8_t snapshot);
    void onCurrentSnapshot(bool applies, std::uint8_t snapshot);
    void onSnapshotRenamed(std::uint8_t snapshot, const KxString& name);
    void onSnapshotCopied(std::uint8_t source, std::uint8_t target);
    void onSnapshotsSwapped(std::uint8_t a, std::uint8_t b);

    void updateBlockCounts();
    // With serviceLock held: both services present and connected.
    bool servicesConnected();
    bool isModified();
    void setModified(bool modified);
    // Takes modelLock and lends the edit buffer; unlockEditBuffer gives it back.
    KxOrvexPreset& lockEditBuffer();
    void unlockEditBuffer();

    std::int32_t lastResult() const { return m_lastResult; }
    // A copy of the device context the edit buffer's blobs use, under modelLock.
    KxOrvexPresetContext presetContext();
    const KxString& udid() const { return m_udid; }
    KxString locator();
    void currentLocation(std::int32_t& setlist, std::int32_t& preset);
    // The device preset the edit buffer now stands for (a save on the unit moved it).
    void setLocator(const KxString& locator, std::int32_t setlist, std::int32_t preset);
    // Where the edit buffer came from, the location left as it is.
    void setLocatorText(const KxString& locator);
    // The preset's name in the edit buffer's file meta.
    void renameEditBuffer(const KxString& name);
    void setSnapshotStoreOff(bool off) { m_snapshotStoreOff = off; }
    bool attached();
    bool onQueueThread() const { return m_queue.onQueueThread(); }
    // A copy of the DSP's block-id map.
    std::map<std::string, std::int32_t> blockIds(int dsp);
    std::int32_t blockCount(int index);

    // Signal-flow edits and model changes. Each stores its result in lastResult. A dry run (a
    // check) makes every check that comes before the request, then answers 0 or the check's
    // error; it sends nothing, changes nothing and posts nothing.
    static constexpr std::int32_t kLimitReached = -2;
    static constexpr std::int32_t kBadEdit = -4;
    static constexpr std::int32_t kNoFreeCell = -1;
    static constexpr const char* kDefaultCab = "QS2_Cab1x12Combo";
    // "A" 0, "SABJ" 1, "SAB" 2, "ABJ" 3, "AB" 4, any other -1.
    static std::int32_t topologyCode(const KxString& topology);
    // group: cleared first, the new block group on success.
    std::int32_t insertBlock(int dsp, const KxString& model, std::uint32_t path, std::uint32_t position,
                             KxString& group, bool variant, bool dryRun);
    std::int32_t addSplit(int dsp, std::uint32_t position, bool dryRun);
    std::int32_t addJoin(int dsp, std::uint32_t position, bool dryRun);
    std::int32_t moveSplit(int dsp, std::uint32_t position, bool dryRun);
    std::int32_t moveJoin(int dsp, std::uint32_t position, bool dryRun);
    std::int32_t removeSplit(int dsp, bool dryRun);
    std::int32_t removeJoin(int dsp, bool dryRun);
    std::int32_t moveBlock(int dsp, const KxString& group, std::uint32_t path, std::uint32_t position,
                           bool insertBefore, bool dryRun);
    std::int32_t removeBlock(int dsp, const KxString& group, bool dryRun);
    std::int32_t setBlockModel(int dsp, const KxString& group, const KxString& model, bool variant,
                               bool check);
    std::int32_t setCabModel(int dsp, const KxString& group, const KxString& cabModel, bool check);

    // Loads and saves of the edit buffer. A device preset is loaded by asking the unit to select
    // it (its notices bring the new edit buffer in) and saved by asking it to store its edit buffer
    // there. A preset file replaces the edit buffer and goes to the unit; offline it still loads.
    // A save to a buffer takes the unit's copy when online, else the local one. Each stores its
    // result in lastResult.
    std::int32_t loadFromDevicePreset(std::int32_t setlist, std::int32_t preset);
    std::int32_t loadFromBuffer(const KxBuffer& buffer);
    std::int32_t saveToDevicePreset(std::int32_t setlist, std::int32_t preset);
    std::int32_t saveToBuffer(bool clearModified, KxBuffer& out);

    // Lookups, with modelLock held. A cab group shares its block's id and is told apart by its
    // name.
    bool blockIdForGroup(int dsp, const KxString& group, std::int32_t& blockId, bool& cab);
    bool groupForBlockId(std::int32_t blockId, bool cab, int& dsp, KxString& group);
    // The unit's address of a block slot (segment 0 path A before the split, 1 after it, 2 path
    // B, 3 path A after the join) by the DSP's topology; false for a path above 1.
    bool deviceAddressForPosition(int dsp, std::uint32_t path, std::uint32_t position, std::uint32_t& segment,
                                  std::uint32_t& index);
    void positionForDeviceAddress(int dsp, std::uint32_t segment, std::uint32_t index, std::uint32_t& path,
                                  std::uint32_t& position);
    // The edit buffer's name of a parameter as the unit addresses it (by symbol: the model's
    // parameter index; else a block-level index), and back. deviceParamForName fills bySymbol and
    // paramIndex (-1 for an unknown name) also when the block is not found.
    bool paramNameForDeviceParam(std::int32_t blockId, bool cab, bool bySymbol, std::uint32_t paramIndex,
                                 int& dsp, KxString& group, KxString& name);
    bool deviceParamForName(int dsp, const KxString& group, const KxString& param, std::int32_t& blockId,
                            bool& cab, bool& bySymbol, std::int32_t& paramIndex);
    // A global parameter the unit reports by id with a block: "global_device" or "global".
    bool globalParamNameForDeviceParam(std::int32_t blockId, std::uint32_t paramId, KxString& group,
                                       KxString& name);
    // Moves a block within the grid of the DSP's two paths, pushing the blocks in the way toward
    // a free cell; false when there is none or the target is outside the grid.
    static bool reorderPath(KxOrvexPreset& preset, int dsp, std::uint32_t oldPath, std::uint32_t oldPosition,
                            std::uint32_t newPath, std::uint32_t newPosition, bool insertBefore);
    bool isPedalModel(const KxString& model);
    // Writes of the application: each is checked and converted, sent to the unit and waited
    // for, and only then stored in the edit buffer and posted (onDevice false). With check set
    // only the checks run: nothing is sent, stored or posted. Each stores its result in
    // lastResult.
    std::int32_t setParam(std::int32_t dsp, const KxString& group, const KxString& param,
                          const KxVariant& value, bool check);
    std::int32_t setGlobalParam(const KxString& param, const KxVariant& value, bool check);
    std::int32_t setCursorToGroup(std::int32_t dsp, const KxString& group);
    std::int32_t setCursorToPosition(std::int32_t dsp, std::int32_t path, std::int32_t position);
    // Host only: meta group 2 holds the preset's tags, 1 those of the edit buffer alone.
    std::int32_t setMetaTag(std::int32_t groupKey, const KxString& tag, const KxVariant& value);

    // Assignments: the "footswitch", "controller" and "automation" groups and the command slots.
    // A path names a record's key, a dot and its field, as the groups key them. Each writer
    // checks the unit's limits (8 per footswitch, 64 controller assignments, the looper's
    // footswitch), sends and waits, then keeps the edit buffer, the counters and the current
    // snapshot; check as in setParam. cc: the MIDI CC a new controller assignment is sent with.
    static constexpr int kFootswitchLimit = 8;
    static constexpr std::int32_t kControllerLimit = 64;
    std::int32_t setFootswitchParam(const KxString& path, const KxVariant& value, bool check);
    std::int32_t setControllerParam(const KxString& path, const KxVariant& value, std::uint8_t cc,
                                    bool check);
    std::int32_t setAutomationParam(const KxString& path, const KxVariant& value, bool check);
    // The check of setParam(-1, group, path, value, true) for every value at once, for the
    // fields whose answer differs between values only by their number: "@fs_index" of
    // "footswitch" and "@controller" of "controller". codes gets one answer per value; false
    // (and codes untouched) for any other group or field.
    bool checkAssignmentValues(const KxString& group, const KxString& path, const KxArray<KxVariant>& values,
                               KxArray<std::int32_t>& codes);
    std::int32_t setCommandParam(int slot, const KxString& param, const KxVariant& value, bool check);
    // Every assignment of the group's parameters (dsp -1 and no group: all of them) removed on
    // the unit and here; -1 when there was none.
    std::int32_t clearControllerAssignments(int dsp, const KxString& group);
    // With modelLock held, after an input block's "@input" changed: the global assignments that
    // went through it and do not apply to the new input go. Nothing is sent.
    void dropGlobalAssignmentsForInput(int dsp, const KxString& group, std::uint32_t input);
    // The assignment of the cursor block's parameter sent again, with its range.
    void resendControllerAssignment(const KxString& name);
    // With modelLock held: a footswitch as the unit reported it, with one of its entries, into a
    // top-level group under the key prefix (none: the group itself).
    void writeFootswitchAssignment(const KxString& group, const KxString& prefix, const FootswitchInfo& info,
                                   int entry);

    // The unit's clipboard: the source or target is a DSP's group, "snapshot", "commands" or a
    // command slot; a block's paste target is a position word. The context remembers what was
    // copied, refuses a paste that cannot fit, and reads the edit buffer again after a paste
    // that changed the flow or the assignments. A dry run as for the signal-flow edits.
    std::int32_t copy(int dsp, const KxString& source, bool dryRun);
    std::int32_t paste(int dsp, const KxVariant& target, bool dryRun);

    // Reads of the edit buffer, some computed on the fly: "@blockID", "dspLoad0"/"dspLoad1" of
    // "global" (asked of the unit without modelLock) and the "Multiple (n)" footswitch label.
    KxVariant getValue(std::int32_t dsp, const KxString& group, const KxString& param);
    std::int32_t getValueCount(std::int32_t dsp, const KxString& group, const KxString& param);
    KxVariant getMetaTag(std::int32_t groupKey, const KxString& tag);
    // 0.0 while the services are not both connected.
    float getDspLoad(std::int32_t dsp);

private:
    enum class PathEdit { MoveSplit, MoveJoin, AddSplit, AddJoin, RemoveSplit, RemoveJoin };
    std::int32_t pathEdit(PathEdit edit, int dsp, std::uint32_t position, bool dryRun);
    // With modelLock held.
    KxString createCabGroup(int dsp, const KxString& blockGroup, const KxString& cabModel);
    void applyBlockInfo(int dsp, int blockType, const KxString& group, const KxString& cabGroup,
                        const BlockInfo& info);
    KxString topologyOf(int dsp);
    std::int32_t pathBCount(int dsp);
    void renumberBlockId(int dsp, std::int32_t from, std::int32_t to);
    // The unit's name of the group's model (with its channel suffix) and the class of its
    // block-level parameters (untyped for a group without "@type").
    KxString deviceModelName(int dsp, const KxString& group);
    std::int32_t extraParamClass(int dsp, const KxString& group, std::int32_t untyped);
    std::int32_t finish(std::int32_t result);

    // The unit's name of a controller assignment's target.
    struct AssignmentTarget {
        bool global = false;
        std::int32_t blockId = -1;
        bool cab = false;
        bool bySymbol = false;
        std::uint32_t paramIndex = 0;
        // The input block a global assignment goes through.
        std::int32_t inputDsp = -1;
        KxString inputGroup;
    };
    // With modelLock held; false when the unit has no name for the parameter.
    bool assignmentTarget(int dsp, const KxString& group, const KxString& param, AssignmentTarget& target);
    // A footswitch property (momentary, custom label, custom colour) sent for the footswitch,
    // stored at path in group and copied onto the footswitch's other assignments.
    std::int32_t writeFootswitchProperty(std::uint32_t footswitch, const KxString& group,
                                         const KxString& path, const KxString& property,
                                         const KxVariant& value, bool toCommandSlot, bool check,
                                         KxVariant& kept);
    // With modelLock held: a counter of blockCounts moved by step, never below 0; an index
    // outside them is ignored.
    void tally(int index, int step);
    // With modelLock held: the checks of a block's move onto a footswitch, and of a controller
    // assignment, that depend on the number wanted (0 or the error).
    std::int32_t checkFootswitchIndex(std::int32_t blockId, bool looper, std::uint32_t present,
                                      std::uint32_t wanted);
    std::int32_t checkController(std::uint32_t present, std::uint32_t wanted);

    struct DeviceParamChange {
        DeviceParamChange* next = nullptr;
        std::uint32_t blockId = 0;
        std::uint32_t cabFlag = 0;
        std::uint32_t paramIndex = 0;
        bool byModel = false;
        KxVariant value;
    };

    void post(const char* name, const KxVariant& payload);
    void postContents(const char* name, bool onDevice, const std::int32_t* result);
    // A report of the unit that cannot be queued: one re-read of the edit buffer catches it up.
    void reloadDue();
    // The unit's record of a footswitch, reset first; -8207 while offline.
    std::int32_t readFootswitch(std::uint32_t footswitch, FootswitchInfo& info);
    void clearClipboard();
    void setOffline();
    void countAssignments();
    // The write path's helpers.
    std::int32_t writeBlockParam(std::int32_t dsp, const KxString& group, const KxString& param,
                                 const KxVariant& value, bool check);
    std::int32_t renameSnapshot(const KxString& group, const KxVariant& value, bool check);
    // The edit buffer refused a value the unit took: it is read again from the unit.
    void followDevice();
    void postCursorChange(std::int32_t dsp, const KxString& group, std::uint32_t path,
                          std::uint32_t position);
    std::int32_t result(std::int32_t code) {
        m_lastResult = code;
        return code;
    }
    // Set by a current-snapshot write, read and cleared by the unit's snapshot notice.
    std::atomic<bool> m_snapshotSetByEditor{false};

    OrvexEditorLibrarian* const m_librarian;
    std::atomic<std::int32_t> m_lastResult{0};
    KxString m_udid;
    KxMutex m_modelLock;
    KxMutex m_serviceLock;
    KxOrvexPreset m_editBuffer;
    OrvexEditorService* m_editorService = nullptr;
    OrvexLibrarianService* m_librarianService = nullptr;
    KxOrvexPresetContext m_presetContext;
    KxString m_locator;
    std::int32_t m_setlistIndex = 0;
    std::int32_t m_presetIndex = 0;
    std::int32_t m_blockCounts[kCountSize] = {};
    std::map<std::string, std::int32_t> m_blockIdMap[2];
    KxEdLibThreadEventQueue m_queue;
    std::int32_t m_pendingCursorDsp = -1;
    std::int32_t m_pendingCursorPath = -1;
    std::int32_t m_clipboardKind = 0;
    bool m_clipboardHasSnapshot = false;
    std::int32_t m_clipboardCommandType = 0;
    std::atomic<bool> m_snapshotStoreOff{false};
    // Set on the Notify thread, read on the queue thread.
    std::atomic<bool> m_snapshotChanging{false};
    // A re-read is posted and has not started yet.
    std::atomic<bool> m_reloadDue{false};
    DeviceParamChange m_pool[kPoolSize];
    DeviceParamChange* m_freeChanges = nullptr;
    DeviceParamChange* m_pendingChanges = nullptr;
    KxLock m_freeLock;
    KxLock m_pendingLock;
    std::uint64_t m_lastApplyTick = 0;
};

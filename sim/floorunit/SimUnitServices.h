#pragma once
// The floor unit's Editor (channel 6) and Librarian (channel 2) services and its front panel, over
// its state (SimUnitState) and its edit buffer: a KxOrvexPreset that every blob goes through (the
// project's own importer and exporter with the symbol table and model definitions the unit is
// given), taken apart into the unit's form of it: 44 block slots with fixed ids (inputs 0-3,
// outputs 4-7, splits 8-9, joins 10-11, blocks 12 + 16 x DSP + 8 x path + position, addressed as
// SimBlockAddress says), each DSP's flow, footswitches, controller assignments, command slots and
// snapshots. Edits change that form; the preset's groups are written from it before every
// export, so ops 22 and 79, a save and the state folder carry the edited preset. The cursor and
// the clipboard stay outside the preset. Every request is checked against its table of keys, in
// order, with their types and ranges; one that does not fit is refused and counted. Each change
// sends the notice the real unit sends, after its reply; the front panel's changes send theirs
// too. The state folder is written behind the requests by a thread of its own: the changes that
// come while it writes go into its next write, and the destructor writes what is left.

#include "edlib/presets/KxOrvexPresetContext.h"
#include "foundation/KxString.h"
#include "platform/win32/WinConditionVariable.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimBlockAddress.h"
#include "sim/floorunit/SimFrameLayer.h"
#include "sim/floorunit/SimUnitState.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class KxOrvexPreset;
class KxVariant;

class SimUnitServices {
public:
    static constexpr int kBlockIds = 44;
    static constexpr int kFootswitches = 13;
    static constexpr int kCommandSlots = 24;
    // Controllers 6 to 17 are footswitches 0 to 11: a parameter assigned to one is an entry of
    // that footswitch.
    static constexpr std::uint32_t kFirstFootswitchController = 6;
    // The state folder's writer writes at most this often.
    static constexpr std::uint32_t kStateWriteSpacingMs = 200;

    struct Options {
        SimUnitState::Counts counts;
        // Empty: the state lives in memory only.
        std::string stateFolder;
        // Device, version and symbol table of the blobs; without a symbol table the unit keeps
        // blobs as they came and a fresh slot has no blob (the host reads it as the blank preset).
        KxOrvexPresetContext context;
    };

    SimUnitServices(SimFrameLayer& frames, const Options& options);
    ~SimUnitServices();
    SimUnitServices(const SimUnitServices&) = delete;
    SimUnitServices& operator=(const SimUnitServices&) = delete;

    SimUnitState state();
    // Writes the changes not yet in the state folder now, on the caller's thread.
    void flushState();
    bool frontPanelLocked();
    // The next n requests of op 255 are refused.
    void setLockRefusals(int count);
    // The unit's block id at a device address of the current flow; -1 outside the slots.
    int blockIdAt(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index);
    SimBlockAddress::Flow flow(std::uint32_t dsp);
    bool blockPresent(int id);
    std::uint32_t blockModel(int id);
    // A copy of the slot (an empty block outside the slots).
    struct Block;
    Block block(int id);

    // Front panel. False, with nothing changed or sent, while the panel is locked or for an
    // index outside the unit.
    bool turnKnob(int blockId, std::uint32_t cabFlag, bool byModel, std::uint32_t paramIndex, float value);
    bool switchBlock(int blockId, bool enabled);
    // The model (the input or output it uses) of an input or output block, as op 42 sets it.
    bool selectInputOrOutput(int blockId, std::uint32_t model);
    bool pressFootswitch(std::uint32_t index);
    bool selectPreset(std::uint32_t setlist, std::uint32_t preset);
    bool savePreset(std::uint32_t setlist, std::uint32_t preset);
    bool renamePreset(std::uint32_t setlist, std::uint32_t preset, const std::string& name);
    bool renameSetlist(std::uint32_t setlist, const std::string& name);
    bool movePreset(std::uint32_t setlist, std::uint32_t source, std::uint32_t target);
    bool addBlock(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index, std::uint32_t blockCode,
                  std::uint32_t model, std::uint32_t cabModel);
    bool changeBlock(int blockId, std::uint32_t blockCode, std::uint32_t model, std::uint32_t cabModel);
    bool removeBlock(int blockId);
    bool moveBlock(int blockId, std::uint32_t dsp, std::uint32_t path, std::uint32_t position);
    bool changeSetting(std::uint16_t id, const SimMsgValue& value);
    bool changeEq(std::uint16_t index, const SimMsgValue& value);
    bool moveCursor(int blockId, std::uint32_t kind, std::int32_t dsp, std::uint32_t a, std::uint32_t b);
    bool movePedal(std::uint32_t state);
    bool assignFootswitch(std::uint32_t index, int blockId);
    bool unassignFootswitch(std::uint32_t index, int blockId);
    bool setFootswitchMomentary(std::uint32_t index, bool momentary);
    bool reloadAssignments();
    bool assignController(int blockId, std::uint32_t cabFlag, bool byModel, std::uint32_t paramIndex,
                          std::uint32_t controller, std::uint32_t cc);
    // A block parameter's controller range, as the unit's controller page sets it.
    bool setControllerRange(int blockId, std::uint32_t cabFlag, bool byModel, std::uint32_t paramIndex,
                            const SimMsgValue& min, const SimMsgValue& max);
    // The same for a global parameter assigned through the block.
    bool setGlobalControllerRange(int blockId, std::uint16_t globalId, const SimMsgValue& min,
                                  const SimMsgValue& max);
    bool assignCommand(std::uint32_t slot, std::uint32_t type);
    bool setCommandValue(std::uint32_t slot, std::uint32_t field, std::uint32_t value);
    // 42, then 46 when the snapshot changes, 47 when it was the current one already.
    bool selectSnapshot(std::uint32_t index);
    bool renameSnapshot(std::uint32_t index, const std::string& name);
    bool copySnapshot(std::uint32_t source, std::uint32_t target);
    bool swapSnapshots(std::uint32_t a, std::uint32_t b);

    struct Param {
        std::uint32_t slot = 0;
        std::uint32_t index = 0;
        bool byModel = true;
        SimMsgValue value;
    };
    struct Block {
        bool present = false;
        // 1 a block with a model, 2 the split, 3 the join, 4 an input, 5 an output.
        int kind = 0;
        std::uint32_t blockCode = 0;
        std::uint32_t model = 0;
        std::uint32_t cabModel = 0xFFFFFFFF;
        std::uint32_t splitType = 0;
        bool enabled = true;
        std::vector<Param> params;
        // The preset's group of a block slot ("block0" to "block15"), -1 until it has one; it
        // moves with the block so that the preset's assignments keep naming it.
        int group = -1;
    };
    struct FootswitchEntry {
        std::uint32_t type = 1;
        std::uint32_t blockId = 0;
        bool byModel = false;
        std::uint32_t cabFlag = 0;
        std::uint32_t paramIndex = 0;
        bool enabled = true;
        std::uint32_t colour = 0;
    };
    struct Footswitch {
        bool momentary = false;
        bool hasLabel = false;
        std::string label;
        bool hasColour = false;
        std::uint32_t colour = 0;
        std::vector<FootswitchEntry> entries;
    };
    struct Controller {
        std::uint32_t controller = 0;
        std::uint32_t cc = 0;
        SimMsgValue min = SimUnitState::number(0.0f);
        SimMsgValue max = SimUnitState::number(1.0f);
    };
    struct Command {
        std::uint32_t type = 0;
        std::vector<std::uint32_t> values;
        // A footswitch slot's command as an entry of its footswitch.
        FootswitchEntry switchEntry{3};
    };
    // (global, block id, cab flag, by model, parameter index or global id).
    using ControllerKey = std::tuple<bool, std::uint32_t, std::uint32_t, bool, std::uint32_t>;
    // Whether a footswitch's parameter entry is the assignment of that target.
    static bool sameTarget(const FootswitchEntry& entry, const ControllerKey& key);
    using Notices = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;
    using Reply = SimFrameLayer::Reply;
    using Request = SimFrameLayer::Request;

private:
    void registerServices();
    Reply editor(const Request& request);
    Reply librarian(const Request& request);
    bool fits(const Request& request);
    void resetEditBuffer();
    std::vector<std::uint8_t> exportEditBuffer();
    // Imports the blob into the preset and takes it apart; false, with nothing changed, when it
    // does not import.
    bool importEditBuffer(const std::vector<std::uint8_t>& blob);
    // The preset's groups into the slots, flows, footswitches, controllers, commands and
    // snapshots; and back.
    void takeApart();
    void compose();
    // An edit of the edit buffer: modified, the blob exported, the state folder written.
    void edited();
    // A setting stored; a global parameter also in the preset and its current snapshot.
    void storeSetting(std::uint16_t id, const SimMsgValue& value);
    // A stored setting, else the default of a known device setting, else 0.
    SimMsgValue settingValue(std::uint16_t id) const;
    void storeGlobal(const char* name, const KxVariant& value);
    // A block switched on or off, in the current snapshot too.
    void switchInSnapshot(int id, bool enabled);
    // A parameter's new value in the current snapshot, where the snapshot keeps it (an
    // assigned parameter) and snapshot storing is on (setting 73 not 1).
    void storeParamInSnapshot(int id, const Param& param);
    // A parameter's or command's footswitch switched, in the current snapshot.
    void switchAssignmentInSnapshot(std::uint32_t footswitch, const FootswitchEntry& entry);
    int blockAt(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index) const;
    // The preset's group of a present slot, with the block's cab group; false for none.
    bool groupOf(int id, std::int32_t& dsp, KxString& key, KxString& cab) const;
    // The parameter's name in the preset; null when the symbol table has none for it.
    const char* paramName(int id, const Param& param) const;
    // The controller assignments of block and global parameters from the preset, with their
    // footswitch entries and those entries' switch properties.
    void takeControllers();
    // The preset's path of an assignment target ("dsp%d.group.param", "global.param"); false
    // when the preset has no name for it.
    bool controllerPath(const ControllerKey& key, KxString& path) const;
    // The target that an assignment path of the preset names; false for none of the unit's.
    bool controllerTarget(const KxString& path, ControllerKey& key) const;
    // A footswitch's properties (and the entry's own, when given) from or into the preset's
    // group under prefix.
    void takeSwitch(const KxString& group, const KxString& prefix, Footswitch& footswitch,
                    FootswitchEntry* entry) const;
    void composeSwitch(const KxString& group, const KxString& prefix, const Footswitch& footswitch,
                       const FootswitchEntry* entry);
    // The assignments and footswitch entries of a block that moved to another slot (to), or went
    // (to -1; keepBlockEntries: only its model did, so its footswitch block entries stay).
    void retarget(int from, int to, bool keepBlockEntries);
    // The slot's parameters from its preset groups.
    void takeParams(int id);
    // A block given a model takes the model's values, as the preset's groups start it.
    void freshBlock(int id);
    // After a block came to or left path B.
    void followPathB(std::uint32_t dsp);
    // The model and cab of a block request's key 50 are in the symbol table (always, without one).
    bool knownModels(const SimMsgValue& model) const;
    // False when the controller is a footswitch with 8 entries that the target is not among.
    bool footswitchTakes(const ControllerKey& key, std::uint32_t controller) const;
    // The target's entry leaves every footswitch and joins the controller's one.
    void placeOnFootswitch(const ControllerKey& key, std::uint32_t controller);
    bool setRange(const ControllerKey& key, const SimMsgValue& min, const SimMsgValue& max);
    // An input block given another source drops the global assignments that went through it and
    // that its new source does not carry.
    void dropInputAssignments(int inputId);
    void loadSlot(std::uint32_t setlist, std::uint32_t preset);
    void storeSlot(std::uint32_t setlist, std::uint32_t preset, const std::string& name);
    SimMsgValue blockRecord(int id) const;
    SimMsgValue blockIds() const;
    SimMsgValue footswitchRecord(std::uint32_t index) const;
    SimMsgValue controllerNotice(const ControllerKey& key) const;
    // The edit buffer's blob exported and the state folder's writer told; under m_lock.
    void save();
    static DWORD writerThread(LPVOID self);
    void writerLoop();
    // Runs a front-panel action under the unit's lock (none while the panel is locked) and sends
    // its notices once the lock is released.
    bool panel(const std::function<bool(Notices&)>& action);
    bool post(Notices notices);

    SimFrameLayer& m_frames;
    const Options m_options;
    CRITICAL_SECTION m_lock;
    // Taken before m_lock: one write of the state folder at a time, in the order of the changes.
    CRITICAL_SECTION m_writeLock;
    CONDITION_VARIABLE m_stateChanged;
    HANDLE m_writer = nullptr;
    bool m_stateDirty = false;
    bool m_stopWriter = false;
    SimUnitState m_state;
    std::vector<std::uint8_t> m_defaultBlob;
    std::unique_ptr<KxOrvexPreset> m_editBuffer;
    Block m_blocks[kBlockIds];
    SimBlockAddress::Flow m_flows[2];
    Footswitch m_footswitches[kFootswitches];
    std::map<ControllerKey, Controller> m_controllers;
    Command m_commands[kCommandSlots];
    std::vector<Command> m_commandClipboard;
    bool m_hasBlockClipboard = false;
    Block m_blockClipboard;
    int m_snapshotClipboard = -1;
    SimMsgValue m_cursor;
    int m_lockRefusals = 0;
    bool m_panelLocked = false;
};

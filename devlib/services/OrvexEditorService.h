#pragma once
// The device service on channel 6 through which the editor reads and changes the unit's live edit
// buffer: presets and the edit buffer, device settings, the signal flow and parameter values,
// controller and footswitch assignments, commands, the global EQ and snapshots. Every operation
// is one synchronous request on the caller's thread (5000 ms per request) that returns a library
// code. Before a change that the unit also announces, the Notify service is told to ignore the
// echo; some operations wait, after their reply and outside the service mutex, for the unit's
// notification of the change.

#include "devlib/services/BlockIdTable.h"
#include "devlib/services/BlockInfo.h"
#include "devlib/services/CommandInfo.h"
#include "devlib/services/ControllerAssignInfo.h"
#include "devlib/services/EditBufferStatus.h"
#include "devlib/services/FootswitchInfo.h"
#include "devlib/services/OrvexServiceBase.h"
#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxEvent.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <atomic>
#include <cstdint>

class OrvexNotifyService;

class OrvexEditorService : public OrvexServiceBase {
public:
    static constexpr std::uint16_t kChannel = 6;
    // How long selectPreset and savePreset wait for the unit's report.
    static constexpr std::int32_t kPresetWaitMs = 2000;

    OrvexEditorService(IOrvexServiceOwner* owner, IDevicePort* port, DEVHANDLE deviceHandle,
                       std::uint32_t firmwareVersion, std::uint32_t serviceValue);
    ~OrvexEditorService() override;

    std::int32_t handshake() override { return handshakeWithPool(); }
    std::int32_t reset() override { return resetWithPool(); }
    std::int32_t handleMessage(const CommonHeader& header, const std::uint8_t* payload) override {
        return handleReplyMessage(header, payload);
    }

    // Not owned. Operations that ignore echoes or wait for a notification answer -8207 without
    // sending while it is not set.
    void setNotify(OrvexNotifyService* notify) { m_notify = notify; }
    OrvexNotifyService* notify() const { return m_notify; }

    // Presets and the edit buffer.
    std::int32_t selectPreset(std::int32_t setlist, std::int32_t preset);
    std::int32_t savePreset(std::int32_t setlist, std::int32_t preset, const KxString& name);
    std::int32_t loadEditBuffer(const KxBuffer& blob);
    // Appends the blob; with ids also the block-id table, with status also the status.
    std::int32_t getEditBufferPreset(KxBuffer& blob, EditBufferStatus* status, BlockIdTable* ids);
    std::int32_t getCurrentPresetLocation(std::int32_t& setlist, std::int32_t& preset);
    // The load is stored whatever the result; load may be null.
    std::int32_t getDspLoad(std::int32_t dsp, float* load);
    // Setting 27 is read as a number and written as a boolean.
    std::int32_t getDeviceSetting(std::uint32_t id, KxVariant& value);
    std::int32_t setDeviceSetting(std::uint32_t id, const KxVariant& value);
    // The hooks through which the Notify delegate reports a preset the unit selected or saved:
    // true when it is the awaited location, which then wakes the waiting call.
    bool signalPresetSelected(std::int32_t setlist, std::int32_t preset);
    bool signalPresetSaved(std::int32_t setlist, std::int32_t preset);

    // The signal flow. A block address is (dsp, segment, index); a position word is
    // 16 x DSP + 8 x path + position for a block and 16 x DSP + position for a split or join.
    std::int32_t insertBlock(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index,
                             std::uint32_t blockCode, std::int32_t model, std::int32_t cabModel,
                             BlockInfo& info);
    std::int32_t removeBlock(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index);
    std::int32_t moveBlock(std::uint32_t from, std::uint32_t to, std::int32_t& newId);
    std::int32_t getBlock(std::int32_t blockId, BlockInfo& info);
    std::int32_t setBlockModel(std::int32_t blockId, std::uint32_t blockCode, std::int32_t model,
                               std::int32_t cabModel, BlockInfo& info);
    std::int32_t setSplitModel(std::int32_t blockId, std::int32_t model, std::uint32_t splitType,
                               BlockInfo& info);
    std::int32_t setJoinModel(std::int32_t blockId, std::int32_t model, std::uint32_t splitType,
                              BlockInfo& info);
    std::int32_t setBlockEnabled(std::int32_t blockId, bool enabled);
    std::int32_t setInput(std::int32_t blockId, std::uint32_t input);
    std::int32_t setOutput(std::int32_t blockId, std::uint32_t output);
    std::int32_t moveSplit(std::uint32_t position);
    std::int32_t moveJoin(std::uint32_t position);
    std::int32_t getBlockIds(BlockIdTable& table);
    // kind 1 a block (a segment, b index), 2 the split, 3 the join, 4 an input, 5 an output
    // (b the side).
    std::int32_t setCursor(std::int32_t blockId, std::uint32_t kind, std::int32_t dsp, std::uint32_t a,
                           std::uint32_t b);
    std::int32_t copyBlock(std::int32_t blockId);
    std::int32_t pasteBlock(std::uint32_t dsp, std::uint32_t segment, std::uint32_t index);
    std::int32_t pasteInput(std::uint32_t dsp, std::uint32_t input);
    std::int32_t pasteOutput(std::uint32_t dsp, std::uint32_t output);
    std::int32_t pasteSplit(std::uint32_t dsp);
    std::int32_t pasteJoin(std::uint32_t dsp);
    // cabFlag 0 the block's model, 1 its cab; byModel: paramIndex counts the model's parameters.
    std::int32_t setParameterValue(std::int32_t blockId, std::uint32_t cabFlag, bool byModel,
                                   std::uint32_t paramIndex, const KxVariant& value);

    // Controller assignments: the target is a global parameter (paramIndex) or a block parameter.
    std::int32_t assignController(bool global, std::int32_t blockId, std::uint32_t cabFlag, bool byModel,
                                  std::uint32_t paramIndex, std::uint32_t controller, std::uint32_t cc);
    std::int32_t getControllerAssignment(bool global, std::int32_t blockId, std::uint32_t cabFlag,
                                         bool byModel, std::uint32_t paramIndex, ControllerAssignInfo& info);
    std::int32_t setControllerCc(bool global, std::int32_t blockId, std::uint32_t cabFlag, bool byModel,
                                 std::uint32_t paramIndex, std::uint32_t cc);
    std::int32_t setControllerMin(bool global, std::int32_t blockId, std::uint32_t cabFlag, bool byModel,
                                  std::uint32_t paramIndex, const KxVariant& value);
    std::int32_t setControllerMax(bool global, std::int32_t blockId, std::uint32_t cabFlag, bool byModel,
                                  std::uint32_t paramIndex, const KxVariant& value);
    // The unit has no request for automation slots: kNoAutomation, nothing sent.
    static constexpr std::int32_t kNoAutomation = -8209;
    std::int32_t assignAutomation(std::int32_t blockId, std::uint32_t cabFlag, bool byModel,
                                  std::uint32_t paramIndex, std::uint32_t slot, const KxVariant& min,
                                  const KxVariant& max);
    std::int32_t removeAutomation(std::uint32_t slot);

    // Footswitches, counted from 0.
    std::int32_t getFootswitchInfo(std::uint32_t index, FootswitchInfo& info);
    std::int32_t assignFootswitch(std::uint32_t index, std::int32_t blockId);
    std::int32_t unassignFootswitch(std::uint32_t index, std::int32_t blockId);
    std::int32_t setFootswitchMomentary(std::uint32_t index, bool momentary);
    std::int32_t setFootswitchLabel(std::uint32_t index, const KxString& label);
    std::int32_t clearFootswitchLabel(std::uint32_t index);
    std::int32_t setFootswitchColor(std::uint32_t index, std::uint32_t colour);
    std::int32_t clearFootswitchColor(std::uint32_t index);

    // Commands of the command centre's slots.
    std::int32_t getCommand(std::uint32_t slot, CommandInfo& info);
    std::int32_t setCommandType(std::uint32_t slot, std::uint32_t type);
    std::int32_t setCommandParameter(std::uint32_t slot, std::uint32_t type, std::uint32_t param,
                                     std::uint32_t value);
    std::int32_t copyCommand(std::uint32_t slot);
    std::int32_t pasteCommand(std::uint32_t slot);
    std::int32_t copyAllCommands();
    std::int32_t pasteAllCommands();

    // The global EQ: settings 0 to 13, 13 the bypass.
    std::int32_t getGlobalEq(bool& enabled, KxArray<KxVariant>& bands);
    // Appends the bands after what the list holds; outputs unchanged on failure.
    std::int32_t resetGlobalEq(bool& enabled, KxArray<KxVariant>& bands);
    std::int32_t getGlobalEqBypass(bool& bypass);
    std::int32_t setGlobalEqBypass(bool bypass);
    std::int32_t getGlobalEqSetting(std::uint32_t index, KxVariant& value);
    std::int32_t setGlobalEqSetting(std::uint32_t index, const KxVariant& value);

    // Snapshots.
    std::int32_t selectSnapshot(std::uint32_t index);
    std::int32_t renameSnapshot(std::uint32_t index, const KxString& name);
    std::int32_t copySnapshot();
    std::int32_t pasteSnapshot();

    // The readers of the unit's replies, which take whatever form they find: a missing key or a
    // value of another type reads as null, 0, false or an empty text. Each fills a record reset
    // before (the block-id reader writes every entry).
    static void readBlockRecord(const KxVariant& reply, BlockInfo& info);
    static void readBlockIds(const KxVariant& table, BlockIdTable& ids);
    static void readFootswitch(const KxVariant& reply, FootswitchInfo& info);
    static void readCommand(const KxVariant& reply, CommandInfo& info);

private:
    // The location a preset wait expects, and its event.
    struct Awaited {
        KxEvent event;
        // Written by the requesting thread, read and cleared by the Notify thread.
        std::atomic<std::int32_t> setlist{-1};
        std::atomic<std::int32_t> preset{-1};
    };

    std::int32_t send(std::uint8_t opcode, const KxVariant& body);
    std::int32_t presetRequest(std::uint8_t opcode, std::int32_t setlist, std::int32_t preset,
                               const KxString* name, Awaited& awaited);
    static bool signal(Awaited& awaited, std::int32_t setlist, std::int32_t preset);
    std::int32_t blockRequest(std::uint8_t opcode, const KxVariant& body, BlockInfo& info, bool modelChange);
    std::int32_t assignmentRequest(std::uint8_t opcode, const KxVariant& body);
    std::int32_t pasteRequest(const KxVariant& location, bool waitForLoad);
    std::int32_t readGlobalEq(bool& enabled, KxArray<KxVariant>& bands, std::uint8_t opcode);

    std::atomic<OrvexNotifyService*> m_notify{nullptr};
    Awaited m_saved;
    Awaited m_selected;
};

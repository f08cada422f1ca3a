#pragma once
// The floor unit's preset: a versioned preset of format 6. Groups: "global" (DSP -1, model
// "@global_params"); per DSP "inputA/B", "outputA/B", "split", "join", "block0" to "block15" and
// their cabs; top-level "snapshot0" to "snapshot7", "controller", "footswitch" and the 24 command
// slots. Keys beginning with "@" are structural. The work tables (block slots, zone sizes,
// topologies, assignment names) cache the group form for the device blob, whose encoding lives in
// internal/KxOrvexBlobCodec.h. No locking: the owner serialises all work on a preset.

#include "edlib/KxEdLibPresetV5.h"
#include "edlib/presets/KxOrvexTopology.h"
#include "foundation/KxString.h"

#include <cstdint>

class KxOrvexPreset : public KxEdLibPresetV5 {
public:
    static constexpr std::int32_t kFormatVersion = 6;
    static constexpr int kDspCount = 2;
    static constexpr int kBlockGroupCount = 16;
    static constexpr int kAssignmentNameSlots = 64;
    // Assignment lists by controller number or footswitch number - 1; a lookup inserts.
    using AssignmentMap = KxDictionary<std::uint32_t, KxArray<KxString>>;

    KxOrvexPreset(std::uint32_t device, std::uint32_t deviceVersion);
    KxOrvexPreset(const KxOrvexPreset& other);
    KxOrvexPreset& operator=(const KxOrvexPreset& other);
    ~KxOrvexPreset() override;

    KxOrvexPreset* clone() const override;
    bool removeGroup(std::int32_t dsp, const KxVariant& key, bool clearOnly) override;
    KxErr reservedOperation(std::int32_t dsp, const KxVariant& key, std::uint32_t flags) override;
    bool isDeviceSupported(std::uint32_t device) const override;
    bool isDeviceVersionSupported(std::uint32_t deviceVersion) const override;
    KxErr fromVariant(const KxVariant& value, bool resetDirty, bool metaOnly) override;
    KxErr validate() override;

    // The device preset blob. Import and apply change nothing when they fail.
    KxErr exportDevicePreset(const KxOrvexPresetContext* context, KxBuffer& buffer) override;
    KxErr importDevicePreset(const KxOrvexPresetContext* context, const void* data, std::uint32_t length,
                             bool resetDirty) override;
    // Takes over the blob's controller, footswitch and snapshot state (withCommands: its command
    // slots too); keeps the signal flow, global parameters, cursor and meta.
    virtual KxErr applyDeviceState(const KxOrvexPresetContext* context, const void* data,
                                   std::uint32_t length, bool withCommands);
    // Everything cleared, the built-in default blob imported, the meta name "New Preset".
    void resetToDefault(const KxOrvexPresetContext* context);

    // Work tables. Reads outside them give 0, 0, -1 and the empty text.
    bool zoneForPosition(std::int32_t dsp, std::uint32_t path, std::uint32_t position, std::uint32_t& zone,
                         std::uint32_t& index) const;
    void resetWorkTables();
    KxErr rebuildZoneLayout(std::int32_t dsp, bool requirePositions);
    std::uint32_t topology(std::int32_t dsp) const;
    std::uint32_t zoneSize(std::int32_t dsp, std::uint32_t zone) const;
    std::int32_t blockSlot(std::int32_t dsp, std::uint32_t zone, std::uint32_t index) const;
    std::int32_t assignmentNameCount() const { return m_assignmentNameCount; }
    KxString assignmentName(int index) const;

    // Groups and parameters through the model definitions.
    void initGroupWithModel(std::int32_t dsp, const KxString& key, const KxString& model);
    bool getParamDefault(std::int32_t dsp, const KxString& group, const KxString& param,
                         KxVariant& value) const;
    std::uint32_t getParamValueType(std::int32_t dsp, const KxString& group, const KxString& param) const;
    bool getValidatedParamValue(std::int32_t dsp, const KxString& group, const KxString& param,
                                KxVariant& value) const;
    bool setValidatedParamValue(std::int32_t dsp, const KxString& group, const KxString& param,
                                const KxVariant& value, bool create);
    bool isGroupPopulated(std::int32_t dsp, const KxString& group) const;
    void findInputBlock(std::uint16_t globalParamId, std::int32_t& dsp, KxString& group) const;
    void copyTopLevelParam(const KxString& sourceGroup, const KxString& sourcePrefix,
                           const KxString& sourceKey, const KxString& targetGroup,
                           const KxString& targetPrefix, const KxString& targetKey);
    KxErr validateGroup(std::int32_t dsp, const KxString& key, KxEdLibParamGroup& group);

    // Controller and footswitch assignments.
    void collectControllerAssignmentsOf(const KxString& prefix, AssignmentMap& map) const;
    void collectControllerAssignments(AssignmentMap& map) const;
    void getControllerAssignments(std::int32_t dsp, const KxString& group, KxArray<KxString>& out,
                                  bool fullPath) const;
    std::int32_t countControllerAssignments() const;
    void getGlobalControllerAssignments(std::int32_t dsp, const KxString& block,
                                        KxArray<KxString>& out) const;
    void collectFootswitchAssignments(std::int32_t dsp, AssignmentMap& map) const;
    void countFootswitchAssignments(std::int32_t (&counts)[13], std::int32_t& found) const;
    void setAssignmentProperty(const KxString& kind, std::int32_t number, const KxString& property,
                               const KxVariant& value, KxArray<KxString>* changed);
    void removeBlockControllerAssignments(std::int32_t dsp, const KxString& group);
    void removeBlockFootswitchAssignments(std::int32_t dsp, const KxString& group);

    // Snapshots: writes into the current one, removals from all eight, whole groups, defaults.
    void storeSnapshotController(std::int32_t dsp, const KxString& group, const KxString& param,
                                 bool enabled);
    void setSnapshotControllerValue(std::int32_t dsp, const KxString& group, const KxString& param,
                                    const KxVariant& value);
    void setSnapshotControllerEnabled(std::int32_t dsp, const KxString& group, const KxString& param,
                                      bool enabled);
    void setSnapshotCommandValue(const KxString& slot, const KxVariant& value);
    void setSnapshotCommandEnabled(const KxString& slot, bool enabled);
    void setSnapshotBlockEnabled(std::int32_t dsp, const KxString& group, bool enabled);
    void setSnapshotTempo(float tempo);
    void removeSnapshotBlockEntries(std::int32_t dsp, const KxString& group);
    void removeSnapshotCommandEntries(const KxString& group);
    void removeSnapshotGroupControllerEntries(std::int32_t dsp, const KxString& group);
    void removeSnapshotControllerEntries(std::int32_t dsp, const KxString& group, const KxString& param);
    void copyTopLevelGroup(const KxString& source, const KxString& target);
    void swapTopLevelGroups(const KxString& a, const KxString& b);
    void createDefaultSnapshots();

protected:
    std::int32_t m_blockSlots[kDspCount][KxOrvexZoneCount][KxOrvexZonePositions];
    std::uint32_t m_zoneSizes[kDspCount][KxOrvexZoneCount];
    std::uint32_t m_topologies[kDspCount];
    std::int32_t m_assignmentNameCount = 0;
    KxString m_assignmentNames[kAssignmentNameSlots];

private:
    // The blob's encoding reads and fills the work tables.
    friend class KxOrvexBlobCodec;

    // Content upgrade of older preset files, run by fromVariant.
    void convertFootswitchList();
    void convertControllerList();
    void upgradeCommandMinToValue();
    void upgradeCommandCurrentState();
    void copyWorkTables(const KxOrvexPreset& other);
    void resetDspTables(int dsp);
    bool groupModel(std::int32_t dsp, const KxString& group, KxString& model) const;
};

// "@global_params" for the global group (DSP below 0); false for every other group.
bool KxOrvexModelForGroup(std::int32_t dsp, const KxString& group, KxString& model);

#pragma once
// The preset of the floor unit's product family: a versioned preset of format 6 whose groups
// describe the two DSPs' signal flow, the preset-wide settings, snapshots, command slots and
// controller and footswitch assignments.
//
// Groups: "global" (DSP -1, model "@global_params"); per DSP 0 and 1 "inputA", "inputB",
// "outputA", "outputB", "split", "join", "block0" to "block15" and the cabs they name; top-level
// (DSP -1) "snapshot0" to "snapshot7", "controller", "footswitch" and the 24 command slots. Keys
// beginning with "@" are structural.
//
// Beside the groups it keeps work tables (block slots, zone sizes, topologies, assignment names):
// a cache of the group form for the device form, rebuilt by the code that needs it and ignored
// by everything else. No locking: the owner serialises all work on a preset.

#include "edlib/KxEdLibModelDefs.h"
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

    KxOrvexPreset(std::uint32_t device, std::uint32_t deviceVersion);
    KxOrvexPreset(const KxOrvexPreset& other);
    KxOrvexPreset& operator=(const KxOrvexPreset& other);
    ~KxOrvexPreset() override;

    KxOrvexPreset* clone() const override;
    bool isDeviceSupported(std::uint32_t device) const override;
    bool isDeviceVersionSupported(std::uint32_t deviceVersion) const override;
    // The base reading, then the upgrade of older content to the current group layout.
    KxErr fromVariant(const KxVariant& value, bool resetDirty, bool metaOnly) override;
    KxErr exportDevicePreset(const KxOrvexPresetContext* context, KxBuffer& buffer) override;
    KxErr importDevicePreset(const KxOrvexPresetContext* context, const void* data, std::uint32_t length,
                             bool resetDirty) override;
    // Coerces the values of the global and DSP groups through the model definitions. -8312, with
    // nothing changed, when a group names a model the definitions do not hold.
    KxErr validate() override;
    // Takes over a device blob's controller, footswitch and snapshot state (with withCommands also
    // its command slots) and keeps the signal flow, global parameters, cursor and meta. -8604,
    // -8309, -8605, -8607 or -8608 before anything changes.
    virtual KxErr applyDeviceState(const KxOrvexPresetContext* context, const void* data,
                                   std::uint32_t length, bool withCommands);
    // Everything cleared, then the built-in default blob imported; the meta name "New Preset".
    void resetToDefault(const KxOrvexPresetContext* context);
    // The blob's header section: device code, device version and the meta "build_sha".
    KxErr writeHeaderSection(KxVariant& section) const;
    KxErr readHeaderSection(const KxVariant& section);

    // Signal-flow structure.
    // Zone and index inside the zone of a block at "@path" and "@position"; false, with nothing
    // written, for a DSP other than 0 or 1.
    bool zoneForPosition(std::int32_t dsp, std::uint32_t path, std::uint32_t position, std::uint32_t& zone,
                         std::uint32_t& index) const;
    // Every slot -1, zone sizes 0, 0, 8, 0, topologies 0, no assignment names.
    void resetWorkTables();
    // Topology, zone sizes and block slots of one DSP from its groups: the global group's
    // "@topology0"/"@topology1", the "@position" of "split" and "join" (absent reads as 0 unless
    // requirePositions) and the "@path"/"@position" of "block0" to "block15". -8607 for an unknown
    // topology or a DSP other than 0 or 1, -8608 for impossible zone sizes; on failure the DSP's
    // tables are reset.
    KxErr rebuildZoneLayout(std::int32_t dsp, bool requirePositions);
    // Reads of the work tables; outside them 0, 0 and -1.
    std::uint32_t topology(std::int32_t dsp) const;
    std::uint32_t zoneSize(std::int32_t dsp, std::uint32_t zone) const;
    std::int32_t blockSlot(std::int32_t dsp, std::uint32_t zone, std::uint32_t index) const;
    std::int32_t assignmentNameCount() const { return assignmentNameCount_; }
    // The empty text outside the table.
    KxString assignmentName(int index) const;

    // Groups and parameters with the model definitions (none installed: no defaults, type 1, values
    // passed through unchanged).
    // Empties the group (made when absent), sets "@model" unless model is empty and adds every
    // parameter of the model with its default.
    void initGroupWithModel(std::int32_t dsp, const KxString& key, const KxString& model);
    bool getParamDefault(std::int32_t dsp, const KxString& group, const KxString& param,
                         KxVariant& value) const;
    // The parameter's "valueType"; 1 when the model or parameter is unknown.
    std::uint32_t getParamValueType(std::int32_t dsp, const KxString& group, const KxString& param) const;
    // The stored value coerced by its model; false, with value null, when absent, without a model
    // or refused by the coercion.
    bool getValidatedParamValue(std::int32_t dsp, const KxString& group, const KxString& param,
                                KxVariant& value) const;
    // Writes the value coerced by the group's model; nothing when the group has no model or the
    // coercion refuses the value.
    bool setValidatedParamValue(std::int32_t dsp, const KxString& group, const KxString& param,
                                const KxVariant& value, bool create);
    bool isGroupPopulated(std::int32_t dsp, const KxString& group) const;
    // The first input block, DSP 0 before DSP 1 and A before B, whose input source the global
    // parameter applies to; DSP 0 "inputA" when none does.
    void findInputBlock(std::uint16_t globalParamId, std::int32_t& dsp, KxString& group) const;
    // Copies "prefix.key" (the key alone for an empty prefix) between top-level groups when the
    // source holds it, creating the target group.
    void copyTopLevelParam(const KxString& sourceGroup, const KxString& sourcePrefix,
                           const KxString& sourceKey, const KxString& targetGroup,
                           const KxString& targetPrefix, const KxString& targetKey);

    // Content upgrade of older preset files.
    KxErr validateGroup(std::int32_t dsp, const KxString& key, KxEdLibParamGroup& group);
    void convertFootswitchList();
    void convertControllerList();
    void upgradeCommandMinToValue();
    void upgradeCommandCurrentState();

    // Device preset blob: the state sections. Readers take unpacked sections (any value; a wrong
    // type is skipped or refused); writers turn their output into the section's container.
    KxErr readCommandSection(const KxOrvexPresetContext* context, const KxVariant& section);
    KxErr readCommandSlot(const KxOrvexPresetContext* context, std::uint32_t slot, std::uint32_t type,
                          const KxVariant& fields);
    KxErr writeCommandSection(const KxOrvexPresetContext* context, KxVariant& section);
    KxErr writeCommandSlot(const KxOrvexPresetContext* context, std::uint32_t slot, KxVariant& type,
                           KxVariant& fields);
    KxErr writeSnapshotSection(const KxOrvexPresetContext* context, KxVariant& section);
    bool writeSnapshotCommands(const KxString& snapshot, KxVariant& table, std::uint32_t* counters);
    bool writeSnapshotControllers(const KxString& snapshot, KxVariant& table, std::uint32_t* counters);
    bool writeSnapshotBlocks(const KxString& snapshot, KxVariant& table, std::uint32_t* counters);
    KxErr readSnapshotSection(const KxOrvexPresetContext* context, const KxVariant& section);

    // Assignment lists by controller number or by footswitch number - 1; a lookup of an absent
    // number inserts an empty list.
    using AssignmentMap = KxDictionary<std::uint32_t, KxArray<KxString>>;

    // Controller assignments in the "controller" group, under "dsp%d.%s.%s", "global.%s" and
    // "global_device.%s".
    void collectControllerAssignmentsOf(const KxString& prefix, AssignmentMap& map) const;
    void collectControllerAssignments(AssignmentMap& map) const;
    void getControllerAssignments(std::int32_t dsp, const KxString& group, KxArray<KxString>& out,
                                  bool fullPath) const;
    std::int32_t countControllerAssignments() const;
    void getGlobalControllerAssignments(std::int32_t dsp, const KxString& block,
                                        KxArray<KxString>& out) const;

    // Footswitch assignments: blocks in the "footswitch" group under "dsp%d.%s", parameters as
    // controllers 6 to 17, commands in the footswitch's command slot.
    void collectFootswitchAssignments(std::int32_t dsp, AssignmentMap& map) const;
    void countFootswitchAssignments(std::int32_t (&counts)[13], std::int32_t& found) const;
    void setAssignmentProperty(const KxString& kind, std::int32_t number, const KxString& property,
                               const KxVariant& value, KxArray<KxString>* changed);

    // The controller and footswitch sections of the device preset blob. The controller writer
    // hands out the assignment names; -8602 when the preset holds more assignments than the 64
    // the blob carries. Readers skip entries they cannot place.
    KxErr readControllerSection(const KxOrvexPresetContext* context, const KxVariant& section);
    KxErr readControllerEntry(const KxOrvexPresetContext* context, const KxVariant& entry);
    KxErr writeControllerSection(const KxOrvexPresetContext* context, AssignmentMap& map, KxVariant& section);
    KxErr writeControllerList(const KxOrvexPresetContext* context, std::uint32_t controller,
                              const KxArray<KxString>& paths, KxVariant& list);
    KxErr readFootswitchSection(const KxOrvexPresetContext* context, const KxVariant& section);
    KxErr readFootswitchEntry(const KxOrvexPresetContext* context, const KxVariant& entry,
                              std::uint32_t footswitch);
    void readFootswitchProperties(const KxString& group, const KxString& prefix, const KxVariant& entry);
    KxErr writeFootswitchSection(const KxOrvexPresetContext* context, AssignmentMap& footswitches,
                                 AssignmentMap& controllers, KxVariant& section);
    void writeFootswitchList(const KxOrvexPresetContext* context, std::uint32_t footswitch,
                             const KxArray<KxString>& blocks, const KxArray<KxString>& params,
                             KxVariant& list);
    void writeFootswitchEntry(const KxOrvexPresetContext* context, const KxString& group,
                              const KxString& prefix, std::uint32_t kind, KxVariant& entry);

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

    // Group removal with its clean-up: removing or clearing a group drops its controller
    // assignments and their snapshot values; removing it also drops its footswitch assignment and
    // snapshot entries and moves the cursor off it.
    bool removeGroup(std::int32_t dsp, const KxVariant& key, bool clearOnly) override;
    void removeBlockControllerAssignments(std::int32_t dsp, const KxString& group);
    void removeBlockFootswitchAssignments(std::int32_t dsp, const KxString& group);

    // Device block locations and parameter references of the device preset blob: a location
    // record {4: kind, 21: sub-record} names a block, split, join, input or output by its place in
    // the signal flow. Block locations use the block slots, so they hold while those are current.
    bool encodeLocation(const KxString& groupKey, std::int32_t dsp, std::uint32_t& kind,
                        KxVariant& subRecord) const;
    bool decodeLocation(const KxVariant& record, std::int32_t& dsp, KxString& groupKey) const;
    bool encodeParamRef(const KxOrvexPresetContext* context, std::int32_t dsp, const KxString& groupKey,
                        const KxString& paramKey, KxVariant& record, std::uint32_t& cabFlag,
                        std::int32_t& paramIndex, std::uint32_t& kind) const;
    bool decodeParamRef(const KxOrvexPresetContext* context, const KxVariant& record, std::uint32_t cabFlag,
                        std::int32_t paramIndex, std::uint32_t kind, std::int32_t& dsp, KxString& groupKey,
                        KxString& paramKey) const;
    bool encodeGlobalParamRef(const KxOrvexPresetContext* context, std::int32_t dsp,
                              const KxString& locationGroup, const KxString& globalGroup,
                              const KxString& paramKey, KxVariant& record, std::uint16_t& globalId) const;
    bool decodeGlobalParamRef(const KxVariant& record, std::uint16_t globalId, KxString& globalGroup,
                              KxString& paramKey, std::int32_t& dsp, KxString& locationGroup) const;

    // Parameter and extra-property lists of the blob's block, cab, input, output, split and join
    // records: arrays of {28: model slot, 29: number, 2: value}.
    KxErr writeParamList(const KxOrvexPresetContext* context, std::int32_t dsp, const KxString& groupKey,
                         const KxEdLibModelDefs::ModelDef* model, std::int32_t modelIndex,
                         std::int32_t modelSlot, KxVariant& list) const;
    KxErr writeExtraParamList(const KxOrvexPresetContext* context, std::int32_t dsp, const KxString& groupKey,
                              const KxEdLibModelDefs::ModelDef* model, std::int32_t blockType,
                              std::int32_t modelSlot, KxVariant& list) const;
    KxErr readParamList(const KxOrvexPresetContext* context, std::int32_t dsp, const KxString& groupKey,
                        std::int32_t modelIndex, const KxVariant& list);
    KxErr readExtraParamList(const KxOrvexPresetContext* context, std::int32_t dsp, std::int32_t blockType,
                             const KxString& groupKey, const KxVariant& list);

    // The DSP sections of the blob (DSP 0 or 1; any other number is -8606).
    KxErr readDspSection(const KxOrvexPresetContext* context, std::int32_t dsp, const KxVariant& section);
    KxErr writeDspSection(const KxOrvexPresetContext* context, std::int32_t dsp, KxVariant& section);
    KxErr readZone(const KxOrvexPresetContext* context, std::int32_t dsp, std::uint32_t zone,
                   const KxVariant& blocks, std::int32_t& blockCounter);
    KxErr writeZones(const KxOrvexPresetContext* context, std::int32_t dsp, KxVariant& zoneMap);
    KxErr writeZoneBlocks(const KxOrvexPresetContext* context, std::int32_t dsp, std::uint32_t zone,
                          KxVariant& blocks) const;
    KxErr readBlock(const KxOrvexPresetContext* context, std::int32_t dsp, const KxString& groupKey,
                    const KxVariant& record);
    KxErr writeBlock(const KxOrvexPresetContext* context, std::int32_t dsp, std::uint32_t zone,
                     std::uint32_t zoneIndex, const KxString& groupKey, KxVariant& record) const;
    KxErr readInput(const KxOrvexPresetContext* context, std::int32_t dsp, const KxVariant& record);
    KxErr readOutput(const KxOrvexPresetContext* context, std::int32_t dsp, const KxVariant& record);
    KxErr writeInput(const KxOrvexPresetContext* context, std::int32_t dsp, std::uint32_t which,
                     KxVariant& record) const;
    KxErr writeOutput(const KxOrvexPresetContext* context, std::int32_t dsp, std::uint32_t which,
                      KxVariant& record) const;
    KxErr readSplit(const KxOrvexPresetContext* context, std::int32_t dsp, const KxVariant& record);
    KxErr readJoin(const KxOrvexPresetContext* context, std::int32_t dsp, const KxVariant& record);
    KxErr writeSplit(const KxOrvexPresetContext* context, std::int32_t dsp, bool used,
                     KxVariant& record) const;
    KxErr writeJoin(const KxOrvexPresetContext* context, std::int32_t dsp, bool used,
                    KxVariant& record) const;

    // The global parameters and the edit cursor of the blob; always 0.
    KxErr readGlobalSection(const KxOrvexPresetContext* context, const KxVariant& section);
    KxErr writeGlobalSection(const KxOrvexPresetContext* context, KxVariant& section) const;
    KxErr readCursorSection(const KxOrvexPresetContext* context, const KxVariant& section);
    KxErr writeCursorSection(KxVariant& section) const;

protected:
    std::int32_t blockSlots[kDspCount][KxOrvexZoneCount][KxOrvexZonePositions];
    std::uint32_t zoneSizes[kDspCount][KxOrvexZoneCount];
    std::uint32_t topologies[kDspCount];
    std::int32_t assignmentNameCount_ = 0;
    KxString assignmentNames[kAssignmentNameSlots];

private:
    void copyWorkTables(const KxOrvexPreset& other);
    void resetDspTables(int dsp);
    // The model of a group: "@global_params" for the global group, else its "@model".
    bool groupModel(std::int32_t dsp, const KxString& group, KxString& model) const;
};

// "@global_params" for the global group (DSP below 0); false for every other group.
bool KxOrvexModelForGroup(std::int32_t dsp, const KxString& group, KxString& model);

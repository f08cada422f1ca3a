#pragma once
// The device preset blob's encoding of one preset for one device: the frame and every section's
// reader and writer. The preset offers export, import and device-state apply and lends itself
// and the device context to a codec for the length of one of them; the codec keeps no state of
// its own and works on the preset's groups and work tables.
//
// Readers take unpacked sections (any value; a section of the wrong type reads as absent or is
// refused) and pass up the first error of an entry they cannot read, except that a block record
// the DSP reader cannot read is left out and the next block takes its number. Writers turn their
// output into the section's container.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class KxOrvexPresetContext;

class KxOrvexBlobCodec {
public:
    using AssignmentMap = KxOrvexPreset::AssignmentMap;

    KxOrvexBlobCodec(KxOrvexPreset& preset, const KxOrvexPresetContext* context);

    // The whole preset as a blob; after success the work tables describe the exported preset.
    KxErr exportPreset(KxBuffer& buffer);
    // The whole preset replaced by the blob's content, or, on any error, nothing changed.
    KxErr importPreset(const void* data, std::uint32_t length, bool resetDirty);
    // The blob's controller, footswitch and snapshot state (with withCommands also its command
    // slots) taken over, or, on any error, nothing changed.
    KxErr applyState(const void* data, std::uint32_t length, bool withCommands);

    // The header section: device code, device version and the meta "build_sha"; always 0.
    KxErr writeHeaderSection(KxVariant& section);
    KxErr readHeaderSection(const KxVariant& section);

    // The DSP sections (DSP 0 or 1; any other number is -8606).
    KxErr readDspSection(std::int32_t dsp, const KxVariant& section);
    KxErr writeDspSection(std::int32_t dsp, KxVariant& section);
    KxErr readZone(std::int32_t dsp, std::uint32_t zone, const KxVariant& blocks, std::int32_t& blockCounter);
    KxErr writeZones(std::int32_t dsp, KxVariant& zoneMap);
    KxErr writeZoneBlocks(std::int32_t dsp, std::uint32_t zone, KxVariant& blocks);
    KxErr readBlock(std::int32_t dsp, const KxString& groupKey, const KxVariant& record);
    KxErr writeBlock(std::int32_t dsp, std::uint32_t zone, std::uint32_t zoneIndex, const KxString& groupKey,
                     KxVariant& record);
    KxErr readInput(std::int32_t dsp, const KxVariant& record);
    KxErr readOutput(std::int32_t dsp, const KxVariant& record);
    KxErr writeInput(std::int32_t dsp, std::uint32_t which, KxVariant& record);
    KxErr writeOutput(std::int32_t dsp, std::uint32_t which, KxVariant& record);
    KxErr readSplit(std::int32_t dsp, const KxVariant& record);
    KxErr readJoin(std::int32_t dsp, const KxVariant& record);
    KxErr writeSplit(std::int32_t dsp, bool used, KxVariant& record);
    KxErr writeJoin(std::int32_t dsp, bool used, KxVariant& record);

    // Parameter and extra-property lists of the block, cab, input, output, split and join
    // records: arrays of {28: model slot, 29: number, 2: value}.
    KxErr writeParamList(std::int32_t dsp, const KxString& groupKey, const KxEdLibModelDefs::ModelDef* model,
                         std::int32_t modelIndex, std::int32_t modelSlot, KxVariant& list);
    KxErr writeExtraParamList(std::int32_t dsp, const KxString& groupKey,
                              const KxEdLibModelDefs::ModelDef* model, std::int32_t blockType,
                              std::int32_t modelSlot, KxVariant& list);
    KxErr readParamList(std::int32_t dsp, const KxString& groupKey, std::int32_t modelIndex,
                        const KxVariant& list);
    KxErr readExtraParamList(std::int32_t dsp, std::int32_t blockType, const KxString& groupKey,
                             const KxVariant& list);

    // Block locations and parameter references: a location record {4: kind, 21: sub-record}
    // names a block, split, join, input or output by its place in the signal flow. Block
    // locations use the block slots, so they hold while those are current.
    bool encodeLocation(const KxString& groupKey, std::int32_t dsp, std::uint32_t& kind,
                        KxVariant& subRecord);
    bool decodeLocation(const KxVariant& record, std::int32_t& dsp, KxString& groupKey);
    bool encodeParamRef(std::int32_t dsp, const KxString& groupKey, const KxString& paramKey,
                        KxVariant& record, std::uint32_t& cabFlag, std::int32_t& paramIndex,
                        std::uint32_t& kind);
    bool decodeParamRef(const KxVariant& record, std::uint32_t cabFlag, std::int32_t paramIndex,
                        std::uint32_t kind, std::int32_t& dsp, KxString& groupKey, KxString& paramKey);
    bool encodeGlobalParamRef(std::int32_t dsp, const KxString& locationGroup, const KxString& globalGroup,
                              const KxString& paramKey, KxVariant& record, std::uint16_t& globalId);
    bool decodeGlobalParamRef(const KxVariant& record, std::uint16_t globalId, KxString& globalGroup,
                              KxString& paramKey, std::int32_t& dsp, KxString& locationGroup);

    // The commands section: types and fields of the 24 command slots.
    KxErr readCommandSection(const KxVariant& section);
    KxErr readCommandSlot(std::uint32_t slot, std::uint32_t type, const KxVariant& fields);
    KxErr writeCommandSection(KxVariant& section);
    KxErr writeCommandSlot(std::uint32_t slot, KxVariant& type, KxVariant& fields);

    // The controller and footswitch sections. The controller writer hands out the assignment
    // names; -8602 when the preset holds more assignments than the 64 the blob carries.
    KxErr readControllerSection(const KxVariant& section);
    KxErr readControllerEntry(const KxVariant& entry);
    KxErr writeControllerSection(AssignmentMap& map, KxVariant& section);
    KxErr writeControllerList(std::uint32_t controller, const KxArray<KxString>& paths, KxVariant& list);
    KxErr readFootswitchSection(const KxVariant& section);
    KxErr readFootswitchEntry(const KxVariant& entry, std::uint32_t footswitch);
    void readFootswitchProperties(const KxString& group, const KxString& prefix, const KxVariant& entry);
    KxErr writeFootswitchSection(AssignmentMap& footswitches, AssignmentMap& controllers, KxVariant& section);
    void writeFootswitchList(std::uint32_t footswitch, const KxArray<KxString>& blocks,
                             const KxArray<KxString>& params, KxVariant& list);
    void writeFootswitchEntry(const KxString& group, const KxString& prefix, std::uint32_t kind,
                              KxVariant& entry);

    // The global parameters and the edit cursor; always 0.
    KxErr readGlobalSection(const KxVariant& section);
    KxErr writeGlobalSection(KxVariant& section);
    KxErr readCursorSection(const KxVariant& section);
    KxErr writeCursorSection(KxVariant& section);

    // The snapshot section, written last: it names assignments by the controller writer's names.
    KxErr writeSnapshotSection(KxVariant& section);
    bool writeSnapshotCommands(const KxString& snapshot, KxVariant& table, std::uint32_t* counters);
    bool writeSnapshotControllers(const KxString& snapshot, KxVariant& table, std::uint32_t* counters);
    bool writeSnapshotBlocks(const KxString& snapshot, KxVariant& table, std::uint32_t* counters);
    KxErr readSnapshotSection(const KxVariant& section);

private:
    // The split and join records share their form; position is where the group stands.
    KxErr readFlowPoint(std::int32_t dsp, const char* key, std::uint32_t position, const KxVariant& record);
    KxErr writeFlowPoint(std::int32_t dsp, const char* key, bool used, KxVariant& record);
    KxErr writeEndpoint(std::int32_t dsp, std::uint32_t which, bool input, KxVariant& record);

    KxOrvexPreset& m_preset;
    const KxOrvexPresetContext* m_context;
};

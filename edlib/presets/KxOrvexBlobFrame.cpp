// The device preset blob: a msgpack stream of the tag "kx-orvex", a raw of ten little-endian
// section positions and one map of nine sections. Export writes the whole preset, import replaces
// the whole preset from a blob, and applying a device state takes over only the assignment and
// snapshot sections (and, on request, the command slots) while the signal flow stays.

#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/KxEdLibErr.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/KxOrvexTopology.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"

#include <cstring>

namespace {

constexpr char kTag[] = "kx-orvex";
constexpr std::uint8_t kTagHeader = 0xA9;                   // fixed raw of 9 bytes
constexpr std::uint8_t kTableHeader[] = {0xDA, 0x00, 0x28}; // raw16 of 40 bytes
constexpr std::uint8_t kSectionMapHeader = 0x89;            // fixed map of 9 entries
constexpr int kTableEntries = 10;

enum SectionKey : std::uint8_t {
    KeyDsp0 = 0,
    KeyDsp1 = 1,
    KeyCommands = 2,
    KeyFootswitches = 3,
    KeyControllers = 4,
    KeyGlobals = 5,
    KeyCursor = 6,
    KeyHeader = 7,
    KeySnapshots = 10,
};

// Header section entries.
constexpr std::uint32_t kHeaderDeviceCode = 36;
constexpr std::uint32_t kHeaderVersion = 35;
constexpr std::uint32_t kHeaderBuildSha = 37;
constexpr std::uint32_t kLargeFloorUnit = 0x210002;

class FrameWriter {
public:
    explicit FrameWriter(KxBuffer& buffer) : m_buffer(buffer) {}

    bool append(const void* bytes, std::size_t count) {
        m_ok = m_ok && KxBufferMsgPackWrite(&m_buffer, static_cast<const char*>(bytes), count) == 0;
        return m_ok;
    }
    bool appendByte(std::uint8_t byte) { return append(&byte, 1); }

    // Records the section's table entry (when it has one), then its key byte and packed value.
    KxErr section(SectionKey key, const KxVariant& value, unsigned flags, int tableEntry) {
        if (tableEntry >= 0) {
            m_table[tableEntry] = m_buffer.length();
        }
        KxBuffer packed;
        if (!KxVariantToMsgPack(value, &packed, flags)) {
            return KxERR_MSGPACK_SERIALIZE_PRESET;
        }
        appendByte(key);
        append(packed.data(), packed.length());
        return m_ok ? KxERRSUCCESS : KxERR_MSGPACK_SERIALIZE_PRESET;
    }

    std::uint32_t length() const { return m_buffer.length(); }
    void setEntry(int index, std::uint32_t position) { m_table[index] = position; }
    bool ok() const { return m_ok; }

    void writeTable(std::uint32_t at) {
        std::uint8_t* bytes = m_buffer.lockedData();
        for (int i = 0; i < kTableEntries; ++i) {
            for (int b = 0; b < 4; ++b) {
                bytes[at + std::uint32_t(i) * 4 + std::uint32_t(b)] = std::uint8_t(m_table[i] >> (8 * b));
            }
        }
        m_buffer.setReadOnly(false);
    }

private:
    KxBuffer& m_buffer;
    std::uint32_t m_table[kTableEntries] = {};
    bool m_ok = true;
};

// The blob's section map after its tag and offset table. A map that does not decode, or is no map,
// holds no section: refused here, so that neither import nor apply reads its sections as absent.
KxErr unpackFrame(const void* data, std::uint32_t length, KxVariant& sections) {
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    KxVariant tag;
    const std::size_t tagLength = KxVariantFromMsgPack(bytes, length, tag);
    if (tagLength == 0 || tag.type() != KxVariant::TypeBuffer ||
        KxStringFromBinaryVariant(tag) != KxString(kTag)) {
        return KxERR_MSGPACK_BAD_FORMAT;
    }
    KxVariant table;
    const std::size_t tableLength = KxVariantFromMsgPack(bytes + tagLength, length - tagLength, table);
    if (tableLength == 0 || table.type() != KxVariant::TypeBuffer) {
        return KxERR_MSGPACK_BAD_FORMAT;
    }
    const std::size_t used = tagLength + tableLength;
    if (KxVariantFromMsgPack(bytes + used, length - used, sections) == 0 ||
        sections.type() != KxVariant::TypeDictionary) {
        return KxERR_MSGPACK_BAD_TYPE;
    }
    return KxERRSUCCESS;
}

KxErr checkBlob(const KxOrvexPresetContext* context, const void* data, std::uint32_t length,
                std::uint32_t presetDevice) {
    if (data == nullptr || length == 0 || context == nullptr || context->symbols == nullptr) {
        return KxERR_MSGPACK_NO_SYMBOL_TABLE;
    }
    if (presetDevice != context->device && presetDevice != KxEdLibPresetV5::kNoDevice) {
        return KxERR_PRESET_DEVICE;
    }
    return KxERRSUCCESS;
}

// DSP sections that leave a DSP without a topology (a code outside the five), or with split and
// join positions that give no zone layout (a split or join record missing), make a preset that no
// export could write again: such a blob is refused. The positions are read as the export reads
// them.
KxErr checkSignalFlow(const KxOrvexPreset& preset) {
    for (std::int32_t dsp = 0; dsp < KxOrvexPreset::kDspCount; ++dsp) {
        KxVariant name, split, join;
        preset.getParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", name);
        const KxOrvexTopology* topology = KxOrvexTopologyByName(name.stringValue());
        if (topology == nullptr) {
            return KxERR_MSGPACK_BAD_TOPOLOGY;
        }
        preset.getParamValue(dsp, "split", "@position", split);
        preset.getParamValue(dsp, "join", "@position", join);
        std::uint32_t sizes[KxOrvexZoneCount];
        const KxErr result = KxOrvexZoneSizes(topology->code, split.toUInt32(), join.toUInt32(), sizes);
        if (result < 0) {
            return result;
        }
    }
    return KxERRSUCCESS;
}

} // namespace

KxOrvexBlobCodec::KxOrvexBlobCodec(KxOrvexPreset& preset, const KxOrvexPresetContext* context)
    : m_preset(preset), m_context(context) {}

KxErr KxOrvexBlobCodec::writeHeaderSection(KxVariant& section) {
    section.setToDictionary();
    section.valueForKey(KxVariantMakeKey(0, kHeaderDeviceCode)) =
        KxVariant(m_preset.device() == kLargeFloorUnit ? "OXL" : "OXF");
    section.valueForKey(KxVariantMakeKey(1, kHeaderVersion)) = KxVariant(m_preset.deviceVersion());
    const KxVariant sha = m_preset.getMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "build_sha");
    section.valueForKey(KxVariantMakeKey(2, kHeaderBuildSha)) =
        KxVariant(sha.type() == KxVariant::TypeString ? sha.stringValue() : KxString());
    return KxERRSUCCESS;
}

KxErr KxOrvexBlobCodec::readHeaderSection(const KxVariant& section) {
    m_preset.setMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "build_sha",
                          KxVariant(KxStringFromBinaryVariant(section.valueForKey(kHeaderBuildSha))));
    return KxERRSUCCESS;
}

KxErr KxOrvexBlobCodec::exportPreset(KxBuffer& buffer) {
    buffer.clear();
    if (m_context == nullptr || m_context->symbols == nullptr) {
        return KxERR_MSGPACK_NO_SYMBOL_TABLE;
    }
    if (m_context->device != m_preset.device()) {
        return KxERR_PRESET_DEVICE;
    }
    m_preset.resetWorkTables();

    FrameWriter out(buffer);
    out.appendByte(kTagHeader);
    out.append(kTag, sizeof(kTag));
    out.append(kTableHeader, sizeof(kTableHeader));
    const std::uint32_t tableAt = out.length();
    const std::uint8_t zeros[kTableEntries * 4] = {};
    out.append(zeros, sizeof(zeros));
    out.setEntry(0, out.length());
    out.appendByte(kSectionMapHeader);
    if (!out.ok()) {
        return KxERR_MSGPACK_SERIALIZE_PRESET;
    }

    KxVariant header, dsp0, dsp1, footswitches, controllers, commands, globals, cursor, snapshots;
    writeHeaderSection(header);
    KxErr result = out.section(KeyHeader, header, 0, 8);
    if (result < 0 || (result = writeDspSection(0, dsp0)) < 0 ||
        (result = out.section(KeyDsp0, dsp0, 0, 1)) < 0 || (result = writeDspSection(1, dsp1)) < 0 ||
        (result = out.section(KeyDsp1, dsp1, 0, 2)) < 0) {
        return result;
    }

    AssignmentMap footswitchMap, controllerMap;
    m_preset.collectFootswitchAssignments(0, footswitchMap);
    m_preset.collectFootswitchAssignments(1, footswitchMap);
    m_preset.collectControllerAssignments(controllerMap);
    if ((result = writeControllerSection(controllerMap, controllers)) < 0 ||
        (result = writeCommandSection(commands)) < 0 ||
        (result = writeFootswitchSection(footswitchMap, controllerMap, footswitches)) < 0) {
        return result;
    }
    if ((result = out.section(KeyFootswitches, footswitches, 0, 3)) < 0 ||
        (result = out.section(KeyControllers, controllers, 0, 4)) < 0 ||
        (result = out.section(KeyCommands, commands, KxMsgPackFixedWidthValues, 5)) < 0 ||
        (result = writeGlobalSection(globals)) < 0 || (result = out.section(KeyGlobals, globals, 0, 6)) < 0 ||
        (result = writeCursorSection(cursor)) < 0 || (result = out.section(KeyCursor, cursor, 0, 7)) < 0) {
        return result;
    }
    // Last: it names assignments by the indices that the controller section handed out.
    if ((result = writeSnapshotSection(snapshots)) < 0 ||
        (result = out.section(KeySnapshots, snapshots, 0, 9)) < 0) {
        return result;
    }
    out.writeTable(tableAt);
    return result;
}

KxErr KxOrvexBlobCodec::importPreset(const void* data, std::uint32_t length, bool resetDirty) {
    KxErr result = checkBlob(m_context, data, length, m_preset.device());
    if (result < 0) {
        return result;
    }
    KxOrvexPreset read(m_context->device, m_context->deviceVersion);
    KxOrvexBlobCodec codec(read, m_context);
    const KxBuffer scratch(data, length);
    KxVariant sections;
    if ((result = unpackFrame(scratch.data(), scratch.length(), sections)) < 0) {
        return result;
    }
    read.initGroupWithModel(-1, "global", "@global_params");
    if ((result = codec.readHeaderSection(sections.valueForKey(KeyHeader))) < 0 ||
        (result = codec.readDspSection(0, sections.valueForKey(KeyDsp0))) < 0 ||
        (result = codec.readDspSection(1, sections.valueForKey(KeyDsp1))) < 0 ||
        (result = checkSignalFlow(read)) < 0 ||
        (result = codec.readCommandSection(sections.valueForKey(KeyCommands))) < 0 ||
        (result = codec.readControllerSection(sections.valueForKey(KeyControllers))) < 0 ||
        (result = codec.readFootswitchSection(sections.valueForKey(KeyFootswitches))) < 0 ||
        (result = codec.readGlobalSection(sections.valueForKey(KeyGlobals))) < 0 ||
        (result = codec.readCursorSection(sections.valueForKey(KeyCursor))) < 0 ||
        (result = codec.readSnapshotSection(sections.valueForKey(KeySnapshots))) < 0) {
        // Nothing of this preset has changed, its work tables included.
        return result;
    }
    const bool dirty = m_preset.isDirty();
    m_preset = read;
    m_preset.setDirty(resetDirty ? false : dirty);
    return result;
}

KxErr KxOrvexBlobCodec::applyState(const void* data, std::uint32_t length, bool withCommands) {
    KxErr result = checkBlob(m_context, data, length, m_preset.device());
    if (result < 0) {
        return result;
    }
    KxVariant sections;
    if ((result = unpackFrame(data, length, sections)) < 0) {
        return result;
    }
    // Applied to a copy, so that a section the readers refuse leaves this preset as it was.
    KxOrvexPreset applied(m_preset);
    KxOrvexBlobCodec codec(applied, m_context);
    // The readers find blocks through the slots, rebuilt from this preset's own signal flow.
    for (std::int32_t dsp = 0; dsp < KxOrvexPreset::kDspCount; ++dsp) {
        if ((result = applied.rebuildZoneLayout(dsp, true)) < 0) {
            return result;
        }
    }
    applied.removeGroup(-1, "footswitch", false);
    applied.removeGroup(-1, "controller", false);
    if (withCommands) {
        for (unsigned slot = 0; slot < unsigned(KxOrvexCommandSlotCount); ++slot) {
            applied.removeGroup(-1, KxOrvexCommandSlotName(slot), false);
        }
        if ((result = codec.readCommandSection(sections.valueForKey(KeyCommands))) < 0) {
            return result;
        }
    }
    if ((result = codec.readControllerSection(sections.valueForKey(KeyControllers))) < 0 ||
        (result = codec.readFootswitchSection(sections.valueForKey(KeyFootswitches))) < 0) {
        return result;
    }
    for (int i = 0; i < 8; ++i) {
        KxString key;
        key.format("snapshot%d", i);
        applied.removeGroup(-1, key, false);
    }
    if ((result = codec.readSnapshotSection(sections.valueForKey(KeySnapshots))) < 0) {
        return result;
    }
    // Every change sets the dirty flag, as it would have on this preset; the copy started clean.
    const bool dirty = m_preset.isDirty() || applied.isDirty();
    m_preset = applied;
    m_preset.setDirty(dirty);
    return result;
}

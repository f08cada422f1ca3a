/*
 * Manages a preset's life cycle and its work tables, which place each block of a DSP in one of
 * four zones. Device blobs pass through a KxOrvexBlobCodec built for the single call, which works
 * directly on this preset and its tables. rebuildZoneLayout derives the tables from the parameter
 * groups, and zoneForPosition and the readers depend on what it or the codec stored last. Changing
 * a group does not by itself refresh them here, so the layout has to be rebuilt before it is read
 * again.
 */
#include "edlib/presets/KxOrvexPreset.h"

#include "edlib/presets/KxOrvexDefaultBlob.h"
#include "edlib/presets/KxOrvexErr.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"

namespace {

constexpr std::uint32_t kDeviceFloorUnit = 0x210001;
constexpr std::uint32_t kDeviceFloorUnitLarge = 0x210002;

// Guards each index into the per-DSP arrays, which have two rows. It must change together with
// kDspCount.
bool isDsp(std::int32_t dsp) {
    return dsp == 0 || dsp == 1;
}

} // namespace

// The slot, size and topology arrays have no initialisers, so they hold no defined values until
// resetWorkTables runs.
KxOrvexPreset::KxOrvexPreset(std::uint32_t device, std::uint32_t deviceVersion)
    : KxEdLibPresetV5(kFormatVersion) {
    m_device = device;
    m_deviceVersion = deviceVersion;
    resetWorkTables();
    m_dirty = false;
}

// The base copies only its own part. A new work table must be added to copyWorkTables, or copies
// and clones will lack it.
KxOrvexPreset::KxOrvexPreset(const KxOrvexPreset& other) : KxEdLibPresetV5(other) {
    copyWorkTables(other);
}

KxOrvexPreset& KxOrvexPreset::operator=(const KxOrvexPreset& other) {
    if (this != &other) {
        KxEdLibPresetV5::operator=(other);
        copyWorkTables(other);
    }
    return *this;
}

KxOrvexPreset::~KxOrvexPreset() = default;

// The caller owns the returned object.
KxOrvexPreset* KxOrvexPreset::clone() const {
    return new KxOrvexPreset(*this);
}

// The base's slot without a defined use: nothing is done.
KxErr KxOrvexPreset::reservedOperation(std::int32_t, const KxVariant&, std::uint32_t) {
    return KxERR_ORVEX_NOT_IMPLEMENTED;
}

bool KxOrvexPreset::isDeviceSupported(std::uint32_t device) const {
    return device == kDeviceFloorUnit || device == kDeviceFloorUnitLarge;
}

bool KxOrvexPreset::isDeviceVersionSupported(std::uint32_t) const {
    return true;
}

KxErr KxOrvexPreset::exportDevicePreset(const KxOrvexPresetContext* context, KxBuffer& buffer) {
    return KxOrvexBlobCodec(*this, context).exportPreset(buffer);
}

KxErr KxOrvexPreset::importDevicePreset(const KxOrvexPresetContext* context, const void* data,
                                        std::uint32_t length, bool resetDirty) {
    return KxOrvexBlobCodec(*this, context).importPreset(data, length, resetDirty);
}

KxErr KxOrvexPreset::applyDeviceState(const KxOrvexPresetContext* context, const void* data,
                                      std::uint32_t length, bool withCommands) {
    return KxOrvexBlobCodec(*this, context).applyState(data, length, withCommands);
}

// Clearing comes first so that nothing of the old content remains if the import fails. The name is
// set last, so it holds whichever way the import went.
void KxOrvexPreset::resetToDefault(const KxOrvexPresetContext* context) {
    clear(ClearValues | ClearGroups | ClearMeta, true);
    // The built-in blob is valid; should it not import, the cleared preset keeps only its name.
    importDevicePreset(context, KxOrvexDefaultBlob, KxOrvexDefaultBlobLength, true);
    setMetaValue(KxVariant(kFileMetaGroup), "name", "New Preset");
}

// False, with nothing written, for a DSP other than 0 or 1.
bool KxOrvexPreset::zoneForPosition(std::int32_t dsp, std::uint32_t path, std::uint32_t position,
                                    std::uint32_t& zone, std::uint32_t& index) const {
    // The tables exist for two DSPs; a DSP number from a file may name any other.
    if (!isDsp(dsp)) {
        return false;
    }
    // Stands for the cases below that subtract nothing, where the zone begins at position 0.
    index = position;
    if (path == 1) {
        zone = 2;
        return true;
    }
    zone = 1;
    const std::uint32_t z0 = m_zoneSizes[dsp][0];
    const std::uint32_t z01 = z0 + m_zoneSizes[dsp][1];
    switch (m_topologies[dsp]) {
    case 2:
        if (position < z0) {
            zone = 0;
        } else {
            index = position - z0;
        }
        break;
    case 1:
        if (position >= z01) {
            zone = 3;
            index = position - z01;
        } else if (position < z0) {
            zone = 0;
        } else {
            index = position - z0;
        }
        break;
    case 3:
        if (position >= z01) {
            zone = 3;
            index = position - z01;
        }
        break;
    default:
        break;
    }
    return true;
}

// Every slot -1, zone sizes 0, 0, 8, 0, topologies 0, no assignment names.
void KxOrvexPreset::resetWorkTables() {
    for (int dsp = 0; dsp < kDspCount; ++dsp) {
        resetDspTables(dsp);
    }
    m_assignmentNameCount = 0;
    for (KxString& name : m_assignmentNames) {
        name = KxString();
    }
}

// Zone 2 keeps its full length because its positions do not depend on a split. Assignment names
// belong to no DSP and stay untouched.
void KxOrvexPreset::resetDspTables(int dsp) {
    for (auto& zone : m_blockSlots[dsp]) {
        for (std::int32_t& slot : zone) {
            slot = -1;
        }
    }
    for (std::uint32_t& size : m_zoneSizes[dsp]) {
        size = 0;
    }
    m_zoneSizes[dsp][2] = KxOrvexZonePositions;
    m_topologies[dsp] = 0;
}

// Topology, zone sizes and block slots of one DSP from its groups: the global "@topology0" or
// "@topology1", the "@position" of "split" and "join" (absent reads as 0 unless requirePositions)
// and the "@path" and "@position" of the block groups. -8607 for an unknown topology or a DSP
// other than 0 or 1, -8608 for impossible zone sizes; on failure the DSP's tables are reset.
KxErr KxOrvexPreset::rebuildZoneLayout(std::int32_t dsp, bool requirePositions) {
    if (!isDsp(dsp)) {
        return KxERR_MSGPACK_BAD_TOPOLOGY;
    }
    // Done before anything can fail, so that no slot of an earlier layout survives an error or a
    // block that has since moved.
    resetDspTables(dsp);
    KxVariant name;
    getParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", name);
    const KxOrvexTopology* topology = KxOrvexTopologyByName(name.stringValue());
    if (topology == nullptr) {
        return KxERR_MSGPACK_BAD_TOPOLOGY;
    }
    // An absent position that the topology needs is out of every zone's range.
    const std::int64_t absent = requirePositions ? -1 : 0;
    KxVariant split, join;
    const std::int64_t splitAt = getParamValue(dsp, "split", "@position", split) ? split.toInt32() : absent;
    const std::int64_t joinAt = getParamValue(dsp, "join", "@position", join) ? join.toInt32() : absent;
    // Sizes go to a local array first, so a rejected layout leaves the reset tables as they are.
    std::uint32_t sizes[KxOrvexZoneCount];
    const KxErr result = KxOrvexZoneSizes(topology->code, splitAt, joinAt, sizes);
    if (result < 0) {
        return result;
    }
    // Topology and sizes must be stored before the block loop, because zoneForPosition reads them
    // from the members.
    m_topologies[dsp] = topology->code;
    for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
        m_zoneSizes[dsp][zone] = sizes[zone];
    }
    for (int block = 0; block < kBlockGroupCount; ++block) {
        KxString key;
        key.format("block%d", block);
        KxVariant path, position;
        // A block without both values has no place and is passed over; this is not an error.
        if (!getParamValue(dsp, key, "@path", path) || !getParamValue(dsp, key, "@position", position)) {
            continue;
        }
        std::uint32_t zone = 0;
        std::uint32_t index = 0;
        zoneForPosition(dsp, path.toUInt32(), position.toUInt32(), zone, index);
        // A block beyond the table is left out while the rebuild still succeeds. If two blocks
        // claim one place, the higher number wins, as it is written later.
        if (zone < KxOrvexZoneCount && index < KxOrvexZonePositions) {
            m_blockSlots[dsp][zone][index] = block;
        }
    }
    return KxERRSUCCESS;
}

std::uint32_t KxOrvexPreset::topology(std::int32_t dsp) const {
    return isDsp(dsp) ? m_topologies[dsp] : 0;
}

std::uint32_t KxOrvexPreset::zoneSize(std::int32_t dsp, std::uint32_t zone) const {
    return isDsp(dsp) && zone < KxOrvexZoneCount ? m_zoneSizes[dsp][zone] : 0;
}

// -1 means an empty place as well as an argument out of range; other values are the number in
// "block%d".
std::int32_t KxOrvexPreset::blockSlot(std::int32_t dsp, std::uint32_t zone, std::uint32_t index) const {
    if (!isDsp(dsp) || zone >= KxOrvexZoneCount || index >= KxOrvexZonePositions) {
        return -1;
    }
    return m_blockSlots[dsp][zone][index];
}

// The bound is the array's capacity, not m_assignmentNameCount, so an index past the count returns
// whatever text that slot holds.
KxString KxOrvexPreset::assignmentName(int index) const {
    return index >= 0 && index < kAssignmentNameSlots ? m_assignmentNames[index] : KxString();
}

// Copies all slots, used or not, so the copy also matches beyond the name count.
void KxOrvexPreset::copyWorkTables(const KxOrvexPreset& other) {
    for (int dsp = 0; dsp < kDspCount; ++dsp) {
        for (std::uint32_t zone = 0; zone < KxOrvexZoneCount; ++zone) {
            for (std::uint32_t index = 0; index < KxOrvexZonePositions; ++index) {
                m_blockSlots[dsp][zone][index] = other.m_blockSlots[dsp][zone][index];
            }
            m_zoneSizes[dsp][zone] = other.m_zoneSizes[dsp][zone];
        }
        m_topologies[dsp] = other.m_topologies[dsp];
    }
    m_assignmentNameCount = other.m_assignmentNameCount;
    for (int i = 0; i < kAssignmentNameSlots; ++i) {
        m_assignmentNames[i] = other.m_assignmentNames[i];
    }
}

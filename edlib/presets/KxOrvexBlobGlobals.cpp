// The global-parameter and edit-cursor sections of the device preset blob.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSettingTables.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/internal/KxOrvexBlobMaps.h"

namespace {

// Carries the global settings and the edit cursor between the preset's "global" group and maps
// with numeric keys. The settings pass through a row table that pairs each parameter name with its
// map key, and both directions walk the same rows. The cursor travels as a location naming a group
// or, when no such location can be formed, as a DSP, a zone and an index inside that zone. The
// cursor reader turns zones back into path positions with the preset's zone sizes, so these must
// be set up first; importPreset reads both DSP sections before the cursor. All four methods return
// 0 on every path, so unusable input leaves settings as they were instead of failing the import.
constexpr const char* kGlobal = "global";

} // namespace

KxErr KxOrvexBlobCodec::writeGlobalSection(KxVariant& section) {
    section = KxVariant();
    section.setToDictionary();
    const KxEdLibModelDefs* definitions = KxOrvexModelDefinitions();
    for (int row = 0; row < KxOrvexGlobalParamCount(); ++row) {
        const char* name = KxOrvexGlobalParamNameAt(row);
        KxVariant value;
        KxVariant stored;
        // The first lookup just tells whether the preset holds the parameter; the value written is
        // the validated one. A parameter that is not held takes the model's default, and without
        // definitions the row goes out null, which the reader skips.
        if (m_preset.getParamValue(-1, kGlobal, name, stored)) {
            m_preset.getValidatedParamValue(-1, kGlobal, name, value);
        } else if (definitions != nullptr) {
            definitions->getParamDefault("@global_params", name, value);
        }
        kxblob::put(section, row, KxOrvexGlobalParamIdAt(row), value);
    }
    return 0;
}

KxErr KxOrvexBlobCodec::readGlobalSection(const KxVariant& section) {
    // A section that is no map counts as having no settings, and what the preset already holds
    // stays.
    if (!kxblob::isMap(section)) {
        return 0;
    }
    for (int row = 0; row < KxOrvexGlobalParamCount(); ++row) {
        const KxVariant& value = kxblob::get(section, KxOrvexGlobalParamIdAt(row));
        // A null entry must not overwrite the current setting. Other values go through validation
        // before they are stored.
        if (!value.isNull()) {
            m_preset.setValidatedParamValue(-1, kGlobal, KxOrvexGlobalParamNameAt(row), value, true);
        }
    }
    return 0;
}

KxErr KxOrvexBlobCodec::writeCursorSection(KxVariant& section) {
    section = KxVariant();
    section.setToDictionary();
    KxVariant dspValue;
    KxVariant groupValue;
    m_preset.getParamValue(-1, kGlobal, "@cursor_dsp", dspValue);
    m_preset.getParamValue(-1, kGlobal, "@cursor_group", groupValue);
    std::int32_t dsp = dspValue.toInt32();
    std::uint32_t kind = 1;
    KxVariant subRecord;
    // A cursor on a group that can be encoded needs no position, since the reader takes path and
    // position from that group again. The rest of this branch serves a cursor without such a
    // group.
    if (!encodeLocation(groupValue.stringValue(), dsp, kind, subRecord)) {
        KxVariant pathValue;
        KxVariant positionValue;
        m_preset.getParamValue(-1, kGlobal, "@cursor_path", pathValue);
        m_preset.getParamValue(-1, kGlobal, "@cursor_position", positionValue);
        std::int32_t path = pathValue.toInt32();
        std::int32_t position = positionValue.toInt32();
        // Stored numbers are brought into range before the zone lookup: DSP 5, path 3 and position
        // -1 become DSP 0, path 0 and position 0.
        path = path == 1 ? 1 : 0;
        position = position >= 0 && position < std::int32_t(KxOrvexZonePositions) ? position : 0;
        // The zones exist for DSPs 0 and 1 only; another number stands on DSP 0.
        dsp = dsp == 1 ? 1 : 0;
        KxVariant topology;
        m_preset.getParamValue(-1, kGlobal, dsp != 0 ? "@topology1" : "@topology0", topology);
        // On topology "A" the cursor is put on path 0 whatever path was stored.
        if (topology.stringValue() == KxString("A")) {
            path = 0;
        }
        std::uint32_t zone = 0;
        std::uint32_t index = 0;
        m_preset.zoneForPosition(dsp, std::uint32_t(path), std::uint32_t(position), zone, index);
        kxblob::put(subRecord, 0, 23, std::uint32_t(dsp));
        kxblob::put(subRecord, 1, 24, zone);
        kxblob::put(subRecord, 2, 25, index);
        kind = 1;
    }
    kxblob::put(section, 0, 4, kind);
    kxblob::put(section, 1, 21, subRecord);
    return 0;
}

KxErr KxOrvexBlobCodec::readCursorSection(const KxVariant& section) {
    if (!kxblob::isMap(section)) {
        return 0;
    }
    std::int32_t dsp = -1;
    KxString groupKey;
    // The group decides where the cursor stands: its own path and position are copied, so they
    // agree with the signal flow already read. An empty group key falls through to the zone form
    // below.
    if (decodeLocation(section, dsp, groupKey) && !groupKey.isEmpty()) {
        KxVariant path;
        KxVariant position;
        m_preset.getParamValue(dsp, groupKey, "@path", path);
        m_preset.getParamValue(dsp, groupKey, "@position", position);
        m_preset.setParamValue(-1, kGlobal, "@cursor_dsp", dsp, true);
        m_preset.setParamValue(-1, kGlobal, "@cursor_group", groupKey, true);
        m_preset.setParamValue(-1, kGlobal, "@cursor_path", path, true);
        m_preset.setParamValue(-1, kGlobal, "@cursor_position", position, true);
        return 0;
    }
    const KxVariant& subRecord = kxblob::get(section, 21);
    std::uint32_t cursorDsp = 0;
    std::uint32_t zone = 0;
    std::uint32_t index = 0;
    // A position outside the DSPs' zones names no place to stand on: the cursor stays.
    if (!kxblob::number(kxblob::get(subRecord, 23), KxOrvexPreset::kDspCount - 1, cursorDsp) ||
        !kxblob::number(kxblob::get(subRecord, 24), KxOrvexZoneCount - 1, zone) ||
        !kxblob::number(kxblob::get(subRecord, 25), KxOrvexZonePositions - 1, index)) {
        return 0;
    }
    dsp = std::int32_t(cursorDsp);
    std::uint32_t position = index;
    // Zones 0, 1 and 3 lie one after another on path 0, so the sizes of the preceding ones are
    // added. With sizes 2 and 4 for zones 0 and 1, index 1 in zone 3 gives position 7. Zone 2 is
    // path 1 and keeps its index as the position.
    if (zone == 1) {
        position += m_preset.m_zoneSizes[dsp][0];
    } else if (zone == 3) {
        position += m_preset.m_zoneSizes[dsp][0] + m_preset.m_zoneSizes[dsp][1];
    }
    m_preset.setParamValue(-1, kGlobal, "@cursor_dsp", dsp, true);
    // The group is cleared because a name left from an earlier cursor would contradict the new
    // position.
    m_preset.setParamValue(-1, kGlobal, "@cursor_group", "", true);
    m_preset.setParamValue(-1, kGlobal, "@cursor_path", std::uint32_t(zone == 2 ? 1 : 0), true);
    m_preset.setParamValue(-1, kGlobal, "@cursor_position", position, true);
    return 0;
}

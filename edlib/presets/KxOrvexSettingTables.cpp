/*
 * Translates between names and ids for three constant tables, and gives the type and default of a
 * device setting. Each lookup scans its table from the first row and returns null, 85, -1 or false
 * on a miss, depending on the function. The tables are separate number spaces, so an id is
 * meaningful only to the functions of its own table.
 */
#include "edlib/presets/KxOrvexSettingTables.h"

#include <cstring>

namespace {

// KxOrvexDeviceSettingType returns these numbers as plain ints, so changing them changes what its
// callers receive.
enum SettingType { Int32 = 0, Float = 1, Bool = 2 };

struct DeviceSetting {
    const char* name;
    std::uint16_t id;
    SettingType type;
    // Held as float for all three types and converted by type in KxOrvexDeviceSettingDefault.
    float value;
};

// Several names also occur in kGlobalParams under another id: "@tempo" is 15 here and 16 there.
// The range loops visit the last row like any other, so asking for id 85 finds its null name, the
// same answer as a miss.
constexpr DeviceSetting kDeviceSettings[] = {
    {"PresetNumbering", 27, Bool, 0.0f},        {"@tempo", 15, Float, 120.0f},
    {"GlobalTempo", 14, Int32, 0.0f},           {"GlobalPellane", 33, Bool, 0.0f},
    {"@pellane_model", 34, Int32, 0.0f},        {"@pellane_volumeknob", 35, Float, 10.0f},
    {"@pellane_toneknob", 36, Float, -0.1f},    {"@pellane_lockctrls", 37, Int32, 0.0f},
    {"@pellane_customtuning", 38, Bool, 0.0f},  {"@pellane_str1tuning", 39, Int32, 0.0f},
    {"@pellane_str2tuning", 40, Int32, 0.0f},   {"@pellane_str3tuning", 41, Int32, 0.0f},
    {"@pellane_str4tuning", 42, Int32, 0.0f},   {"@pellane_str5tuning", 43, Int32, 0.0f},
    {"@pellane_str6tuning", 44, Int32, 0.0f},   {"SnapshotMode", 73, Int32, 0.0f},
    {nullptr, KxOrvexNoSettingId, Int32, 0.0f},
};

struct NamedId {
    const char* name;
    std::uint16_t id;
};

// The row order is visible to callers through the index functions: index 0 gives id 16 and index
// 13 gives id 30. There is no closing null row, so the array size is the true count.
constexpr NamedId kGlobalParams[] = {
    {"@tempo", 16},
    {"@pellane_model", 45},
    {"@pellane_volumeknob", 46},
    {"@pellane_toneknob", 47},
    {"@pellane_lockctrls", 48},
    {"@pellane_customtuning", 49},
    {"@pellane_str1tuning", 50},
    {"@pellane_str2tuning", 51},
    {"@pellane_str3tuning", 52},
    {"@pellane_str4tuning", 53},
    {"@pellane_str5tuning", 54},
    {"@pellane_str6tuning", 55},
    {"@pellane_magmode", 56},
    {"@guitarinputZ", 30},
};
constexpr int kGlobalParamCount = sizeof(kGlobalParams) / sizeof(kGlobalParams[0]);

// Id 0 is a real parameter here. The last row has a null name and the id 0xFFFF.
constexpr NamedId kGlobalEqParams[] = {
    {"EQLowFreq", 0},  {"EQLowQ", 1},     {"EQLowGain", 2}, {"EQMidFreq", 3},  {"EQMidQ", 4},
    {"EQMidGain", 5},  {"EQHighFreq", 6}, {"EQHighQ", 7},   {"EQHighGain", 8}, {"EQLowCut", 9},
    {"EQHighCut", 10}, {"EQLevel", 11},   {"EQApply", 12},  {"EQBypass", 13},  {nullptr, 0xFFFF},
};

// strcmp must not receive null. Since null equals nothing, not even null, a null name cannot match
// the closing row of a table.
bool sameName(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

const DeviceSetting* findSetting(const char* name) {
    for (const DeviceSetting& row : kDeviceSettings) {
        if (sameName(row.name, name)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

const char* KxOrvexDeviceSettingName(std::uint16_t id) {
    for (const DeviceSetting& row : kDeviceSettings) {
        if (row.id == id) {
            return row.name;
        }
    }
    return nullptr;
}

std::uint16_t KxOrvexDeviceSettingId(const char* name) {
    const DeviceSetting* row = findSetting(name);
    return row != nullptr ? row->id : KxOrvexNoSettingId;
}

int KxOrvexDeviceSettingType(const char* name) {
    const DeviceSetting* row = findSetting(name);
    return row != nullptr ? row->type : -1;
}

bool KxOrvexDeviceSettingDefault(const char* name, KxVariant& value) {
    const DeviceSetting* row = findSetting(name);
    if (row == nullptr) {
        // The output is written on a miss too, so no earlier value of the caller's remains in it.
        value = KxVariant();
        return false;
    }
    // The variant's type follows the row: "@pellane_toneknob" gives the float -0.1,
    // "@pellane_customtuning" the bool false and "GlobalTempo" the int32 0.
    switch (row->type) {
    case Float:
        value = KxVariant(row->value);
        break;
    case Bool:
        value = KxVariant(row->value != 0.0f);
        break;
    default:
        // The cast drops any fraction, so int32 defaults belong in the table as whole numbers.
        value = KxVariant(static_cast<std::int32_t>(row->value));
        break;
    }
    return true;
}

const char* KxOrvexGlobalParamName(std::uint16_t id) {
    for (const NamedId& row : kGlobalParams) {
        if (row.id == id) {
            return row.name;
        }
    }
    return nullptr;
}

std::uint16_t KxOrvexGlobalParamId(const char* name) {
    for (const NamedId& row : kGlobalParams) {
        if (sameName(row.name, name)) {
            return row.id;
        }
    }
    return KxOrvexNoSettingId;
}

int KxOrvexGlobalParamCount() {
    return kGlobalParamCount;
}

std::uint16_t KxOrvexGlobalParamIdAt(int index) {
    // Both ends are checked because the index is signed: -1 and 14 give 85.
    return index >= 0 && index < kGlobalParamCount ? kGlobalParams[index].id : KxOrvexNoSettingId;
}

const char* KxOrvexGlobalParamNameAt(int index) {
    return index >= 0 && index < kGlobalParamCount ? kGlobalParams[index].name : nullptr;
}

const char* KxOrvexGlobalEqParamName(int id) {
    for (const NamedId& row : kGlobalEqParams) {
        // An id of -1 becomes 0xFFFF in this cast and meets the closing row, whose name is null.
        // The miss value of KxOrvexGlobalEqParamId therefore leads back to null.
        if (row.id == static_cast<std::uint16_t>(id)) {
            return row.name;
        }
    }
    return nullptr;
}

int KxOrvexGlobalEqParamId(const char* name) {
    for (const NamedId& row : kGlobalEqParams) {
        if (sameName(row.name, name)) {
            return row.id;
        }
    }
    return -1;
}

// Id 30 is "@guitarinputZ", and 45 to 55 run from "@pellane_model" to "@pellane_str6tuning". Id 50
// with source 4 is true, while id 30 with source 4 is false. The remaining ids, among them 16 and
// 56, apply to no source. The ranges repeat ids of kGlobalParams and must be kept in step with it.
bool KxOrvexGlobalParamAppliesToInput(std::uint16_t id, std::uint32_t source) {
    if (id == 30) {
        return source == 1 || source == 2;
    }
    if (id >= 45 && id <= 55) {
        return source == 1 || source == 4 || source == 5;
    }
    return false;
}

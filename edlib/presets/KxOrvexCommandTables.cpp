/*
 * Holds the fixed tables that tie command slots and command types to their names and fields, with
 * lookups that keep no state. Slot numbers fall into ranges, and the range decides which types are
 * accepted: 0 to 5 take instant types, 6 to 18 switch types, and 19 to 23 types 3 and 9. The range
 * limits are written out in the checks, so they must be kept in step with the order of the slot
 * names.
 */
#include "edlib/presets/KxOrvexCommandTables.h"

#include <cstring>

namespace {

// A name's position is its slot number in the blob, so reordering entries would change what stored
// presets mean.
const char* const kSlotNames[KxOrvexCommandSlotCount] = {
    "commandInst1",     "commandInst2",     "commandInst3",      "commandInst4",       "commandInst5",
    "commandInst6",     "commandFS1",       "commandFS2",        "commandFS3",         "commandFS4",
    "commandFS5",       "commandFS6",       "commandFS7",        "commandFS8",         "commandFS9",
    "commandFS10",      "commandFS11",      "commandFS12",       "commandExpSwitch",   "commandExpPedal1",
    "commandExpPedal2", "commandExpPedal3", "commandPellaneVol", "commandPellaneTone",
};

const char* const kType1[] = {"@channel", "@cc", "@initial", "@toggle", "@current"};
const char* const kType2[] = {"@channel", "@cc", "@value"};
const char* const kType3[] = {"@channel", "@cc", "@min", "@max"};
const char* const kType4[] = {"@channel", "@bank0", "@bank32", "@program", "@current"};
const char* const kType5[] = {"@channel", "@note", "@velocity", "@noteoff", "@pending"};
const char* const kType6[] = {"@message"};
const char* const kType7[] = {"@select"};
const char* const kType8[] = {"@value"};
const char* const kType9[] = {"@min", "@max"};
const char* const kType10[] = {"@initial", "@toggle", "@current"};

struct CommandType {
    const char* const* fields;
    int count;
    int snapshotField;
};

// Takes the field count from the array itself, so adding a field cannot leave a stale count
// behind.
template <int N> constexpr CommandType type(const char* const (&fields)[N], int snapshotField) {
    return {fields, N, snapshotField};
}

// Row n - 1 describes type n. The second number indexes that type's fields: type 4 has 3, which is
// "@program", and type 5 has 1, which is "@note".
const CommandType kTypes[] = {
    type(kType1, -1), type(kType2, 2),  type(kType3, -1), type(kType4, 3),  type(kType5, 1),
    type(kType6, 0),  type(kType7, -1), type(kType8, 0),  type(kType9, -1), type(kType10, -1),
};

bool instantType(int type) {
    return type == 2 || type == 4 || type == 6 || type == 7 || type == 8;
}

// Accepts every type from 1 to 10 except 3 and 9, the two with "@min" and "@max".
bool switchType(int type) {
    return type == 1 || type == 2 || (type >= 4 && type <= 8) || type == 10;
}

} // namespace

int KxOrvexCommandSlotIndex(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < KxOrvexCommandSlotCount; ++i) {
        if (std::strcmp(kSlotNames[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

const char* KxOrvexCommandSlotName(unsigned index) {
    // The index is unsigned, so a negative number passed in becomes a huge one and yields null.
    return index < unsigned(KxOrvexCommandSlotCount) ? kSlotNames[index] : nullptr;
}

void KxOrvexCommandTypeFields(int type, const char* const*& fields, int& count, int& snapshotField) {
    if (type < 1 || type > 10) {
        fields = nullptr;
        count = 0;
        snapshotField = -1;
        return;
    }
    const CommandType& row = kTypes[type - 1];
    fields = row.fields;
    count = row.count;
    snapshotField = row.snapshotField;
}

bool KxOrvexIsValidCommandType(int type, int slot) {
    if (slot < 0) {
        return false;
    }
    if (slot <= 5) {
        return instantType(type);
    }
    if (slot <= 18) {
        return switchType(type);
    }
    if (slot <= 23) {
        return type == 3 || type == 9;
    }
    return false;
}

// Takes slot before type, the reverse of KxOrvexIsValidCommandType. Slots 0 to 17 give the same
// answer in both, but slot 18 differs: type 2 is valid there, yet not a snapshot command.
bool KxOrvexIsSnapshotCommand(int slot, int type) {
    if (slot < 0) {
        return false;
    }
    if (slot <= 5) {
        return instantType(type);
    }
    if (slot <= 17) {
        return switchType(type);
    }
    return false;
}

#pragma once
// The 24 command slots of a preset, the ten command types with their fields, and which types a
// slot accepts and snapshots keep. The slot index is the slot's number in the device blob; the
// slot name is the key of its group in the preset.

constexpr int KxOrvexCommandSlotCount = 24;

// 0 to 23 for a slot name (exact comparison), -1 otherwise.
int KxOrvexCommandSlotIndex(const char* name);
// Null above 23.
const char* KxOrvexCommandSlotName(unsigned index);

// The type's field names in blob order, their count and the index of the field that snapshots
// keep (-1 for none); a type outside 1 to 10 has a null table, no fields and -1.
void KxOrvexCommandTypeFields(int type, const char* const*& fields, int& count, int& snapshotField);

bool KxOrvexIsValidCommandType(int type, int slot);
bool KxOrvexIsSnapshotCommand(int slot, int type);

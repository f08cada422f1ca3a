#pragma once
// The driver dashboard at the start of the shared block: a transfer-timing log that only the
// kernel writes. Each entry holds a performance-counter time and a value, little-endian.

#include "platform/kernel/NtTypes.h"

#pragma pack(push, 1)
struct KxDashboardEntry {
    LONGLONG time;
    ULONG value;
};

struct KxDriverDashboard {
    static constexpr ULONG kEntries = 1024;
    ULONG count; // stamped transfers
    ULONG index; // the current entry, 0..1023
    KxDashboardEntry entries[kEntries];
};
#pragma pack(pop)

static_assert(sizeof(KxDashboardEntry) == 12, "dashboard entry layout");
static_assert(sizeof(KxDriverDashboard) == 0x3008, "dashboard layout");

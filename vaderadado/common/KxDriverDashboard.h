#pragma once
// The driver dashboard at the start of the shared block (0x3008 bytes, little-endian): a
// transfer-timing log that only the kernel writes and the ASIO driver reads through
// IM_GET_DRIVER_DASHBOARD. Each entry holds a performance-counter time and a frame count.

#include <cstdint>

#pragma pack(push, 1)
struct KxDashboardEntry {
    std::int64_t time;
    std::uint32_t value;
};

struct KxDriverDashboard {
    static constexpr std::uint32_t kEntries = 1024;
    static constexpr std::uint32_t kSize = 0x3008;
    std::uint32_t count; // stamped transfers
    std::uint32_t index; // the current entry, 0..1023
    KxDashboardEntry entries[kEntries];
};
#pragma pack(pop)

static_assert(sizeof(KxDashboardEntry) == 12, "dashboard entry layout");
static_assert(sizeof(KxDriverDashboard) == KxDriverDashboard::kSize, "dashboard layout");

#pragma once
// The per-device block the driver maps into every process that opens the device: the dashboard,
// then the ASIO area, whose header the ASIO driver writes. Kernel and user views share it byte
// for byte.

#include "drivers/usb/KxDriverDashboard.h"

struct KxSharedBlock {
    static constexpr ULONG kSize = 0x1B03008;
    static constexpr ULONG kAsioAreaOffset = 0x3008;
    static constexpr ULONG kAsioAreaSize = 0x1B00000;

    KxDriverDashboard dashboard;
    UCHAR asioArea[kAsioAreaSize];
};

static_assert(sizeof(KxSharedBlock) == KxSharedBlock::kSize, "shared block layout");
static_assert(offsetof(KxSharedBlock, asioArea) == KxSharedBlock::kAsioAreaOffset, "ASIO area offset");

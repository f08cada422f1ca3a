#pragma once
// The per-device block the driver maps into every process that opens the device: the dashboard,
// then the ASIO area, whose header the ASIO driver writes. Kernel and user views share it byte
// for byte.

#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/KxDriverDashboard.h"

#include <cstddef>

struct KxSharedBlock {
    static constexpr std::uint32_t kAsioAreaOffset = KxDriverDashboard::kSize;
    static constexpr std::uint32_t kAsioAreaSize = AsioSharedBufferHeader::kAreaSize;
    static constexpr std::uint32_t kSize = kAsioAreaOffset + kAsioAreaSize;

    KxDriverDashboard dashboard;
    std::uint8_t asioArea[kAsioAreaSize];
};

static_assert(sizeof(KxSharedBlock) == 0x1B03008, "shared block layout");
static_assert(offsetof(KxSharedBlock, asioArea) == KxSharedBlock::kAsioAreaOffset, "ASIO area offset");

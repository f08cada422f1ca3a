#pragma once
// The block the driver shares by kernel address with the AVStream filter driver; its halves and
// their ring headers belong to the audio clients.

#include "platform/kernel/NtTypes.h"

struct KxAvstreamBlock {
    static constexpr ULONG kSize = 0x1600000;
    UCHAR bytes[kSize];
};

static_assert(sizeof(KxAvstreamBlock) == KxAvstreamBlock::kSize, "AVStream block layout");

#pragma once
// The block the USB driver shares by kernel address with the AVStream filter driver: the capture
// ring header at offset 0, the render ring header at the middle.

#include <cstdint>

struct KxAvstreamBlock {
    static constexpr std::uint32_t kSize = 0x1600000;
    static constexpr std::uint32_t kCaptureOffset = 0;
    static constexpr std::uint32_t kRenderOffset = kSize / 2;
    std::uint8_t bytes[kSize];
};

static_assert(sizeof(KxAvstreamBlock) == KxAvstreamBlock::kSize, "AVStream block layout");

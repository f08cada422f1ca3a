#pragma once
// One entry of an endpoint's recorder: a packet or transfer at a (micro)frame, with its length
// and bytes (when bytes are kept), or a run of (micro)frames of a running isochronous pipe
// without a packet.

#include <cstdint>
#include <vector>

struct SimUsbRecord {
    std::uint64_t frame = 0; // (micro)frame of the bus: 125 µs at high speed, 1 ms at full speed
    std::uint32_t length = 0;
    std::uint32_t gap = 0; // (micro)frames without a packet from `frame` on; 0 for a packet
    std::vector<std::uint8_t> bytes;
};

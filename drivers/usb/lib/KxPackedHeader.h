#pragma once
// The 8-byte little-endian header of a packed message, decoded: u32 {length bits 0-15, flags
// bits 26-27, kind bits 28-31}, u16 tag, u16 routing id. A message occupies 8 + length bytes
// rounded up to a multiple of 4 in its buffer.

#include "platform/kernel/NtTypes.h"

struct KxPackedHeader {
    UCHAR kind;
    UCHAR flags;
    USHORT length;
    USHORT tag;
    USHORT routingId;

    static constexpr ULONG kSize = 8;

    static KxPackedHeader Decode(const UCHAR* bytes) {
        const ULONG word =
            ULONG(bytes[0]) | ULONG(bytes[1]) << 8 | ULONG(bytes[2]) << 16 | ULONG(bytes[3]) << 24;
        KxPackedHeader header;
        header.length = USHORT(word & 0xFFFF);
        header.flags = UCHAR(word >> 26 & 0x3);
        header.kind = UCHAR(word >> 28);
        header.tag = USHORT(bytes[4] | bytes[5] << 8);
        header.routingId = USHORT(bytes[6] | bytes[7] << 8);
        return header;
    }
    // The room the message takes in its buffer.
    static ULONG Footprint(ULONG length) { return (kSize + length + 3) & ~3u; }
};

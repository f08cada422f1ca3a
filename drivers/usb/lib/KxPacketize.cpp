/*
 * Splits a message into one first packet and its continuations, each with its own header, and
 * computes the bytes they take.
 */
#include "drivers/usb/lib/KxPacketize.h"

#include <cstring>

namespace {

void packet(UCHAR* destination, UCHAR type, const UCHAR* payload, ULONG length) {
    destination[0] = UCHAR(length);
    destination[2] = type;
    if (length > 0) {
        std::memcpy(destination + 4, payload, length);
    }
}

ULONG smaller(ULONG a, ULONG b) {
    return a < b ? a : b;
}

} // namespace

void KxPacketize(UCHAR* destination, const UCHAR* message, ULONG length) {
    ULONG sent = smaller(length, KX_PACKET_PAYLOAD);
    packet(destination, 1, message, sent);
    if (length <= KX_PACKET_PAYLOAD) {
        return;
    }
    const ULONG continuations = length / KX_PACKET_PAYLOAD;
    for (ULONG i = 1; i <= continuations; ++i) {
        const ULONG piece = smaller(KX_PACKET_PAYLOAD, length - sent);
        packet(destination + i * KX_PACKET_STRIDE, 4, message + sent, piece);
        sent += piece;
    }
}

ULONG KxPacketizedSize(ULONG length) {
    // Only the last packet may be short, so nothing lies unused between packets: 600 bytes give
    // 600 + 4 * 2 + 4 = 612, the third packet starting at 512 with 96 payload bytes.
    return length + 4 * (length / KX_PACKET_PAYLOAD) + 4;
}

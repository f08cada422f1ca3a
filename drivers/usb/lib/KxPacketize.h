#pragma once
// Cuts a message into packets at a 256-byte stride: a 4-byte header {u8 payload length, u8 left
// as found, u8 type (1 first, 4 continuation), u8 left as found} and at most 252 payload bytes.
// After the first packet come floor(length / 252) continuations, so a multiple of 252 ends with
// an empty one.

#include "platform/kernel/NtTypes.h"

constexpr ULONG KX_PACKET_STRIDE = 256;
constexpr ULONG KX_PACKET_PAYLOAD = 252;

// The destination holds KxPacketizedSize(length) bytes.
void KxPacketize(UCHAR* destination, const UCHAR* message, ULONG length);
ULONG KxPacketizedSize(ULONG length);

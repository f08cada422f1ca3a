#pragma once
// The sample format of the device, the audio clients and the converters: eight 32-bit fields.
// The converters read only the rate and the bits.

#include "platform/kernel/NtTypes.h"

struct KxAudioFormat {
    float sampleRate; // Hz
    ULONG field2;
    ULONG bitsPerSample; // 16 and 24: signed little-endian integers; 32: single-precision floats
    ULONG field4;
    ULONG bytesPerSample;
    ULONG field6;
    ULONG field7;
    ULONG field8;
};

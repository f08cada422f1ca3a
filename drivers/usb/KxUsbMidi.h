#pragma once
// USB-MIDI 1.0 event helpers of the MIDI paths: the MIDI bytes an event of a code index number
// carries, the code index number of a status byte, a channel message's channel, and the code
// index number's trace name.

#include "platform/kernel/NtTypes.h"

// 0 for a code index outside 0..15.
ULONG KxUsbMidiByteCount(UCHAR codeIndex);
UCHAR KxUsbMidiCodeIndex(UCHAR status);
UCHAR KxMidiChannel(UCHAR status);
const char* KxUsbMidiCodeIndexName(UCHAR codeIndex);

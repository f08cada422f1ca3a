#pragma once
// Told of what a MIDI input receives, on the MIDI system's thread.

#include "foundation/KxErr.h"

#include <cstdint>

class KxMIDIInPortMME;

class IKxMidiInputCallback {
public:
    virtual ~IKxMidiInputCallback() = default;
    virtual KxErr midiLongDataReceived(KxMIDIInPortMME* port, const std::uint8_t* bytes,
                                       std::int32_t length) = 0;
    // Four bytes: status, two data bytes and 0.
    virtual KxErr midiShortMessageReceived(KxMIDIInPortMME* port, const std::uint8_t* bytes) = 0;
};

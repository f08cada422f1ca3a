#pragma once
// The length of a short MIDI message from its status byte: 0 for a data byte and for the system
// messages that are no short messages (F0, F4-F7, F9, FD).

#include <cstdint>

int KxMidiMessageLength(std::uint8_t status);

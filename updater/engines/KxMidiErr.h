/*
 * Gives callers of the winmm ports negative values to test with < 0, telling apart causes such as
 * a busy device, a failed close and a system-exclusive message still in flight.
 */
#pragma once
// The result codes of the system MIDI ports.

#include "foundation/KxErr.h"

constexpr KxErr KxERR_MIDI_SYSEX_IN_FLIGHT = -9400;
constexpr KxErr KxERR_MIDI_ERROR = -9402;
constexpr KxErr KxERR_MIDI_NO_DEVICE = -9403;
constexpr KxErr KxERR_MIDI_NO_PORTS = -9404;
constexpr KxErr KxERR_MIDI_CLOSE_FAILED = -9405;
constexpr KxErr KxERR_MIDI_BUSY = -9406;
constexpr KxErr KxERR_MIDI_INVALID_ARGUMENT = -9408;
constexpr KxErr KxERR_MIDI_NO_MEMORY = -9409;
constexpr KxErr KxERR_MIDI_NOT_OPEN = -9410;
constexpr KxErr KxERR_MIDI_SYSEX_OVERFLOW = -9411;
constexpr KxErr KxERR_MIDI_PORT_NOT_OPEN = -9413;

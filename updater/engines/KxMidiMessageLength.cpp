/*
 * Looks up the total length of a message, status byte included, in one switch for channel and
 * system messages.
 */
#include "updater/engines/KxMidiMessageLength.h"

int KxMidiMessageLength(std::uint8_t status) {
    if ((status & 0x80) == 0) {
        return 0;
    }
    // The channel nibble is dropped, so 0x93 counts as 0x90 and gives 3.
    const std::uint8_t s = status < 0xF0 ? static_cast<std::uint8_t>(status & 0xF0) : status;
    switch (s) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
    case 0xF2:
        return 3;
    case 0xC0:
    case 0xD0:
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return 1;
    default:
        return 0;
    }
}

/*
 * Converts a MIDI status byte to a USB-MIDI code index number, and that number to a byte count or
 * trace name, by stateless lookup. The results chain: status 0x93 gives code index 9, which gives
 * 3 bytes.
 */
#include "drivers/usb/KxUsbMidi.h"

ULONG KxUsbMidiByteCount(UCHAR codeIndex) {
    switch (codeIndex) {
    case 2:
    case 6:
    case 12:
    case 13:
        return 2;
    case 5:
    case 15:
        return 1;
    case 3:
    case 4:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
        return 3;
    // Code indexes 0 and 1 also end here, so a count of 0 does not by itself mean an index out of
    // range.
    default:
        return 0;
    }
}

UCHAR KxUsbMidiCodeIndex(UCHAR status) {
    // A data byte answers 0, which KxUsbMidiByteCount turns into no bytes.
    if (status < 0x80) {
        return 0;
    }
    // A channel message's code index is its high nibble: 0xC5 gives 12, a two-byte message.
    if (status < 0xF0) {
        return static_cast<UCHAR>(status >> 4);
    }
    switch (status) {
    case 0xF2:
        return 3;
    case 0xF1:
    case 0xF3:
        return 2;
    // 0xF0 and 0xF7 come here along with the real-time bytes, so code indexes 4 to 7 are never
    // answered.
    default:
        return 15;
    }
}

UCHAR KxMidiChannel(UCHAR status) {
    // 0 is also the answer for a status without a channel: 0x90 and 0xF8 both give 0, 0x93 gives
    // 3.
    return status >= 0x80 && status < 0xF0 ? static_cast<UCHAR>(status & 0x0F) : 0;
}

const char* KxUsbMidiCodeIndexName(UCHAR codeIndex) {
    static const char* const names[] = {"Miscellaneous function codes (future)",
                                        "Cable events (future)",
                                        "2 byte System Common message",
                                        "3 byte System Common message",
                                        "SysEx start/continue",
                                        "1 byte System Common message/SysEx ends with following 1 byte",
                                        "SysEx ends with following 2 bytes",
                                        "SysEx ends with following 3 bytes",
                                        "Note off",
                                        "Note on",
                                        "Poly keypress",
                                        "Control change",
                                        "Program change",
                                        "Channel pressure",
                                        "PitchBend change",
                                        "Single Byte"};
    return codeIndex < 16 ? names[codeIndex] : "unknown";
}

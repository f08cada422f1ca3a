// The USB-MIDI event helpers over every code index number and every status byte class.

#include "drivers/usb/KxUsbMidi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The table is indexed by code index, so counts[9] = 3 is the length of a note-on. 16 is the first
// value beyond the four-bit range and must give the fallbacks, 0 bytes and "unknown".
TEST(KxUsbMidi, ByteCountsFollowTheCodeIndexNumbers) {
    const ULONG counts[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    for (UCHAR codeIndex = 0; codeIndex < 16; ++codeIndex) {
        EXPECT_EQ(counts[codeIndex], KxUsbMidiByteCount(codeIndex)) << int(codeIndex);
    }
    EXPECT_EQ(0u, KxUsbMidiByteCount(16));
    EXPECT_STREQ("Note on", KxUsbMidiCodeIndexName(9));
    EXPECT_STREQ("Single Byte", KxUsbMidiCodeIndexName(15));
    EXPECT_STREQ("unknown", KxUsbMidiCodeIndexName(16));
}

// Below 0xF0 the high nibble gives the code index and the low nibble the channel: 0x93 gives 9 and
// 3. From 0xF0 up the low nibble selects the message, so the channel must be 0.
TEST(KxUsbMidi, StatusBytesGiveTheirCodeIndexAndChannel) {
    const struct {
        UCHAR status;
        UCHAR codeIndex;
        UCHAR channel;
    } rows[] = {
        {0x00, 0, 0},  {0x7F, 0, 0},  {0x80, 8, 0},   {0x93, 9, 3},  {0xAF, 10, 15}, {0xB1, 11, 1},
        {0xC0, 12, 0}, {0xD5, 13, 5}, {0xEF, 14, 15}, {0xF0, 15, 0}, {0xF1, 2, 0},   {0xF2, 3, 0},
        {0xF3, 2, 0},  {0xF6, 15, 0}, {0xF7, 15, 0},  {0xF8, 15, 0}, {0xFF, 15, 0},
    };
    for (const auto& row : rows) {
        // The cast makes a failure print the status as a hex number instead of a character.
        EXPECT_EQ(row.codeIndex, KxUsbMidiCodeIndex(row.status)) << std::hex << int(row.status);
        EXPECT_EQ(row.channel, KxMidiChannel(row.status)) << std::hex << int(row.status);
    }
}

} // namespace

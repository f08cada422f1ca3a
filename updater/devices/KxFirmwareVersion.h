#pragma once
// The firmware-version helpers of the updater's devices: a version text packed into the 32-bit
// word the devices report, a four-dot text made into its display form, and the wireless
// products' four version bytes as a word and a text.

#include "foundation/KxString.h"

#include <cstdint>

// "major.minor.patch[letter]": major in bits 24-31, the tens and units of minor in bits 20-23 and
// 16-19, patch in bits 8-15, the letter (lower case; 0 when not a letter) in bits 0-7. Missing
// parts are 0.
std::uint32_t KxPackFirmwareVersion(const char* text);

// "a.b.c.d.e" gives "a.bc.de" (without e when it is the digit 0, without ".d" as well when d is
// 0); any other number of dots "Unknown". At most 15 characters.
KxString KxFormatFourPartVersion(const char* text);

// The wireless products' (major, minor, build, letter): major << 24 | minor << 16 | build << 8 |
// letter, and "%d.%02d" for the blank letter of a release, else "%d.%02d.%d%c".
std::uint32_t KxWirelessVersion(std::uint8_t major, std::uint8_t minor, std::uint8_t build, char letter,
                                KxString& text);

/*
 * Converts version numbers between text and a 32-bit word. The display form made by
 * KxFormatFourPartVersion can be fed to KxPackFirmwareVersion: "1.2.3.4.a" becomes "1.23.4a",
 * which packs to 0x01230461. KxWirelessVersion builds its word differently, with minor as a plain
 * binary byte, so words from the two functions must not be compared.
 */
#include "updater/devices/KxFirmwareVersion.h"

#include <cstdio>
#include <cstring>

std::uint32_t KxPackFirmwareVersion(const char* text) {
    int major = 0;
    int minor = 0;
    int patch = 0;
    char letter = 0;
    if (text != nullptr) {
        // Parsing stops at the first mismatch and leaves the rest 0, so "Unknown" packs to 0.
        std::sscanf(text, "%d.%d.%d%c", &major, &minor, &patch, &letter);
    }
    std::uint32_t low = 0;
    if (letter >= 'A' && letter <= 'Z') {
        low = static_cast<std::uint32_t>(letter - 'A' + 'a');
    } else if (letter >= 'a' && letter <= 'z') {
        low = static_cast<std::uint32_t>(letter);
    }
    // Each decimal digit of minor gets its own four bits: 13 gives 1 and 3, so "2.13.4b" packs to
    // 0x02130462.
    const std::uint32_t tens = static_cast<std::uint32_t>(minor / 10) & 0xF;
    const std::uint32_t units = static_cast<std::uint32_t>(minor % 10) & 0xF;
    return (static_cast<std::uint32_t>(major) & 0xFF) << 24 | tens << 20 | units << 16 |
           (static_cast<std::uint32_t>(patch) & 0xFF) << 8 | low;
}

KxString KxFormatFourPartVersion(const char* text) {
    KxString result("Unknown");
    if (text == nullptr) {
        return result;
    }
    int dots = 0;
    for (const char* c = text; *c != 0; ++c) {
        dots += *c == '.' ? 1 : 0;
    }
    if (dots != 4) {
        return result;
    }
    int a = 0;
    int b = 0;
    int c = 0;
    int d = 0;
    char letter = 0;
    std::sscanf(text, "%d.%d.%d.%d.%c", &a, &b, &c, &d, &letter);
    // snprintf cuts a longer text at 15 characters; the trimming below works on what was kept.
    char buffer[16] = {};
    std::snprintf(buffer, sizeof buffer, "%d.%d%d.%d%c", a, b, c, d, letter);
    std::size_t length = std::strlen(buffer);
    // The letter goes first so that a zero d is then the last two characters: "1.23.00" becomes
    // "1.23.0", then "1.23".
    if (letter == '0' && length > 0) {
        buffer[--length] = 0;
    }
    if (d == 0) {
        length = length >= 2 ? length - 2 : 0;
        buffer[length] = 0;
    }
    result = buffer;
    return result;
}

std::uint32_t KxWirelessVersion(std::uint8_t major, std::uint8_t minor, std::uint8_t build, char letter,
                                KxString& text) {
    char buffer[32];
    // A blank letter shortens only the text; the word still carries build and the blank's code
    // 0x20.
    if (letter == ' ') {
        std::snprintf(buffer, sizeof buffer, "%d.%02d", major, minor);
    } else {
        std::snprintf(buffer, sizeof buffer, "%d.%02d.%d%c", major, minor, build, letter);
    }
    text = buffer;
    return std::uint32_t(major) << 24 | std::uint32_t(minor) << 16 | std::uint32_t(build) << 8 |
           std::uint8_t(letter);
}

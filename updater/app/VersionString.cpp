/*
 * Reads a version text by trying five sscanf patterns in turn and packs the fields of the first
 * that fits into one word. The last pattern is taken whatever it matches, so text without a
 * leading number gives 0, as null does.
 */
#include "updater/app/VersionString.h"

#include <cstdio>

namespace {

struct Fields {
    int major = 0;
    int minorHigh = 0;
    int minorLow = 0;
    int patch = 0;
    char letter = 0;
};

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char letterOf(char c) {
    if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
    }
    return c >= 'a' && c <= 'z' ? c : 0;
}

Fields parse(const char* text) {
    Fields f;
    int n2 = 0;
    int n4 = 0;
    if (std::sscanf(text, "%d.%d.%d.%d", &f.major, &n2, &f.patch, &n4) == 4) {
        f.minorHigh = n2 / 10;
        f.minorLow = n2 % 10;
        f.letter = n4 == 0 ? 0 : letterOf(static_cast<char>(static_cast<unsigned char>(96 + n4)));
        return f;
    }
    // A failed scan has already stored what it matched: "1.2.3" left patch at 3, and without the
    // reset it would pack as 0x01230300 instead of 0x01230000.
    f = Fields();
    char c = 0;
    if (std::sscanf(text, "%d.%1d.%1d%c", &f.major, &f.minorHigh, &f.minorLow, &c) >= 3) {
        f.letter = letterOf(c);
        return f;
    }
    f = Fields();
    c = 0;
    // "1.23" also fills three fields here, with c = '3', so only a letter may settle this form.
    if (std::sscanf(text, "%d.%1d%c", &f.major, &f.minorHigh, &c) == 3 && isLetter(c)) {
        f.letter = letterOf(c);
        return f;
    }
    f = Fields();
    c = 0;
    if (std::sscanf(text, "%d.%1d%1d%c", &f.major, &f.minorHigh, &f.minorLow, &c) == 4 && isLetter(c)) {
        f.letter = letterOf(c);
        return f;
    }
    f = Fields();
    c = 0;
    std::sscanf(text, "%d.%1d%1d.%d%c", &f.major, &f.minorHigh, &f.minorLow, &f.patch, &c);
    f.letter = letterOf(c);
    return f;
}

} // namespace

std::uint32_t parseVersionString(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const Fields f = parse(text);
    return static_cast<std::uint32_t>(f.major) << 24 | static_cast<std::uint32_t>(f.minorHigh) << 20 |
           static_cast<std::uint32_t>(f.minorLow) << 16 | static_cast<std::uint32_t>(f.patch) << 8 |
           static_cast<unsigned char>(f.letter);
}

/*
 * Packs version parts into one 32-bit word and turns such a word into text in several forms. Both
 * directions rely on the same bit positions, so a change to one needs the other changed too.
 */
#include "vaderadado/foundation/KxVersionWord.h"

#include <cstdio>

namespace kxdrv {

std::uint32_t KxVersionWord::pack(std::uint32_t major, std::uint32_t tens, std::uint32_t units,
                                  std::uint32_t build, char letter) {
    if (letter >= 'A' && letter <= 'Z') {
        letter = static_cast<char>(letter - 'A' + 'a');
    }
    const std::uint32_t revision = letter >= 'a' && letter <= 'z' ? static_cast<std::uint32_t>(letter) : 0;
    // Oversized parts lose their upper bits and cannot spill into a neighbour. Parts 1, 2, 3, 4
    // and 'b' give 0x01230462.
    return (major & 0xFF) << 24 | (tens & 0xF) << 20 | (units & 0xF) << 16 | (build & 0xFF) << 8 | revision;
}

void KxVersionWord::format(std::uint32_t word, char* text, int form) {
    const unsigned major = word >> 24;
    const unsigned tens = word >> 20 & 0xF;
    const unsigned units = word >> 16 & 0xF;
    const unsigned build = word >> 8 & 0xFF;
    const unsigned letter = word & 0xFF;
    const std::size_t size = 16;
    if (form == 5) {
        std::snprintf(text, size, "%u.%u.%u", major, tens, units);
        return;
    }
    if (form == 6) {
        std::snprintf(text, size, "%u.%u.%u.%u", major, 10 * tens + units, build,
                      letter != 0 ? letter - 96 : 0);
        return;
    }
    if (letter != 0) {
        std::snprintf(text, size, "%u.%u%u.%u%c", major, tens, units, build, static_cast<char>(letter));
    } else {
        std::snprintf(text, size, "%u.%u%u.%u", major, tens, units, build);
    }
    // The long text is already written and is overwritten if shortened. Form 1 drops even a
    // non-zero build: 0x01230462 becomes "1.23b".
    const bool shorten = (form == 4 && build == 0 && letter == 0) || form == 1 || (form == 0 && build == 0) ||
                         (form == 3 && letter == 0);
    if (shorten) {
        if (letter != 0) {
            std::snprintf(text, size, "%u.%u%u%c", major, tens, units, static_cast<char>(letter));
        } else {
            std::snprintf(text, size, "%u.%u%u", major, tens, units);
        }
    }
}

} // namespace kxdrv

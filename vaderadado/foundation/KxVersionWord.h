#pragma once
// The packed version word: bits 31..24 major, 23..20 the minor number's tens digit, 19..16 its
// units digit, 15..8 build, 7..0 the revision letter ('a'..'z', 0 for none).

#include <cstdint>

namespace kxdrv {

class KxVersionWord {
public:
    KxVersionWord() = default;
    explicit KxVersionWord(std::uint32_t word) : m_word(word) {}

    // A letter A..Z becomes lower case; anything outside a..z becomes 0.
    static std::uint32_t pack(std::uint32_t major, std::uint32_t tens, std::uint32_t units,
                              std::uint32_t build, char letter);

    // Into a text of 16 bytes. Form 5 "1.2.3" (major, tens, units); form 6 "1.23.4.5" (major,
    // minor, build, letter - 96); otherwise "1.23.4a" or "1.23.4", which form 4 without build and
    // letter, form 1, form 0 with build 0 and form 3 without letter shorten to "1.23" (and the
    // letter when there is one).
    static void format(std::uint32_t word, char* text, int form);

    std::uint32_t get() const { return m_word; }
    void set(std::uint32_t word) { m_word = word; }

private:
    std::uint32_t m_word = 0;
};

} // namespace kxdrv

#pragma once
// Small text rules of the library: ASCII case folding and the hexadecimal numbers of the
// configuration files and hardware ids.

#include <cstdint>
#include <string>

inline std::string vaderadadoLowerAscii(const char* text) {
    std::string out(text == nullptr ? "" : text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

// Like strtoul in base 16: leading blanks, an optional sign and an optional "0x" are skipped,
// reading stops at the first non-hexadecimal character, no digit gives 0 and a value beyond 32
// bits gives 0xFFFFFFFF.
inline std::uint32_t vaderadadoParseHex(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    const auto digitOf = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // "0x" without a digit after it reads as the number 0.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digitOf(text[2]) >= 0) {
        text += 2;
    }
    std::uint64_t value = 0;
    for (; digitOf(*text) >= 0; ++text) {
        value = value * 16 + static_cast<std::uint64_t>(digitOf(*text));
        if (value > 0xFFFFFFFFu) {
            return 0xFFFFFFFFu;
        }
    }
    const auto result = static_cast<std::uint32_t>(value);
    return negative ? 0u - result : result;
}

/*
 * Converts between bytes and Base64 text through 24-bit groups, each holding three bytes or four
 * six-bit values. Encoding handles the whole groups first and then a remainder of one or two bytes
 * with "=" fill. Decoding turns every four characters into three bytes and afterwards cuts off the
 * bytes that the fill stood for.
 */
#include "edlib/KxEdLibBase64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint32_t sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<std::uint32_t>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<std::uint32_t>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 0;
}

} // namespace

std::string KxEdLibBase64Encode(const std::uint8_t* bytes, std::size_t length) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += kAlphabet[(group >> 6) & 0x3F];
        out += kAlphabet[group & 0x3F];
    }
    std::size_t rest = length - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. The single byte 0x4D makes the group 0x4D0000,
        // whose first two sextets are 19 and 16, giving "TQ==".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

bool KxEdLibBase64Decode(const char* text, std::size_t length, std::vector<std::uint8_t>& out) {
    if (text == nullptr || length == 0 || length % 4 != 0) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(length / 4 * 3);
    for (std::size_t i = 0; i < length; i += 4) {
        std::uint32_t group = (sextet(text[i]) << 18) | (sextet(text[i + 1]) << 12) |
                              (sextet(text[i + 2]) << 6) | sextet(text[i + 3]);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        bytes.push_back(static_cast<std::uint8_t>(group));
    }
    // The second last character is tested first because "==" also ends in "=". "TQ==" decodes to
    // 4D 00 00 and loses two bytes.
    if (text[length - 2] == '=') {
        bytes.resize(bytes.size() - 2);
    } else if (text[length - 1] == '=') {
        bytes.resize(bytes.size() - 1);
    }
    // Swapping last keeps `out` unchanged also when an allocation above throws.
    out.swap(bytes);
    return true;
}

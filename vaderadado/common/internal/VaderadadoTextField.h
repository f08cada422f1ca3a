#pragma once
// Fixed-size NUL-terminated text fields of the records.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The text cut to at most `limit` bytes, never inside a UTF-8 sequence.
inline std::string vaderadadoCutText(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// False when the field holds no NUL.
inline bool vaderadadoReadTextField(const std::uint8_t* field, std::size_t fieldSize, std::string& out) {
    const void* nul = std::memchr(field, 0, fieldSize);
    if (nul == nullptr) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(field), static_cast<const std::uint8_t*>(nul) - field);
    return true;
}

// The text and its NUL, the rest zero; the caller has checked that it fits.
inline void vaderadadoWriteTextField(std::uint8_t* field, std::size_t fieldSize, const std::string& text) {
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text.data(), text.size());
}

#pragma once
// The head of every request, reply and callback message: total size (head included), code and
// flags, followed by the payload.

#include <cstddef>
#include <cstdint>

struct VaderadadoMessageHeader {
    static constexpr std::uint32_t kSize = 12;

    std::uint32_t size = kSize;
    std::uint32_t code = 0;
    std::uint32_t flags = 0;

    // False, and `out` unchanged, when fewer than 12 bytes are given.
    static bool read(const std::uint8_t* bytes, std::size_t length, VaderadadoMessageHeader& out);
    // False, and nothing written, when the capacity is below 12 bytes.
    bool write(std::uint8_t* bytes, std::size_t capacity) const;

    bool operator==(const VaderadadoMessageHeader& other) const {
        return size == other.size && code == other.code && flags == other.flags;
    }
};

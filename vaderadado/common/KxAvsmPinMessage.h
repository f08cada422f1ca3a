#pragma once
// AVSM_SHARED_BUFFER_READY, AVSM_START and AVSM_STOP (16 bytes, little-endian): the header with
// the message's code, then the pin kind.

#include <cstddef>
#include <cstdint>

struct KxAvsmPinMessage {
    static constexpr std::uint32_t kSize = 16;

    std::uint32_t code = 0;
    std::uint32_t pinKind = 0;

    static bool read(const std::uint8_t* bytes, std::size_t length, KxAvsmPinMessage& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;
};

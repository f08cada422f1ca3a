#pragma once
// Little-endian loads and stores for the records that cross module boundaries; every record is
// written and read field by field through these.

#include <cstdint>

inline std::uint32_t vaderadadoLoadU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void vaderadadoStoreU32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint64_t vaderadadoLoadU64(const std::uint8_t* bytes) {
    return static_cast<std::uint64_t>(vaderadadoLoadU32(bytes)) |
           static_cast<std::uint64_t>(vaderadadoLoadU32(bytes + 4)) << 32;
}

inline void vaderadadoStoreU64(std::uint8_t* bytes, std::uint64_t value) {
    vaderadadoStoreU32(bytes, static_cast<std::uint32_t>(value));
    vaderadadoStoreU32(bytes + 4, static_cast<std::uint32_t>(value >> 32));
}

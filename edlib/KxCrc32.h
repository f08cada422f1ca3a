#pragma once

#include <cstdint>

// The reflected CRC-32 with a polynomial given in normal form; 0x04C11DB7 gives the CRC-32 of
// IEEE 802.3 and zlib. The table of the last polynomial used is kept for the next call.
std::uint32_t crc32WithPolynomial(const void* bytes, std::uint32_t length, std::uint32_t polynomial);

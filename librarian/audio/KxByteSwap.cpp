/*
 * Reverses byte order in place, bytewise for the arrays, so those need no alignment.
 */
#include "librarian/audio/KxByteSwap.h"

#include <utility>

void swapBytes32(std::uint32_t* word) {
    const std::uint32_t value = *word;
    *word = value >> 24 | (value >> 8 & 0xFF00u) | (value << 8 & 0xFF0000u) | value << 24;
}

void KxSwapBytes16Array(void* bytes, std::uint32_t length) {
    auto* at = static_cast<std::uint8_t*>(bytes);
    // With length 5 the pairs at 0 and 2 are swapped and byte 4 stays.
    for (std::uint32_t i = 0; i + 2 <= length; i += 2) {
        std::swap(at[i], at[i + 1]);
    }
}

void KxSwapBytes32Array(void* bytes, std::uint32_t length) {
    auto* at = static_cast<std::uint8_t*>(bytes);
    for (std::uint32_t i = 0; i + 4 <= length; i += 4) {
        std::swap(at[i], at[i + 3]);
        std::swap(at[i + 1], at[i + 2]);
    }
}

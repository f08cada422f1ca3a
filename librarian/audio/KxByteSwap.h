#pragma once
// Byte-order reversal for the big-endian fields and samples of the audio files.

#include <cstdint>

// Reverses the byte order of the word in place.
void swapBytes32(std::uint32_t* word);

// Reverse each complete 16-bit or 32-bit word of the range; a trailing partial word stays.
void KxSwapBytes16Array(void* bytes, std::uint32_t length);
void KxSwapBytes32Array(void* bytes, std::uint32_t length);

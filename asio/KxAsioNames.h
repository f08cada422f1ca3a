#pragma once
// Names of the interface's selectors, error codes and sample types for the driver's traces;
// sample types by bit depth, the 64-bit time words, and the family codes of product ids.

#include "platform/asio/Asio.h"

#include <cstdint>

namespace kxasio {

// The future() selectors 1..16 and the I/O-format ones; else "Unknown selector".
const char* getAsioSelectorName(std::int32_t selector);
// Else "Unknown error code".
const char* getAsioErrorName(ASIOError code);
// Into a text of 256 bytes; else "Unknown Format".
void getAsioSampleTypeName(ASIOSampleType type, char* text);
// 16, 24 or 32 for the three types the driver reports, else 0.
std::uint32_t sampleTypeToBits(ASIOSampleType type);

// high * 2^32 + low.
double asioWordsToDouble(const ASIOSamples& words);
double asioWordsToDouble(const ASIOTimeStamp& words);
// timeGetTime() in nanoseconds, as two words or packed (high in the upper half).
ASIOTimeStamp currentSystemTime();
std::uint64_t currentSystemTimePacked();
// Words of a count of samples.
ASIOSamples samplesToWords(double samples);

// 0x5001 for the ids 0x5061, 0x5062, 0x5064 and 0x5066, else 0x5000.
std::uint32_t familyCodeOf5060(std::uint32_t productId);
// 0x5001 for 0x5063 and 0x5065, else 0x5000.
std::uint32_t familyCodeOf5063(std::uint32_t productId);
// 0x4201 for 0x4241 and 0x4242, else 0x4200.
std::uint32_t familyCodeOf4240(std::uint32_t productId);
// Whether a device's product id belongs to the configured one's family (low 16 bits compared
// within the three families; any other id matches only itself).
bool sameFamily(std::uint32_t configured, std::uint32_t device);

} // namespace kxasio

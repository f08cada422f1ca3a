#pragma once
// Result codes of the device services and their transactions (signed 32-bit, 0 success).

#include <cstdint>

constexpr std::int32_t kServiceFrameTooLong = -4;
constexpr std::int32_t kServiceNoToken = -19;
constexpr std::int32_t kServiceShortHeader = -24;
constexpr std::int32_t kServiceShortWrite = -25;
constexpr std::int32_t kServiceTimeout = -28;
// The port's stream ended; also what a transaction gets when it is released before its reply.
constexpr std::int32_t kServiceStreamEnded = -41;
constexpr std::int32_t kServiceWaitTimeout = -101;
constexpr std::int32_t kServiceRefused = -1000;
constexpr std::int32_t kServiceEncodeFailed = -2000;

// The library code of a service not connected.
constexpr std::int32_t kLibNotConnected = -8207;

// Transport codes and the device's result codes to library codes, shared by the Editor and
// Librarian services. -41 (a transaction whose stream ended) reads as not connected.
std::int32_t mapResult(std::int32_t code);

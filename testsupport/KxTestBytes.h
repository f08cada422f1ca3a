#pragma once
// Bytes in tests: little-endian words as records carry them, the bytes of any buffer, and the
// bytes of a fixture file.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using KxTestBytes = std::vector<std::uint8_t>;

// Each value as four bytes, lowest first.
KxTestBytes KxTestWords(std::initializer_list<std::uint32_t> values);

// The bytes of anything with data() and length(); none when it has no storage.
template <class Buffer> KxTestBytes KxTestBytesOf(const Buffer& buffer) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer.data());
    return data == nullptr ? KxTestBytes() : KxTestBytes(data, data + buffer.length());
}

// The whole file, or nothing when it cannot be read.
std::string KxTestReadFile(const std::string& path);

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Base64 of RFC 4648 as the data-file envelope writes it: one line, "=" fill at the end.
std::string KxEdLibBase64Encode(const std::uint8_t* bytes, std::size_t length);

// Decodes groups of four characters; characters outside the alphabet (and "=") count as 0.
// Returns false, leaving `out` untouched, for a text that is empty or not a whole number of
// groups.
bool KxEdLibBase64Decode(const char* text, std::size_t length, std::vector<std::uint8_t>& out);

#pragma once
// The ELF sections our modules carry beside their code: the version record and the resources.

#include <cstddef>
#include <string>
#include <vector>

// The bytes of the named section of a 64-bit little-endian ELF file; false (last error set) when
// the file has none, or one larger than `limit`.
bool WinReadElfSection(const std::string& path, const char* section, std::size_t limit,
                       std::vector<unsigned char>& out);

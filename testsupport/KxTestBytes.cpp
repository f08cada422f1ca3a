/*
 * Builds little-endian byte sequences and reads fixture files whole for tests.
 */
#include "testsupport/KxTestBytes.h"

#include <fstream>
#include <iterator>

KxTestBytes KxTestWords(std::initializer_list<std::uint32_t> values) {
    KxTestBytes bytes;
    for (std::uint32_t value : values) {
        // The value 0x210001 comes out as 01 00 21 00.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    return bytes;
}

std::string KxTestReadFile(const std::string& path) {
    // Binary mode keeps every byte as stored; a file that did not open yields an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

#pragma once
// A command slot of the command centre as the device reports it.

#include <cstdint>

struct CommandInfo {
    static constexpr int kMaxValues = 5;

    std::uint32_t type = 0;
    // The number of parameter values the device reported, its low 8 bits.
    std::uint8_t count = 0;
    std::uint8_t values[kMaxValues] = {};
};

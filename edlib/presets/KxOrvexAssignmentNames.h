#pragma once
// Names of the controllers (index = controller number 0 to 19) and of the footswitches (index =
// footswitch number - 1, 0 to 12) as older preset files key their assignment lists. Controllers
// 6 to 17 (the footswitches) and 19 have an empty name.

#include <cstdint>

constexpr std::uint32_t KxOrvexControllerCount = 20;
constexpr std::uint32_t KxOrvexFootswitchCount = 13;

// Null outside the tables.
const char* KxOrvexControllerName(std::uint32_t number);
const char* KxOrvexFootswitchName(std::uint32_t index);

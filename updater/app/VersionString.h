#pragma once
// Version texts packed into comparable words: major << 24 | minor tens << 20 | minor units << 16
// | patch << 8 | letter, the fields OR-ed in unmasked.

#include <cstdint>

std::uint32_t parseVersionString(const char* text);

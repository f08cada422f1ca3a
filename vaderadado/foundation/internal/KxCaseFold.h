#pragma once

#include <cstdint>

namespace kxdrv {

// The case-folded 16-bit value used by the case-insensitive search.
std::uint16_t foldCase(std::uint16_t value);
// Pairs in the folding table, its end marker excluded.
std::uint32_t foldTableSize();

} // namespace kxdrv

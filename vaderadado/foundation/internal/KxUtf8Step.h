#pragma once

#include <cstdint>

namespace kxdrv {

// The announced length of the character at p, or 0 when the lead byte is invalid or the
// terminator falls inside the sequence; the safe step for walking a text.
std::uint32_t utf8SequenceLength(const char* p);

} // namespace kxdrv

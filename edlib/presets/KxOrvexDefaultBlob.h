#pragma once
// The built-in default preset in device blob form: both DSPs of topology "A" without blocks,
// default inputs, outputs, split and join, global parameters at their defaults, empty command
// slots, no assignments, the cursor at the start of DSP 0 and eight named snapshots. Its model
// and parameter numbers are those of the catalogue's symbol table (data/orvex.sym); the catalogue
// (tools/catalogue) writes it.

#include <cstdint>

extern const std::uint8_t KxOrvexDefaultBlob[];
extern const std::uint32_t KxOrvexDefaultBlobLength;

#pragma once
// The floor unit's state folder: one file, "unit.state", a msgpack map of the state's sections,
// rewritten through "unit.state.tmp" and a rename so that a crash leaves the old file or the new
// one. Reading checks every section; a section that does not fit is logged and replaced by the
// fresh unit's, the others are kept.

#include "sim/floorunit/SimUnitState.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SimUnitStateFolder {
public:
    static constexpr const char* kFileName = "unit.state";

    // Reads the bytes of a state file over the fresh state; the sections that did not fit, by name.
    static std::vector<std::string> read(const std::uint8_t* data, std::size_t size, SimUnitState& state);
    static std::vector<std::uint8_t> write(const SimUnitState& state);

    // The folder's state over the fresh one; false when there is no file (the fresh state stays).
    static bool load(const std::string& folder, SimUnitState& state);
    // False when the folder or the file cannot be written; the old file then stays.
    static bool save(const std::string& folder, const SimUnitState& state);
};

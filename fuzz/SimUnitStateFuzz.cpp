// The floor unit's reading of its state file on arbitrary bytes: every section it takes fits the
// unit's counts, the others stay fresh, and nothing crashes.
#include "sim/floorunit/SimUnitStateFolder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SimUnitState::Counts counts;
    counts.setlists = 2;
    counts.presets = 3;
    counts.irs = 2;
    SimUnitState state = SimUnitState::fresh(counts, {});
    SimUnitStateFolder::read(data, size, state);
    if (state.setlists.size() != 2 || state.setlists[1].presets.size() != 3 || state.irs.size() != 2 ||
        state.eqValues.size() != 13 || state.snapshotNames.size() != 8 || state.setlist >= 2 ||
        state.preset >= 3) {
        __builtin_trap();
    }
    return 0;
}

/*
 * Builds the state a new unit starts with, along with the typed message values it holds, and tells
 * by position whether an equaliser value is acceptable.
 */
#include "sim/floorunit/SimUnitState.h"

SimUnitState SimUnitState::fresh(const Counts& counts, const std::vector<std::uint8_t>& defaultBlob) {
    SimUnitState state;
    state.counts = counts;
    for (int setlist = 0; setlist < counts.setlists; ++setlist) {
        Setlist list;
        list.name = "SETLIST " + std::to_string(setlist + 1);
        for (int preset = 0; preset < counts.presets; ++preset) {
            // Each slot gets its own copy of the blob, the same one the edit buffer starts from
            // below.
            list.presets.push_back(Preset{true, "New Preset", defaultBlob});
        }
        state.setlists.push_back(std::move(list));
    }
    // A negative count would turn into a huge size here, whereas the loops above would just not
    // run.
    state.irs.resize(static_cast<std::size_t>(counts.irs));
    state.eqValues = eqDefaults();
    state.editName = "New Preset";
    state.editBlob = defaultBlob;
    for (int snapshot = 0; snapshot < kSnapshots; ++snapshot) {
        state.snapshotNames.push_back("SNAPSHOT " + std::to_string(snapshot + 1));
    }
    return state;
}

SimMsgValue SimUnitState::number(float value) {
    SimMsgValue out;
    out.type = SimMsgValue::Type::Float;
    out.width = 4;
    out.f = value;
    return out;
}

SimMsgValue SimUnitState::number(std::uint64_t value) {
    SimMsgValue out;
    out.type = SimMsgValue::Type::Unsigned;
    out.u = value;
    return out;
}

std::vector<SimMsgValue> SimUnitState::eqDefaults() {
    const float bands[] = {110.0f,  0.7f, 0.0f, 2000.0f, 0.7f,     0.0f,
                           8000.0f, 0.7f, 0.0f, 19.9f,   20100.0f, 0.0f};
    std::vector<SimMsgValue> values;
    for (float value : bands) {
        values.push_back(number(value));
    }
    // The cast picks the unsigned overload; a plain 3 converts equally well to float, so the call
    // would be ambiguous. It lands at index 12, after the twelve floats.
    values.push_back(number(std::uint64_t(3)));
    return values;
}

bool SimUnitState::eqValueFits(std::uint32_t index, const SimMsgValue& value) {
    if (index < 12) {
        return value.type == SimMsgValue::Type::Float;
    }
    // At index 12, 1 and 3 fit while 0 and 4 do not; the integer is read only once the type check
    // has passed.
    if (index == 12) {
        return value.isInteger() && value.integer() >= 1 && value.integer() <= 3;
    }
    return index == 13 && value.type == SimMsgValue::Type::Bool;
}

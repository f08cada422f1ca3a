/*
 * Finds a signal-flow shape by name or code and works out how the 8 positions of row 0 are divided
 * among zones 0, 1 and 3. The sizes are computed in signed 64-bit locals and checked before the
 * caller's array is touched.
 */
#include "edlib/presets/KxOrvexTopology.h"

#include "edlib/presets/KxOrvexErr.h"

#include <cstring>

namespace {

// The mask follows the parts: "SAB" is 0x7 for zones 0, 1 and 2, and "ABJ" is 0xE for zones 1, 2
// and 3. Lookups compare the code field, not the row's place.
constexpr KxOrvexTopology kTopologies[] = {
    {"A", 0, 0x2, false, false, false, false}, {"SABJ", 1, 0xF, true, true, false, false},
    {"SAB", 2, 0x7, true, false, false, true}, {"ABJ", 3, 0xE, false, true, true, false},
    {"AB", 4, 0x6, false, false, true, true},
};

} // namespace

const KxOrvexTopology* KxOrvexTopologyByName(const KxString& name) {
    for (const KxOrvexTopology& topology : kTopologies) {
        if (std::strcmp(topology.name, name.c_str()) == 0) {
            return &topology;
        }
    }
    return nullptr;
}

const KxOrvexTopology* KxOrvexTopologyByCode(std::uint32_t code) {
    for (const KxOrvexTopology& topology : kTopologies) {
        if (topology.code == code) {
            return &topology;
        }
    }
    return nullptr;
}

KxErr KxOrvexZoneSizes(std::uint32_t code, std::int64_t split, std::int64_t join, std::uint32_t sizes[4]) {
    const KxOrvexTopology* topology = KxOrvexTopologyByCode(code);
    if (topology == nullptr) {
        return KxERR_MSGPACK_BAD_TOPOLOGY;
    }
    constexpr std::int64_t row = KxOrvexZonePositions;
    // Without a split or join, path A fills the whole row: 0 + 8 + 0.
    std::int64_t zone0 = 0;
    std::int64_t zone1 = row;
    std::int64_t zone3 = 0;
    if (topology->hasSplit) {
        zone0 = split;
        zone1 = row - split;
    }
    if (topology->hasJoin) {
        // Relies on zone0 being settled above, and replaces the zone1 set there. Split 2 and join
        // 6 give 2, 4 and 2.
        zone1 = join - zone0;
        zone3 = row - join;
    }
    auto inRow = [](std::int64_t size) { return size >= 0 && size <= row; };
    // The sum alone is not enough: split 5 and join 3 give 5, -2 and 5, which still add up to 8.
    // The range test on each zone rejects them.
    if (!inRow(zone0) || !inRow(zone1) || !inRow(zone3) || zone0 + zone1 + zone3 != row) {
        return KxERR_MSGPACK_BAD_ZONE_COUNTS;
    }
    sizes[0] = static_cast<std::uint32_t>(zone0);
    sizes[1] = static_cast<std::uint32_t>(zone1);
    // Row 1 is not divided, so zone 2 gets all 8 positions even for "A", which has no path B.
    sizes[2] = KxOrvexZonePositions;
    sizes[3] = static_cast<std::uint32_t>(zone3);
    return KxERRSUCCESS;
}

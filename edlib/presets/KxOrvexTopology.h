#pragma once
// The five signal-flow shapes of a DSP and the zones they use. S is a split, A path A, B path B,
// J a join. Zone 0 lies before the split, zone 1 is path A, zone 2 path B and zone 3 after the
// join; zones 0, 1 and 3 share the 8 positions of row 0, zone 2 is row 1.

#include "foundation/KxErr.h"
#include "foundation/KxString.h"

#include <cstdint>

struct KxOrvexTopology {
    const char* name;
    std::uint32_t code;
    // Bit z set when zone z takes part in the flow.
    std::uint32_t zones;
    bool hasSplit;
    bool hasJoin;
    bool hasInputB;
    bool hasOutputB;
};

constexpr std::uint32_t KxOrvexZoneCount = 4;
constexpr std::uint32_t KxOrvexZonePositions = 8;

// Null for a name or code outside the five.
const KxOrvexTopology* KxOrvexTopologyByName(const KxString& name);
const KxOrvexTopology* KxOrvexTopologyByCode(std::uint32_t code);

// Zone sizes of a topology from the split's and join's positions (each used only when the
// topology has that part). -8607 for an unknown code; -8608 when zones 0, 1 and 3 do not each lie
// in 0 to 8 and add up to 8. sizes is written only on success.
KxErr KxOrvexZoneSizes(std::uint32_t code, std::int64_t split, std::int64_t join, std::uint32_t sizes[4]);

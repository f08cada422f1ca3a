#pragma once
// The unit's addressing of its block slots. A DSP's flow is its topology (code 0 "A", 1 "SABJ",
// 2 "SAB", 3 "ABJ", 4 "AB") with the split's and the join's positions on path A. A slot is named
// by a segment and an index: segment 0 is path A before the split, 1 path A after the split and
// before the join, 2 path B, 3 path A after the join; the index counts from the segment's start.
// Moves name a slot by its position word 16 x DSP + 8 x path + position, whose block id is the
// word + 12; the split and the join move by 16 x DSP + position, where position 9 removes them.

#include <cstdint>

class SimBlockAddress {
public:
    static constexpr int kFirstBlockId = 12;
    static constexpr std::uint32_t kPositions = 8;
    static constexpr std::uint32_t kRemove = 9;

    struct Flow {
        std::uint32_t topology = 0;
        // Meaningful only while the topology has a split or a join.
        std::uint32_t split = 0;
        std::uint32_t join = 0;

        bool hasSplit() const { return topology == 1 || topology == 2; }
        bool hasJoin() const { return topology == 1 || topology == 3; }
        // Path A's segment starts: before the split, after it, after the join.
        std::uint32_t afterSplit() const { return hasSplit() ? split : 0; }
        std::uint32_t afterJoin() const { return hasJoin() ? join : kPositions; }
    };

    // A topology of the five whose split and join lie on path A in order.
    static bool fits(const Flow& flow);
    // False for a segment the flow does not have or an index past its end.
    static bool toPosition(const Flow& flow, std::uint32_t segment, std::uint32_t index, std::uint32_t& path,
                           std::uint32_t& position);
    // False for a path above 1 or a position above 7.
    static bool toAddress(const Flow& flow, std::uint32_t path, std::uint32_t position,
                          std::uint32_t& segment, std::uint32_t& index);
    // -1 outside the slots.
    static int blockId(std::uint32_t dsp, std::uint32_t path, std::uint32_t position);
    // False for an id that names no block slot.
    static bool slotOf(int id, std::uint32_t& dsp, std::uint32_t& path, std::uint32_t& position);
    // The split (or join) moved, added or with kRemove removed, as op 46 (47) asks; false, with
    // the flow unchanged, for a position above 8 other than kRemove, a removal of what the flow
    // lacks, or segments that would not fit path A (the split after the join).
    static bool placeSplit(Flow& flow, std::uint32_t position);
    static bool placeJoin(Flow& flow, std::uint32_t position);
    // A block on path B turns flow "A" into "AB"; an empty path B turns any other flow into "A".
    static void followPathB(Flow& flow, bool pathBUsed);
};

/*
 * Translates between the ways of naming a block slot (segment and index, path and position, block
 * id) and edits the flow that gives those names their meaning. Nothing is stored here: the
 * caller's Flow decides where path A's segments begin and end. The two place functions build the
 * new flow in a copy and assign it as the last step, which is how a refused move leaves the
 * caller's flow alone.
 */
#include "sim/floorunit/SimBlockAddress.h"

namespace {

constexpr std::uint32_t kA = 0;
constexpr std::uint32_t kSabj = 1;
constexpr std::uint32_t kSab = 2;
constexpr std::uint32_t kAbj = 3;
constexpr std::uint32_t kAb = 4;

} // namespace

bool SimBlockAddress::fits(const Flow& flow) {
    // Without a split afterSplit gives 0 and without a join afterJoin gives 8, so these
    // comparisons serve all five topologies and ignore leftover positions.
    return flow.topology <= kAb && flow.afterSplit() <= flow.afterJoin() && flow.afterJoin() <= kPositions;
}

bool SimBlockAddress::toPosition(const Flow& flow, std::uint32_t segment, std::uint32_t index,
                                 std::uint32_t& path, std::uint32_t& position) {
    std::uint32_t start = 0;
    std::uint32_t end = kPositions;
    switch (segment) {
    case 0:
        if (!flow.hasSplit()) {
            return false;
        }
        end = flow.split;
        break;
    case 1:
        start = flow.afterSplit();
        end = flow.afterJoin();
        break;
    case 2:
        break;
    case 3:
        if (!flow.hasJoin()) {
            return false;
        }
        start = flow.join;
        break;
    default:
        return false;
    }
    // The order test comes first because the unsigned difference would wrap to a huge length. With
    // split 2 and join 5, segment 1 has length 3: index 2 gives position 4, index 3 is refused.
    if (end < start || index >= end - start) {
        return false;
    }
    path = segment == 2 ? 1 : 0;
    position = start + index;
    return true;
}

bool SimBlockAddress::toAddress(const Flow& flow, std::uint32_t path, std::uint32_t position,
                                std::uint32_t& segment, std::uint32_t& index) {
    if (path > 1 || position >= kPositions) {
        return false;
    }
    // The join is tested before the split, so with both at 4, position 4 becomes segment 3, index
    // 0, and the empty segment 1 is not named.
    if (path == 1) {
        segment = 2;
        index = position;
    } else if (flow.hasJoin() && position >= flow.join) {
        segment = 3;
        index = position - flow.join;
    } else if (flow.hasSplit() && position < flow.split) {
        segment = 0;
        index = position;
    } else {
        segment = 1;
        index = position - flow.afterSplit();
    }
    return true;
}

int SimBlockAddress::blockId(std::uint32_t dsp, std::uint32_t path, std::uint32_t position) {
    if (dsp > 1 || path > 1 || position >= kPositions) {
        return -1;
    }
    // DSP 1, path 1, position 3 gives 12 + 16 + 8 + 3 = 39; the highest id is 43.
    return kFirstBlockId + static_cast<int>(16 * dsp + 8 * path + position);
}

bool SimBlockAddress::slotOf(int id, std::uint32_t& dsp, std::uint32_t& path, std::uint32_t& position) {
    if (id < kFirstBlockId || id >= kFirstBlockId + 32) {
        return false;
    }
    const auto word = static_cast<std::uint32_t>(id - kFirstBlockId);
    dsp = word / 16;
    path = word % 16 / 8;
    position = word % 8;
    return true;
}

bool SimBlockAddress::placeSplit(Flow& flow, std::uint32_t position) {
    Flow next = flow;
    if (position == kRemove) {
        if (!flow.hasSplit()) {
            return false;
        }
        // The old split position stays in the copy; afterSplit ignores it once the topology has no
        // split.
        next.topology = flow.topology == kSabj ? kAbj : kAb;
    } else if (position > kPositions || flow.topology == kA) {
        return false;
    } else {
        next.topology = flow.topology == kAbj ? kSabj : flow.topology == kAb ? kSab : flow.topology;
        next.split = position;
        // Equal positions are allowed and leave segment 1 empty.
        if (next.hasJoin() && next.split > next.join) {
            return false;
        }
    }
    flow = next;
    return true;
}

bool SimBlockAddress::placeJoin(Flow& flow, std::uint32_t position) {
    Flow next = flow;
    if (position == kRemove) {
        if (!flow.hasJoin()) {
            return false;
        }
        next.topology = flow.topology == kSabj ? kSab : kAb;
    } else if (position > kPositions || flow.topology == kA) {
        return false;
    } else {
        next.topology = flow.topology == kSab ? kSabj : flow.topology == kAb ? kAbj : flow.topology;
        next.join = position;
        if (next.hasSplit() && next.split > next.join) {
            return false;
        }
    }
    flow = next;
    return true;
}

void SimBlockAddress::followPathB(Flow& flow, bool pathBUsed) {
    if (pathBUsed && flow.topology == kA) {
        flow.topology = kAb;
    } else if (!pathBUsed && flow.topology != kA) {
        // Resets the split and join positions along with the topology.
        flow = Flow();
    }
}

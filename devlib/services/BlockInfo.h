#pragma once
// One block of the edit buffer as the device describes it: filled by the Editor service's block
// reads.

#include "foundation/KxArray.h"
#include "foundation/KxVariant.h"

#include <cstdint>

struct BlockInfo {
    struct Param {
        std::uint32_t index = 0;
        KxVariant value;
    };

    std::uint32_t blockId = 0;
    // 0 none, 1 a block with a model, 2 the split, 3 the join, 4 an input, 5 an output.
    std::uint32_t kind = 0;
    std::uint32_t dsp = 0;
    // Segment 0 before the split, 1 path A, 2 path B, 3 after the join; index within it.
    std::uint32_t segment = 0;
    std::uint32_t index = 0;
    bool enabled = false;
    // True for a block; the split's or the join's own enabled flag for those.
    bool modelEnabled = false;
    std::int32_t model = -1;
    KxArray<Param> params;
    KxArray<Param> extraParams;
    // The device's block code.
    std::uint32_t blockType = 0;
    std::int32_t cabModel = -1;
    KxArray<Param> cabParams;
    KxArray<Param> cabExtraParams;

    void reset() {
        blockId = 0;
        kind = 0;
        dsp = 0;
        segment = 0;
        index = 0;
        enabled = false;
        modelEnabled = false;
        model = -1;
        blockType = 0;
        cabModel = -1;
        params.removeAll();
        extraParams.removeAll();
        cabParams.removeAll();
        cabExtraParams.removeAll();
    }
};

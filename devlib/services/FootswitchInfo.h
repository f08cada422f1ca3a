#pragma once
// One footswitch as the device describes it: filled by the Editor service's footswitch read.

#include "foundation/KxString.h"

#include <cstdint>

struct FootswitchInfo {
    static constexpr std::uint32_t kMaxEntries = 8;

    struct Entry {
        // 1 a block, 2 a block parameter, 3 a command, 4 a global parameter.
        std::int32_t type = 0;
        std::uint32_t blockId = 0;
        bool byModel = false;
        std::uint32_t cabFlag = 0;
        std::uint32_t paramIndex = 0;
        KxString customLabel;
        std::uint32_t customColour = 0;
        bool enabled = false;
    };

    std::uint8_t index = 0;
    bool momentary = false;
    bool hasLabel = false;
    bool hasColour = false;
    KxString label;
    std::uint32_t colour = 0;
    std::uint32_t count = 0;
    Entry entries[kMaxEntries];

    void reset() { *this = FootswitchInfo(); }
};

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

    // The first entry of that type for the target (type 1 a block, 2 a block parameter, 4 a
    // global parameter; type 3 any command entry); -1 when there is none.
    int findEntry(std::int32_t type, std::uint32_t blockId, bool byModel, std::uint32_t cabFlag,
                  std::uint32_t paramIndex) const {
        for (std::uint32_t i = 0; i < count && i < kMaxEntries; ++i) {
            const Entry& entry = entries[i];
            if (entry.type != type) {
                continue;
            }
            const bool match = type == 3 || (type == 1 && entry.blockId == blockId) ||
                               (type == 2 && entry.blockId == blockId && entry.byModel == byModel &&
                                entry.cabFlag == cabFlag && entry.paramIndex == paramIndex) ||
                               (type == 4 && entry.blockId == blockId && entry.paramIndex == paramIndex);
            if (match) {
                return int(i);
            }
        }
        return -1;
    }
};

#pragma once
// The device's block ids of the edit buffer, -1 where it has none: filled by the Editor service's
// block-id read.

#include <cstdint>

struct BlockIdTable {
    static constexpr int kCount = 44;

    // DSP 0 A, DSP 0 B, DSP 1 A, DSP 1 B.
    std::int32_t inputs[4];
    std::int32_t outputs[4];
    // DSP 0, DSP 1.
    std::int32_t splits[2];
    std::int32_t joins[2];
    // 16 x DSP + 8 x path + position.
    std::int32_t blocks[32];

    BlockIdTable() { reset(); }
    void reset() {
        for (std::int32_t& id : inputs) {
            id = -1;
        }
        for (std::int32_t& id : outputs) {
            id = -1;
        }
        for (std::int32_t& id : splits) {
            id = -1;
        }
        for (std::int32_t& id : joins) {
            id = -1;
        }
        for (std::int32_t& id : blocks) {
            id = -1;
        }
    }
};

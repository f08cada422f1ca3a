#pragma once
// Ten virtual seconds of ASIO streaming through the real chain on one of the two-channel
// products: the test's ASIO host lays out inputs and outputs on channels 0 and 1, starts, reads
// the input rings every 100 ms (each ring holds one second), and stops. The run keeps what the
// input rings carried from the start, for the checks of the product's tests.

#include "drivers/usb/tests/KxAsioAreaHost.h"
#include "platform/win32/WinSync.h"
#include "sim/products/SimStereoUnitUsb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

struct KxProductStreamRun {
    std::vector<std::uint32_t> inputs[2];

    // False (with the failure recorded) when the area or a start or stop is refused.
    bool run(KxAsioAreaHost& host, std::uint32_t bufferFrames, std::uint32_t milliseconds = 10000) {
        if (!host.layOut({0, 1}, {0, 1}, bufferFrames)) {
            ADD_FAILURE() << "the ASIO area was not taken";
            return false;
        }
        if (!host.send(IM_ASIO_START)) {
            ADD_FAILURE() << "the ASIO start failed";
            return false;
        }
        std::uint32_t positions[2] = {0, 0};
        for (std::uint32_t spent = 0; spent < milliseconds; spent += 100) {
            Sleep(100);
            collect(host, positions);
        }
        const bool stopped = host.send(IM_ASIO_STOP);
        collect(host, positions);
        EXPECT_TRUE(stopped);
        return stopped;
    }

    // Each input ring carried its channel's sequence from the stream's first frame, no gap.
    void expectSequences(std::uint64_t atLeast) const {
        for (std::uint32_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            ASSERT_GE(inputs[c].size(), atLeast);
            for (std::size_t n = 0; n < inputs[c].size(); ++n) {
                ASSERT_EQ(SimStereoUnitUsb::sequenceSample(c, n), inputs[c][n]) << "frame " << n;
            }
        }
    }

    // After its leading silence the unit's channel k played output ring k from one half behind
    // on, in ring order, for at least `atLeast` samples.
    static void expectOutputRing(const std::vector<std::uint32_t>& played, std::uint32_t k,
                                 std::uint32_t bufferFrames, std::size_t atLeast) {
        const std::size_t first = kxFirstNonZero(played);
        ASSERT_LE(first + atLeast, played.size());
        for (std::size_t i = 0; i < atLeast; ++i) {
            ASSERT_EQ(kxOutputRingSample(k, (bufferFrames + i) % (4 * bufferFrames)), played[first + i])
                << "sample " << i;
        }
    }

private:
    void collect(KxAsioAreaHost& host, std::uint32_t* positions) {
        const std::uint32_t written = host.header().inputWriteOffset;
        for (std::uint32_t c = 0; c < 2; ++c) {
            const AsioSharedChannelDescriptor ring = host.descriptor(true, c);
            for (std::uint32_t at = positions[c]; at != written; at = (at + 3) % ring.ringSize) {
                inputs[c].push_back(kxLoad24(host.area() + ring.ringOffset + at));
            }
            positions[c] = written;
        }
    }
};

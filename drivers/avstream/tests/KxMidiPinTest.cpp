/*
 * Checks which control requests the MIDI pins send to the driver below, and with what values, as
 * frames are submitted and the pin changes state. The test driver logs the requests; sent() turns
 * the log into pairs and empties it, so a test calls it once to discard earlier traffic and again
 * after the action to see just what that action caused. Replies come from the driver's shared
 * knobs, which have to be set before the frame that uses them is submitted.
 */
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
#include "drivers/avstream/tests/KxAvsmTestDriver.h"
#include "drivers/avstream/tests/KxGraphTest.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The MIDI pins over the test driver, which answers every MIDI request at once.
class KxMidiPin : public KxGraphOnTestDriverTest {
protected:
    void SetUp() override { addDevice(0x4241); }
    void open(const std::u16string& factory) { openPin(factory, KxAudioGraph::musicFormat()); }
    // The control requests sent since the last call, each as {code, direction or ask}.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sent() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
        for (const KxAvsmTestDriver::Control& control : KxAvsmTestDriver::controls()) {
            std::uint32_t value = control.outputLength;
            // A 4-byte input is the direction of an activate or deactivate request; otherwise the
            // value stays the output length, which for a retrieve is the number of bytes asked
            // for.
            if (control.input.size() == 4) {
                std::memcpy(&value, control.input.data(), 4);
            }
            list.emplace_back(control.code, value);
        }
        KxAvsmTestDriver::controls().clear();
        return list;
    }
};

} // namespace

TEST_F(KxMidiPin, ACaptureFrameAsksForItsRoomLessTheEventHeaderAtMost1024) {
    struct Row {
        ULONG frame;
        std::uint32_t ask; // 0: no request
        ULONG dataUsed;
    };
    // The ask is the frame size less 8, capped at 1024: 64 gives 56, 1032 gives exactly 1024, and
    // 4096 gives 4088, cut to 1024. At 8 bytes or fewer nothing is left to ask for. The 3-byte
    // reply uses 8 + 3 = 11 bytes, rounded up to 12.
    const Row rows[] = {{64, 56, 12}, {4096, 1024, 12}, {1032, 1024, 12}, {12, 4, 12}, {8, 0, 0}, {4, 0, 0}};
    KxAvsmTestDriver::knobs().midiIn = {0x90, 0x3C, 0x64};
    open(u"MidiCapture");
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    const std::uint32_t retrieve = KX_INTERNAL_IOCTL_MIDI_RETRIEVE;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frame);
        // Drops the activation from the walk to run, or what the previous row left, so that the
        // count of one below covers this frame alone.
        sent();
        auto frame = m_graph->submitCapture(*m_pin, row.frame);
        ASSERT_EQ(STATUS_SUCCESS, frame->wait());
        EXPECT_EQ(row.dataUsed, frame->header().DataUsed);
        const auto requests = sent();
        if (row.ask == 0) {
            EXPECT_TRUE(requests.empty()) << "a frame without room for an event goes back without a request";
            continue;
        }
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(retrieve, requests[0].first);
        EXPECT_EQ(row.ask, requests[0].second);
        const Bytes& data = frame->data();
        ASSERT_GE(data.size(), 11u);
        EXPECT_EQ((Bytes{0, 0, 0, 0, 3, 0, 0, 0, 0x90, 0x3C, 0x64}), Bytes(data.begin(), data.begin() + 11));
    }
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

// Each MIDI pin activates its direction when it leaves stop and deactivates it on the way back;
// the capture pin already at run to pause, and it is not activated again until stop and acquire.
TEST_F(KxMidiPin, ActivationFollowsTheStateWalkAndRunPauseRunLeavesTheCaptureDirectionOff) {
    using Sent = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const std::uint32_t on = KX_INTERNAL_IOCTL_MIDI_ACTIVATE;
    const std::uint32_t off = KX_INTERNAL_IOCTL_MIDI_DEACTIVATE;
    struct Step {
        KSSTATE to;
        Sent capture;
        Sent render;
    };
    // The steps form one walk, each starting from the state the last one left. Direction 0 is
    // capture and 1 is render. Render stays active through pause and goes off on the way to
    // acquire, while capture goes off at the first pause, so its second pause sends nothing. The
    // last two rows jump between stop and run and still send the requests of the states between.
    const Step steps[] = {
        {KSSTATE_ACQUIRE, {{on, 0}}, {{on, 1}}},
        {KSSTATE_RUN, {}, {}},
        {KSSTATE_PAUSE, {{off, 0}}, {}},
        {KSSTATE_RUN, {}, {}},
        {KSSTATE_PAUSE, {}, {}},
        {KSSTATE_ACQUIRE, {}, {{off, 1}}},
        {KSSTATE_STOP, {}, {}},
        {KSSTATE_RUN, {{on, 0}}, {{on, 1}}},
        {KSSTATE_STOP, {{off, 0}}, {{off, 1}}},
    };
    for (bool capture : {true, false}) {
        SCOPED_TRACE(capture ? "capture" : "render");
        open(capture ? u"MidiCapture" : u"MidiRender");
        // Discards whatever opening this pin, or closing the previous one, sent.
        sent();
        int index = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(index++);
            ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(step.to));
            EXPECT_EQ(capture ? step.capture : step.render, sent());
        }
    }
}

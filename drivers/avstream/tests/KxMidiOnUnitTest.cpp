/*
 * Streams MIDI through the filter driver's render and capture pins with the simulated floor unit
 * as the far end, and compares the bytes that arrive. Each test opens one pin, takes it to run,
 * exchanges frames and stops it. Render frames go down through the graph and are read back as
 * packets at the unit's face; for capture, a frame is queued first and the unit then sends into
 * it. The sleeps give the bus time to act where no frame's return can be waited for.
 */
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
#include "drivers/avstream/tests/KxGraphTest.h"
#include "drivers/avstream/tests/KxStreamFilterMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class KxMidiOnUnit : public KxGraphOnUnitTest {
protected:
    void open(const std::u16string& factory) { openPin(factory, KxAudioGraph::musicFormat()); }
};

} // namespace

TEST_F(KxMidiOnUnit, EachRenderFrameSendsItsFirstEventAsOnePacket) {
    open(u"MidiRender");
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    const Bytes notes[] = {{0x90, 0x40, 0x7F}, {0x80, 0x40, 0x00}, {0xB0, 0x07, 0x64}};
    for (const Bytes& note : notes) {
        Bytes frame = KxAudioGraph::musicEvent(note);
        // A second event in the frame is not sent.
        const Bytes second = KxAudioGraph::musicEvent({0x90, 0x41, 0x10});
        frame.insert(frame.end(), second.begin(), second.end());
        ASSERT_EQ(STATUS_SUCCESS, m_graph->submitRender(*m_pin, frame)->wait());
    }
    // A frame whose event carries no bytes sends nothing and still comes back.
    ASSERT_EQ(STATUS_SUCCESS, m_graph->submitRender(*m_pin, KxAudioGraph::musicEvent({}))->wait());
    // Gives the last packet time to reach the unit, and an unwanted fourth one time to show up in
    // the count below.
    Sleep(20);
    const std::vector<SimFloorUnitUsb::MidiEvent> heard = m_face->midiEvents();
    ASSERT_EQ(3u, heard.size());
    for (std::size_t i = 0; i < 3; ++i) {
        // Byte 0 of a USB MIDI packet holds the cable number and code index, so the comparison
        // with the MIDI message starts at byte 1.
        EXPECT_EQ(notes[i], Bytes(heard[i].begin() + 1, heard[i].end())) << "packet " << i;
    }
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

TEST_F(KxMidiOnUnit, ReceivedBytesFillACaptureFrameAsOneEvent) {
    open(u"MidiCapture");
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    auto frame = m_graph->submitCapture(*m_pin, 64);
    // Queued behind the 64-byte frame; its 8 bytes would hold an event header but no MIDI data.
    auto small = m_graph->submitCapture(*m_pin, 8);
    Sleep(20);
    EXPECT_FALSE(frame->done()) << "the retrieve waits for input";
    ASSERT_TRUE(m_face->sendMidi({{0x09, 0x90, 0x3C, 0x64}}));
    ASSERT_EQ(STATUS_SUCCESS, frame->wait());
    // An 8-byte event header and 3 MIDI bytes make 11, which rounds up to 12 at the next multiple
    // of four.
    EXPECT_EQ(12u, frame->header().DataUsed);
    const Bytes& data = frame->data();
    EXPECT_EQ((Bytes{0, 0, 0, 0, 3, 0, 0, 0, 0x90, 0x3C, 0x64}), Bytes(data.begin(), data.begin() + 11));
    ASSERT_EQ(STATUS_SUCCESS, small->wait());
    EXPECT_EQ(0u, small->header().DataUsed) << "a frame of 8 bytes goes back empty";
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

// Run to pause deactivates the capture direction and a second run does not activate it again:
// the USB driver drops the unit's MIDI until the pin passes through stop and acquire.
TEST_F(KxMidiOnUnit, AfterRunPauseRunTheUnitsMidiIsHeardOnlyOnceThePinWasStopped) {
    open(u"MidiCapture");
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_PAUSE));
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    auto unheard = m_graph->submitCapture(*m_pin, 64);
    ASSERT_TRUE(m_face->sendMidi({{0x09, 0x90, 0x3C, 0x64}}));
    Sleep(50);
    EXPECT_FALSE(unheard->done());
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    EXPECT_NE(STATUS_PENDING, unheard->wait()) << "a stop sends the frame back";
    // No retrieve went to the deactivated direction, so none is left for the pin to wait for.
    const std::uint64_t closing = KxClock::now();
    // Only the pin is closed here; m_filter stays open because the new pin is created on it.
    m_pin.reset();
    EXPECT_LT(KxClock::now() - closing, 500000000ull);
    NTSTATUS status = STATUS_PENDING;
    m_pin = m_graph->createPin(*m_filter, 0, KxAudioGraph::musicFormat(), &status);
    ASSERT_EQ(STATUS_SUCCESS, status);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    auto heard = m_graph->submitCapture(*m_pin, 64);
    // A note-off this time, so the note-on dropped earlier would fail the byte comparison if it
    // turned up late.
    ASSERT_TRUE(m_face->sendMidi({{0x08, 0x80, 0x3C, 0x00}}));
    ASSERT_EQ(STATUS_SUCCESS, heard->wait());
    EXPECT_EQ(12u, heard->header().DataUsed);
    const Bytes& data = heard->data();
    EXPECT_EQ((Bytes{0, 0, 0, 0, 3, 0, 0, 0, 0x80, 0x3C, 0x00}), Bytes(data.begin(), data.begin() + 11));
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

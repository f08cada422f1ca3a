#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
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

Bytes musicFormat() {
    KSDATAFORMAT format{
        sizeof(KSDATAFORMAT),       0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
        KSDATAFORMAT_SPECIFIER_NONE};
    Bytes bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

// One music event {time 0, count, bytes} in a frame of `size` bytes (data-used 8 + count rounded).
Bytes event(const Bytes& midi, std::size_t size = 0) {
    const ULONG count = static_cast<ULONG>(midi.size());
    Bytes frame(size != 0 ? size : 8 + ((count + 3) & ~3u), 0);
    std::memcpy(frame.data() + 4, &count, 4);
    if (!midi.empty()) {
        std::memcpy(frame.data() + 8, midi.data(), midi.size());
    }
    return frame;
}

class KxMidiOnUnit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        m_face = SimMachine::instance().floorUnit(m_machine.id())->usb();
        ASSERT_NE(nullptr, m_face);
        m_graph = std::make_unique<KxAudioGraph>(g_kxDeviceTable.slots[0]->FunctionalDeviceObject);
    }
    void TearDown() override {
        m_pin.reset();
        m_filter.reset();
        if (m_face) {
            EXPECT_EQ(0u, m_face->protocolErrors());
        }
        m_machine.detach();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        EXPECT_EQ(0u, KxPoolTagCount(kKxAvstreamPoolTag).blocks);
    }
    void open(const std::u16string& factory) {
        m_filter = m_graph->openFilter(factory);
        ASSERT_NE(nullptr, m_filter);
        NTSTATUS status = STATUS_PENDING;
        m_pin = m_graph->createPin(*m_filter, 0, musicFormat(), &status);
        ASSERT_EQ(STATUS_SUCCESS, status);
    }

    KxStreamFilterMachine m_machine{0x4241, true};
    std::shared_ptr<SimFloorUnitUsb> m_face;
    std::unique_ptr<KxAudioGraph> m_graph;
    std::unique_ptr<KxAudioGraph::Object> m_filter;
    std::unique_ptr<KxAudioGraph::Object> m_pin;
};

} // namespace

TEST_F(KxMidiOnUnit, EachRenderFrameSendsItsFirstEventAsOnePacket) {
    open(u"MidiRender");
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    const Bytes notes[] = {{0x90, 0x40, 0x7F}, {0x80, 0x40, 0x00}, {0xB0, 0x07, 0x64}};
    for (const Bytes& note : notes) {
        Bytes frame = event(note);
        // A second event in the frame is not sent.
        const Bytes second = event({0x90, 0x41, 0x10});
        frame.insert(frame.end(), second.begin(), second.end());
        ASSERT_EQ(STATUS_SUCCESS, m_graph->submitRender(*m_pin, frame)->wait());
    }
    // A frame whose event carries no bytes sends nothing and still comes back.
    ASSERT_EQ(STATUS_SUCCESS, m_graph->submitRender(*m_pin, event({}))->wait());
    Sleep(20);
    const std::vector<SimFloorUnitUsb::MidiEvent> heard = m_face->midiEvents();
    ASSERT_EQ(3u, heard.size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notes[i], Bytes(heard[i].begin() + 1, heard[i].end())) << "packet " << i;
    }
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

TEST_F(KxMidiOnUnit, ReceivedBytesFillACaptureFrameAsOneEvent) {
    open(u"MidiCapture");
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    auto frame = m_graph->submitCapture(*m_pin, 64);
    auto small = m_graph->submitCapture(*m_pin, 8);
    Sleep(20);
    EXPECT_FALSE(frame->done()) << "the retrieve waits for input";
    ASSERT_TRUE(m_face->sendMidi({{0x09, 0x90, 0x3C, 0x64}}));
    ASSERT_EQ(STATUS_SUCCESS, frame->wait());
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
    m_pin.reset();
    EXPECT_LT(KxClock::now() - closing, 500000000ull);
    NTSTATUS status = STATUS_PENDING;
    m_pin = m_graph->createPin(*m_filter, 0, musicFormat(), &status);
    ASSERT_EQ(STATUS_SUCCESS, status);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    auto heard = m_graph->submitCapture(*m_pin, 64);
    ASSERT_TRUE(m_face->sendMidi({{0x08, 0x80, 0x3C, 0x00}}));
    ASSERT_EQ(STATUS_SUCCESS, heard->wait());
    EXPECT_EQ(12u, heard->header().DataUsed);
    const Bytes& data = heard->data();
    EXPECT_EQ((Bytes{0, 0, 0, 0, 3, 0, 0, 0, 0x80, 0x3C, 0x00}), Bytes(data.begin(), data.begin() + 11));
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

// Family C's MIDI as the system's audio stack sees it: the stream filter driver above the USB
// driver (loaded as its module) on the unit's own USB face, on virtual time. Raw MIDI from the
// unit (running status, a system-exclusive message across transfers) fills MIDI capture frames
// one whole message each; render frames leave on the interrupt OUT pipe in pieces of its maximum
// packet. Each test ends with the unit's protocol errors at 0, no device left and the filter's
// pool tag at 0.

#include "drivers/avstream/KxAvstreamDriver.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinSync.h"
#include "sim/machine/SimMachine.h"
#include "sim/products/SimProductCUsb.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a capture frame's one event.
Bytes eventBytes(const KxAudioGraph::Frame& frame) {
    const Bytes& data = frame.data();
    if (frame.header().DataUsed < 8 || data.size() < 8) {
        return {};
    }
    ULONG count = 0;
    std::memcpy(&count, data.data() + 4, 4);
    return Bytes(data.begin() + 8, data.begin() + 8 + count);
}

class KxFamilyCMidi : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
        const std::string system = m_folder.host("Windows/System32");
        std::filesystem::create_directories(system + "/drivers");
        std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
        std::filesystem::copy_file(KX_USB_DRIVER_MODULE, system + "/drivers/kxqs300.sys");
        std::ofstream config(system + "/kxconfig.xml");
        config << "<kxconfig><device ProductId=\"0x5057\" library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>";
        config.close();
        m_driver =
            WinRegisterModule(u"StreamFilter.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
        SimMachine::DeviceSpec setup;
        setup.productId = SimProductCUsb::kProductIds[0];
        setup.streamFilter = true;
        setup.serial = "MIDI1";
        setup.transport = SimMachine::Transport::Driver;
        setup.usbModel = m_unit;
        setup.usbDescriptors = SimProductCUsb::descriptors(SimProductCUsb::kProductIds[0]);
        m_id = SimMachine::instance().attach(setup);
        ASSERT_NE(0, m_id);
        ASSERT_NE(nullptr, g_kxDeviceTable.slots[0]);
        m_graph = std::make_unique<KxAudioGraph>(g_kxDeviceTable.slots[0]->FunctionalDeviceObject);
    }
    void TearDown() override {
        m_pin.reset();
        m_filter.reset();
        EXPECT_EQ(0u, m_unit->protocolErrors());
        if (m_id != 0) {
            SimMachine::instance().detach(m_id);
        }
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        EXPECT_EQ(0u, KxPoolTagCount(kKxAvstreamPoolTag).blocks);
        WinUnregisterModule(m_driver);
        ::unsetenv("KX_MACHINE_ROOT");
    }
    void open(const std::u16string& factory) {
        m_filter = m_graph->openFilter(factory);
        ASSERT_NE(nullptr, m_filter);
        NTSTATUS status = STATUS_PENDING;
        m_pin = m_graph->createPin(*m_filter, 0, KxAudioGraph::musicFormat(), &status);
        ASSERT_EQ(STATUS_SUCCESS, status);
        ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    }

    KxVirtualTimeScope m_time;
    KxTestFolder m_folder;
    HMODULE m_driver = nullptr;
    std::shared_ptr<SimProductCUsb> m_unit = std::make_shared<SimProductCUsb>();
    int m_id = 0;
    std::unique_ptr<KxAudioGraph> m_graph;
    std::unique_ptr<KxAudioGraph::Object> m_filter;
    std::unique_ptr<KxAudioGraph::Object> m_pin;
};

} // namespace

// Each frame is given before its bytes come, and the retrieve is left to wait at the unit: a
// retrieve that completes while the stand-in's Process is still returning loses the frame (the
// fault that keeps KxMidiOnUnit's render test off). The running status is the device's, so it
// carries across the transfers.
TEST_F(KxFamilyCMidi, RawMidiFillsCaptureFramesWithWholeMessages) {
    open(u"MidiCapture");
    const Bytes sysex = {0xF0, 0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0xF7};
    const std::vector<Bytes> sent = {{0x90, 0x3C, 0x64}, {0x3E, 0x64}, sysex, {0xC0, 0x05}, {0x06}};
    const std::vector<Bytes> expected = {
        {0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}, sysex, {0xC0, 0x05}, {0xC0, 0x06}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        auto frame = m_graph->submitCapture(*m_pin, 64);
        Sleep(20);
        EXPECT_FALSE(frame->done()) << "the retrieve waits for input";
        ASSERT_TRUE(m_unit->sendMidi(sent[i]));
        ASSERT_EQ(STATUS_SUCCESS, frame->wait());
        EXPECT_EQ(expected[i], eventBytes(*frame));
    }
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

TEST_F(KxFamilyCMidi, RenderFramesLeaveInPiecesOfTheInterruptMaximum) {
    open(u"MidiRender");
    Bytes sysex(20, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    ASSERT_EQ(STATUS_SUCCESS, m_graph->submitRender(*m_pin, KxAudioGraph::musicEvent(sysex))->wait());
    ASSERT_EQ(STATUS_SUCCESS,
              m_graph->submitRender(*m_pin, KxAudioGraph::musicEvent({0x90, 0x40, 0x7F}))->wait());
    for (int i = 0; i < 100 && m_unit->midiWrites().size() < 4; ++i) {
        Sleep(10);
    }
    const std::vector<Bytes> writes = m_unit->midiWrites();
    ASSERT_EQ(4u, writes.size());
    EXPECT_EQ(Bytes(sysex.begin(), sysex.begin() + 8), writes[0]);
    EXPECT_EQ(Bytes(sysex.begin() + 8, sysex.begin() + 16), writes[1]);
    EXPECT_EQ(Bytes(sysex.begin() + 16, sysex.end()), writes[2]);
    EXPECT_EQ((Bytes{0x90, 0x40, 0x7F}), writes[3]);
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

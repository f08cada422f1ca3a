// The machine's driver transport as a client sees it: the real interface library and back-end
// over the driver that serves the unit on the simulated USB bus. The library lists the unit as
// it listed the fake driver's, and the back-end's callback reader meets the application
// contexts: refused first, then waiting; notices; the idle completion; the end of callbacks.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinTime.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/VaderadadoCallbackRecord.h"
#include "vaderadado/common/VaderadadoDeviceDescriptor.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// What reaches an application's callback, and the back-end's trace lines of the reader.
struct Seen {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<std::string> readerLines;

    std::size_t messageCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
    void readerLine(const std::string& line) {
        if (line.find("readCallbacks") != std::string::npos ||
            line.find("callback reader") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex);
            readerLines.push_back(line);
        }
    }
    bool sawLine(const char* text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& line : readerLines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

void onCallback(void* user, const std::uint8_t* message) {
    auto* seen = static_cast<Seen*>(user);
    const std::uint32_t size = message[0] | message[1] << 8 | message[2] << 16 | message[3] << 24;
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->messages.emplace_back(message, message + size);
}

class KxDriverTransport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        ASSERT_TRUE(m_machine.start());
    }
    void TearDown() override {
        m_machine.stop();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
            EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
        }
    }

    // The pipe of the unit with the reader started, and the driver's context of its application.
    void openWithReader() {
        ASSERT_EQ(VADERADADO_OK, m_machine.openPipe(onCallback, &m_seen));
        std::uint32_t appId = 0;
        ASSERT_EQ(VADERADADO_OK, m_machine.api().applicationId(m_machine.pipe(), &appId));
        m_device = m_machine.device();
        ASSERT_NE(nullptr, m_device);
        m_context = m_device->AppContexts().FindById(appId, false);
        ASSERT_NE(nullptr, m_context);
        // The open returns once the reader's first request came back refused; its next one waits.
        waitPending();
    }
    void waitPending() {
        while (m_context->PendingRequests() != 1) {
            Sleep(1);
        }
    }
    void waitMessages(std::size_t count) {
        while (m_seen.messageCount() < count) {
            Sleep(1);
        }
    }
    std::uint32_t noticeValue(std::size_t index) {
        std::lock_guard<std::mutex> lock(m_seen.mutex);
        std::uint32_t value = 0;
        const std::vector<std::uint8_t>& message = m_seen.messages.at(index);
        EXPECT_TRUE(VaderadadoCallbackRecord::readNotice(message.data(), message.size(), value));
        return value;
    }

    KxVirtualTimeScope m_time;
    Seen m_seen;
    KxDriverTransportMachine m_machine{[this](const std::string& line) { m_seen.readerLine(line); }};
    KxUsbAudioDevice* m_device = nullptr;
    KxAppContext* m_context = nullptr;
};

TEST_F(KxDriverTransport, TheInterfaceLibraryListsTheUnitTheDriverServes) {
    SimMachine& machine = SimMachine::instance();
    ASSERT_NE(nullptr, machine.usbDevice(m_machine.id()));
    EXPECT_EQ(1u, KxKernelHost::deviceCount());
    const SimMachine::Device attached = machine.devices().back();
    // The driver's interface sits on the audio function's node, below the USB node.
    const auto interfaces = WinDeviceTree::instance().interfaces(kVaderadadoDriverInterfaceClass);
    ASSERT_EQ(1u, interfaces.size());
    DEVINST parent = 0;
    ASSERT_EQ(CR_SUCCESS, CM_Get_Parent(&parent, interfaces[0].devInst, 0));
    EXPECT_EQ(attached.usbNode, parent);

    std::uint32_t devices = 0;
    std::uint32_t size = 0;
    ASSERT_EQ(VADERADADO_OK, m_machine.api().count(&devices, &size));
    ASSERT_EQ(1u, devices);
    std::vector<std::uint8_t> bytes(size);
    ASSERT_EQ(VADERADADO_OK, m_machine.api().get(bytes.data(), size));
    VaderadadoDeviceDescriptor listed;
    ASSERT_TRUE(VaderadadoDeviceDescriptor::read(bytes.data(), size, listed));
    EXPECT_EQ(0x3A9Du, listed.vendorId);
    EXPECT_EQ(0x4241u, listed.productId);
    EXPECT_EQ(attached.usbNode, listed.devNode);
    EXPECT_EQ(WinUtf16ToUtf8(attached.interfacePath), listed.devicePath);

    EXPECT_TRUE(m_machine.detach());
    EXPECT_EQ(0u, KxKernelHost::deviceCount());
}

TEST_F(KxDriverTransport, TheReaderGetsEachNoticeAndAsksAgainAfterFiveQuietSeconds) {
    openWithReader();
    m_device->NotifyClients(5);
    waitMessages(1);
    {
        std::lock_guard<std::mutex> lock(m_seen.mutex);
        const std::vector<std::uint8_t> notice = {0x10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
        EXPECT_EQ(notice, m_seen.messages[0]);
    }
    // A change of rate posts a reset request and a format change in a row: both arrive.
    waitPending();
    m_device->NotifyClients(2);
    m_device->NotifyClients(6);
    waitMessages(3);
    EXPECT_EQ(2u, noticeValue(1));
    EXPECT_EQ(6u, noticeValue(2));

    // Quiet: the request completes with no data after 5 s, and the reader asks again.
    waitPending();
    const ULONG idle = m_context->IdleCompletions();
    const ULONGLONG start = GetTickCount64();
    while (m_context->IdleCompletions() == idle) {
        Sleep(100);
    }
    EXPECT_GE(GetTickCount64() - start, 4900u);
    waitPending();
    EXPECT_EQ(3u, m_seen.messageCount());
    m_device->NotifyClients(5);
    waitMessages(4);
    EXPECT_EQ(5u, noticeValue(3));
}

TEST_F(KxDriverTransport, SurpriseRemovalEndsTheReaderWithTheEndRecord) {
    openWithReader();
    EXPECT_TRUE(m_machine.surpriseRemove());
    // The end record with its reset flag reaches the application as a reset request.
    waitMessages(1);
    EXPECT_EQ(kVaderadadoAsioResetRequest, noticeValue(0));
    while (!m_seen.sawLine("the callback reader ended")) {
        Sleep(1);
    }
    EXPECT_TRUE(m_seen.sawLine("IM_CALLBACK_TERMINATE"));
}

} // namespace

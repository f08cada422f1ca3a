// The HID port and interface over the HID class stand-in, on virtual time: report framing, the
// length rules, time-outs that cancel the read, the open retries and a HID node found below the
// device's USB node.

#include "updater/devices/KxHidMsgPort.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "platform/hid/WinHidDevice.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "updater/devices/KxHIDImpl_Win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Builds a small device tree for each test, a USB node with an interface node below it and a HID
// node below that, and registers a simulated HID device on the last one. Tests feed input with
// m_device->inputReport() and look at the output through written().
class HidLayer : public ::testing::Test {
public:
    void SetUp() override {
        static std::atomic<int> serial{0};
        // Each SetUp takes the next letter from A to Z for its node names, so neighbouring tests
        // in one process don't share instance ids.
        const std::u16string id = u"HIDTEST\\" + std::u16string(1, char16_t(u'A' + serial++ % 26)) + u"\\";
        WinDeviceTree& tree = WinDeviceTree::instance();
        m_usb = tree.addNode(WinDeviceTree::kRoot, id + u"USB", {}, u"receiver");
        m_function = tree.addNode(m_usb, id + u"MI_00", {}, u"interface");
        m_hidNode = tree.addNode(m_function, id + u"HID", {}, u"hid");
        // A report is 65 bytes long: the report id and 64 bytes of data. The callback keeps a copy
        // of what was written and returns true to accept it.
        m_device = std::make_shared<WinHidDevice>(65, [this](const std::vector<std::uint8_t>& report) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written.push_back(report);
            return true;
        });
        m_path = tree.addInterface(m_hidNode, GUID_DEVINTERFACE_HID, u"", m_device);
        ASSERT_FALSE(m_path.empty());
        m_record.vendorId = 0x3A9D;
        m_record.productId = 0x5749;
        // The record names the top USB node, not the HID node, so a port built from the descriptor
        // has to search two levels down to reach the interface.
        m_record.devInst = m_usb;
        m_descriptor = KxDeviceDescriptor{KxDeviceDescriptor::kUsb, &m_record};
    }

    // Removing the USB node is enough even for tests that have already removed the HID node or its
    // interface.
    void TearDown() override { WinDeviceTree::instance().removeNode(m_usb); }

    // Returns a copy made under the lock, so a test can examine it while the device callback is
    // still free to append.
    std::vector<std::vector<std::uint8_t>> written() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }

    KxVirtualTimeScope m_time;
    DEVINST m_usb = 0;
    DEVINST m_function = 0;
    DEVINST m_hidNode = 0;
    std::shared_ptr<WinHidDevice> m_device;
    std::u16string m_path;
    KxUsbDeviceRecord m_record;
    KxDeviceDescriptor m_descriptor;
    // Guards m_written, which the device callback fills and written() copies.
    std::mutex m_mutex;
    std::vector<std::vector<std::uint8_t>> m_written;
};

// Builds a full report whose data byte k is first + k, behind the id in byte 0. With report(7, 10)
// the data byte 7 is therefore 17, which lets a test see how much of a report was copied.
std::vector<std::uint8_t> report(std::uint8_t id, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(65);
    bytes[0] = id;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i - 1);
    }
    return bytes;
}

TEST_F(HidLayer, WritesPadTo65BytesAndRefuseMoreThan64) {
    KxHIDImpl_Win hid(m_path.c_str());
    ASSERT_EQ(hid.open(), 0);
    std::uint8_t data[65] = {};
    for (int i = 0; i < 65; ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(hid.writeReport(0, data, 3), 0);
    EXPECT_EQ(hid.writeReport(0, data, 64), 0);
    // 65 data bytes would need 66 with the report id, so the call is refused. Neither this write
    // nor the one with a null pointer reaches the device, hence only two reports below.
    EXPECT_EQ(hid.writeReport(0, data, 65), KxUSBHIDItf::kBadLength);
    EXPECT_EQ(hid.writeReport(0, nullptr, 1), KxUSBHIDItf::kBadLength);
    const auto out = written();
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), 65u);
    EXPECT_EQ(out[0][0], 0);
    // The data starts behind the report id, so the last of the three bytes, value 2, sits at index
    // 3 and the 0xFF padding runs from index 4 to 64.
    EXPECT_EQ(out[0][3], 2);
    for (std::size_t i = 4; i < 65; ++i) {
        EXPECT_EQ(out[0][i], 0xFF) << i;
    }
    EXPECT_EQ(out[1][64], 63);
    hid.close();
    EXPECT_EQ(hid.writeReport(0, data, 3), KxUSBHIDItf::kNotOpen);
}

TEST_F(HidLayer, ReadsCutLongReportsAndTimeOutOnVirtualTime) {
    KxHIDImpl_Win hid(m_path.c_str());
    ASSERT_EQ(hid.open(), 0);
    m_device->inputReport(report(7, 10));
    std::uint8_t data[64] = {};
    std::uint8_t id = 0;
    // The length goes in as the room in the buffer and comes back as the size of the report's
    // data, so it has to be set again before each read.
    std::uint32_t length = 8;
    EXPECT_EQ(hid.readReport(&id, data, &length), KxUSBHIDItf::kReportCut);
    EXPECT_EQ(id, 7);
    // The full 64 is reported although only 8 bytes were copied: data[7] holds 17 and data[8] is
    // untouched.
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(data[7], 17);
    EXPECT_EQ(data[8], 0);
    length = 65;
    EXPECT_EQ(hid.readReport(&id, data, &length), KxUSBHIDItf::kBadLength);

    // Nothing comes: the read ends after 5000 virtual ms, cancelled, and a later report is not
    // lost to it.
    const std::uint64_t before = KxClock::now();
    length = 64;
    EXPECT_EQ(hid.readReport(&id, data, &length), KxUSBHIDItf::kReadTimedOut);
    EXPECT_EQ(length, 0u);
    // The clock counts nanoseconds, so 5000 ms is 5000 * 1000 * 1000.
    EXPECT_GE(KxClock::now() - before, 5000ull * 1000 * 1000);
    // Had the timed-out read stayed pending it could have taken this report, and the read below
    // would have waited in vain.
    m_device->inputReport(report(0, 1));
    length = 64;
    EXPECT_EQ(hid.readReport(&id, data, &length), 0);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(data[0], 1);
}

TEST_F(HidLayer, AnEmptyReportIsAFailedRead) {
    // A device whose reports carry nothing at all.
    auto empty = std::make_shared<WinHidDevice>(0, [](const std::vector<std::uint8_t>&) { return true; });
    const std::u16string path =
        WinDeviceTree::instance().addInterface(m_hidNode, GUID_DEVINTERFACE_HID, u"empty", empty);
    ASSERT_FALSE(path.empty());
    KxHIDImpl_Win hid(path.c_str());
    ASSERT_EQ(hid.open(), 0);
    empty->inputReport({});
    std::uint8_t data[64] = {};
    // Starts at a value other than 0 to show that the failed read resets the id as well as the
    // length.
    std::uint8_t id = 9;
    std::uint32_t length = 64;
    EXPECT_EQ(hid.readReport(&id, data, &length), KxUSBHIDItf::kReadFailed);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(length, 0u);
}

TEST_F(HidLayer, UnpluggedDeviceFailsReadsAndOpens) {
    KxHIDImpl_Win hid(m_path.c_str());
    ASSERT_EQ(hid.open(), 0);
    // The interface stays registered in the tree, so the failures below come from the device
    // itself and not from a path that can't be found.
    m_device->unplug();
    std::uint8_t data[64] = {};
    std::uint8_t id = 0;
    std::uint32_t length = 64;
    EXPECT_EQ(hid.readReport(&id, data, &length), KxUSBHIDItf::kReadFailed);
    EXPECT_EQ(hid.writeReport(0, data, 4), KxUSBHIDItf::kWriteFailed);
    EXPECT_EQ(hid.open(), KxUSBHIDItf::kNotOpen);
}

TEST_F(HidLayer, PortFindsTheGrandchildAndReadsWholeReports) {
    KxHidMsgPort port(&m_descriptor, kHidMode, 64);
    ASSERT_NE(port.hidInterface(), nullptr);
    EXPECT_EQ(std::u16string(static_cast<KxHIDImpl_Win*>(port.hidInterface())->devicePath()), m_path);
    std::uint8_t data[64] = {};
    // Not opened yet, so the read is refused at once with -1.
    EXPECT_EQ(port.read(data, 8), -1);
    ASSERT_EQ(port.open(), 0);
    // Opening an open port returns 2 and leaves it usable, as the reads below show.
    EXPECT_EQ(port.open(), 2);
    // Both reports are queued before the first read, which makes it visible whether a short read
    // keeps its remainder or drops it.
    m_device->inputReport(report(0, 40));
    m_device->inputReport(report(0, 90));
    EXPECT_EQ(port.read(data, 8), 8);
    EXPECT_EQ(data[0], 40);
    EXPECT_EQ(data[7], 47);
    // The next read takes the next report: the rest of the first is gone.
    EXPECT_EQ(port.read(data, 64), 64);
    EXPECT_EQ(data[0], 90);
    // A length must lie between 1 and the 64 given to the constructor; 65 and 0 are both refused.
    EXPECT_EQ(port.read(data, 65), -1);
    EXPECT_EQ(port.read(data, 0), -1);
    EXPECT_EQ(port.write(data, 64), 0);
    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(port.write(data, 64), -1);
    // A closed port can be opened again.
    ASSERT_EQ(port.open(), 0);
}

TEST_F(HidLayer, OpenRetriesFiveTimesAQuarterSecondApart) {
    KxHidMsgPort port(&m_descriptor, kHidMode, 64);
    ASSERT_NE(port.hidInterface(), nullptr);
    // The interface leaves for 600 ms: the third attempt finds it back.
    const std::u16string path = m_path;
    WinDeviceTree::instance().removeInterface(path);
    // CreateThread takes a plain function pointer, so the lambda can't capture and gets the
    // fixture through its parameter instead.
    HANDLE returner = CreateThread(
        nullptr, 0,
        [](LPVOID self) -> DWORD {
            auto* test = static_cast<HidLayer*>(self);
            Sleep(600);
            // Registered on the same node with the same arguments as in SetUp, so that the old
            // path leads to the device again and also serves for the second removal.
            WinDeviceTree::instance().addInterface(test->m_hidNode, GUID_DEVINTERFACE_HID, u"",
                                                   test->m_device);
            return 0;
        },
        this, 0, nullptr);
    const std::uint64_t before = KxClock::now();
    EXPECT_EQ(port.open(), 0);
    const std::uint64_t waited = (KxClock::now() - before) / 1000000;
    // The interface is back at 600 ms and the attempts are 250 ms apart, so the open succeeds at
    // about 750 ms. The bounds leave a quarter second on either side.
    EXPECT_GE(waited, 500u);
    EXPECT_LT(waited, 1000u);
    // The thread uses the fixture's members, so it must have ended before the test returns.
    WaitForSingleObject(returner, INFINITE);
    CloseHandle(returner);

    // Gone for good: five attempts, then the interface's failure.
    port.close();
    WinDeviceTree::instance().removeInterface(path);
    const std::uint64_t start = KxClock::now();
    EXPECT_EQ(port.open(), KxUSBHIDItf::kNotOpen);
    // Five times 250 ms. A pause belongs to every attempt; pauses only between the attempts would
    // add up to 1000.
    EXPECT_EQ((KxClock::now() - start) / 1000000, 1250u);
}

TEST_F(HidLayer, NoHidNodeGivesAPortWithoutInterface) {
    WinDeviceTree::instance().removeNode(m_hidNode);
    KxHidMsgPort port(&m_descriptor, kHidMode, 64);
    EXPECT_EQ(port.hidInterface(), nullptr);
    // Without an interface the port can still be constructed and called: open() returns 2, and
    // reads and writes return -1.
    EXPECT_EQ(port.open(), 2);
    std::uint8_t data[64] = {};
    EXPECT_EQ(port.read(data, 8), -1);
    EXPECT_EQ(port.write(data, 8), -1);
    // A non-USB descriptor finds nothing either.
    KxDeviceDescriptor other{KxDeviceDescriptor::kVaderadado, &m_record};
    KxHidMsgPort none(&other, kHidMode, 64);
    EXPECT_EQ(none.hidInterface(), nullptr);
}

} // namespace

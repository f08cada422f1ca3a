// Arrival and removal as the device manager follows them: the platform's device notices reach
// its monitor window, the real back-end serves the pipes, the fake driver stands for the kernel
// driver. Notices the platform never sends (an arrival of a listed path, a removal path in
// another case) are handed to the manager's hot-plug entry points directly.

#include "vaderadado/library/tests/VaderadadoTestDevice.h"
#include "vaderadado/library/tests/VaderadadoTestMachine.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinPath.h"
#include "vaderadado/common/VaderadadoConnectMessage.h"
#include "vaderadado/library/VaderadadoDeviceManager_Win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vaderadado_test;

// Drives a device manager created directly in the test program through a table of hot-plug cases,
// without the library's exports. A harness prepares the simulated machine, starts and stops the
// manager and turns its recorded connect messages into pairs of state and index. Cases plug a
// device before the start to have it found by the scan, or after it to have it announced by a
// notice. They then compare the device list, the notices and the fake driver's records.
struct Notice {
    std::uint32_t state;
    std::uint32_t index;
};

// The constructor does not create a manager: a case calls start once its devices are as it wants
// them, and the accessors below may be used only after that.
class HotPlug {
public:
    HotPlug() {
        WinSetDebugOutputHook([](const std::string&) {});
        KxClock::setVirtual(true);
        m_machine.copyToSystemFolder(KX_BACKEND_MODULE, "VaderadadoRivoQs2BackEnd64.dll");
        m_machine.writeSystemFile("kxconfig.xml", "<kxconfig><device ProductId=\"0x4241\" "
                                                  "library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>");
    }
    ~HotPlug() {
        // The manager is shut down first, while the virtual clock, the debug hook and the recorder
        // it reports to are still in place.
        stop();
        KxClock::setVirtual(false);
        WinSetDebugOutputHook({});
    }
    HotPlug(const HotPlug&) = delete;
    HotPlug& operator=(const HotPlug&) = delete;

    // A new manager, started and listening for connect notices.
    void start() {
        // Ends an earlier manager first, so a second call amounts to a fresh scan. The recorder is
        // not cleared, so notices add up over restarts.
        stop();
        m_manager = std::make_unique<VaderadadoDeviceManager_Win>();
        // These assertions leave start only. The case then goes on, and the failure is reported at
        // the end.
        ASSERT_EQ(m_manager->initialize(), VADERADADO_OK);
        ASSERT_EQ(m_manager->registerCallback(nullptr, &Recorder::callback, &m_connects, 6, 0),
                  VADERADADO_OK);
    }
    void stop() {
        // Does nothing without a manager, so cases may stop early and the destructor can still
        // call it.
        if (m_manager) {
            m_manager->shutdown();
            m_manager.reset();
        }
    }

    // The reference is valid until the next start or stop, which destroys the object.
    VaderadadoDeviceManager_Win& manager() { return *m_manager; }

    std::vector<VaderadadoDeviceDescriptor> listed() {
        std::uint32_t count = 0;
        std::uint32_t size = 0;
        EXPECT_EQ(m_manager->getDescriptorCount(&count, &size), VADERADADO_OK);
        std::vector<VaderadadoDeviceDescriptor> out(count);
        // With nothing listed there is no buffer to fill, so the second call is skipped.
        if (count == 0) {
            return out;
        }
        Bytes bytes(count * size);
        EXPECT_EQ(m_manager->getDescriptors(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                  VADERADADO_OK);
        for (std::uint32_t i = 0; i < count; ++i) {
            EXPECT_TRUE(VaderadadoDeviceDescriptor::read(&bytes[i * size], size, out[i]));
        }
        return out;
    }

    // The connect notices so far, waiting until there are at least `count`.
    std::vector<Notice> notices(std::size_t count = 0) {
        std::vector<Notice> out;
        // With the default count of 0 this does not wait and returns what has arrived so far,
        // which is how a case checks that there were no notices. The result may hold more than was
        // asked for.
        for (const Bytes& bytes : m_connects.waitFor(count)) {
            VaderadadoConnectMessage message;
            EXPECT_TRUE(VaderadadoConnectMessage::read(bytes.data(), bytes.size(), message));
            out.push_back(Notice{message.state, message.descriptor.index});
        }
        return out;
    }

    static std::string upper(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    }

private:
    VaderadadoTestMachine m_machine;
    // Declared before the manager and so destroyed after it: the manager holds a pointer to this
    // recorder for its callbacks.
    Recorder m_connects;
    std::unique_ptr<VaderadadoDeviceManager_Win> m_manager;
};

struct HotPlugCase {
    const char* name;
    std::function<void(HotPlug&)> run;
};

const HotPlugCase kCases[] = {
    {"ArrivalOfAListedPathListsNothing",
     [](HotPlug& h) {
         Device device;
         device.plug(u"0101");
         h.start();
         ASSERT_EQ(h.listed().size(), 1u);
         const std::string path = WinUtf16ToUtf8(device.usbPath);
         // The path is announced once as listed and once in capitals. Both must be recognised as
         // the device already there, so the comparison has to ignore case.
         for (const std::string& notice : {path, HotPlug::upper(path)}) {
             EXPECT_EQ(h.manager().deviceArrived(WinUtf8ToUtf16(notice).c_str()), VADERADADO_OK);
         }
         EXPECT_EQ(h.listed().size(), 1u);
         EXPECT_TRUE(h.notices().empty());
         device.unplug();
     }},
    {"ArrivalBeforeTheDriverInterfaceIsPrunedAndFoundLater",
     [](HotPlug& h) {
         h.start();
         Device early;
         // The last argument leaves the driver out, so the device arrives without an interface to
         // open.
         early.plug(u"0102", u"USB\\VID_3A9D&PID_4241&REV_0100", false);
         // Notices are handled in order: once the next device is announced, the first was seen.
         Device next;
         next.plug(u"0103");
         // The single notice belongs to the second device; the first brings none and stays off the
         // list.
         const std::vector<Notice> seen = h.notices(1);
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].state, VaderadadoConnectMessage::kArrived);
         ASSERT_EQ(h.listed().size(), 1u);
         EXPECT_EQ(h.listed()[0].devicePath, WinUtf16ToUtf8(next.usbPath));

         early.attachDriver();
         // Attaching the driver is followed by a new manager, whose start-up scan finds both
         // devices.
         h.start();
         EXPECT_EQ(h.listed().size(), 2u);
         early.unplug();
         next.unplug();
     }},
    {"RemovalPathInAnotherCaseRemovesTheDevice",
     [](HotPlug& h) {
         Device device;
         device.plug(u"0104");
         h.start();
         ASSERT_EQ(h.listed().size(), 1u);
         const std::string path = HotPlug::upper(WinUtf16ToUtf8(device.usbPath));
         EXPECT_EQ(h.manager().deviceRemoved(WinUtf8ToUtf16(path).c_str()), VADERADADO_OK);
         EXPECT_TRUE(h.listed().empty());
         const std::vector<Notice> seen = h.notices(1);
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].state, VaderadadoConnectMessage::kRemoved);
         EXPECT_EQ(seen[0].index, 0u);
         // Stopped before the real unplug, so the platform's own removal notice cannot reach a
         // manager that has already removed the device.
         h.stop();
         device.unplug();
     }},
    {"RemovalEndsAPipeTwoClientsShareOnce",
     [](HotPlug& h) {
         Device device;
         device.plug(u"0105");
         h.start();
         VaderadadoPipe first = nullptr;
         VaderadadoPipe second = nullptr;
         ASSERT_EQ(h.manager().openPipe(0, &first), VADERADADO_OK);
         ASSERT_EQ(h.manager().openPipe(0, &second), VADERADADO_OK_NOTHING_NEW);
         ASSERT_EQ(first, second);
         device.unplug();
         h.notices(1);
         // The connect notice comes before the pipe is ended, so the handles are tried only after
         // the driver's contexts have closed.
         waitForClosedContexts(device);
         const Bytes request = words({16, IM_GET_DRIVER_VERSION, 0, 1});
         std::uint8_t reply[32];
         std::uint32_t returned = 0;
         // Both variables hold the same handle, so this also shows that a repeated late close gets
         // the same answer.
         for (VaderadadoPipe pipe : {first, second}) {
             EXPECT_EQ(h.manager().message(pipe, request.data(), reply, sizeof reply, &returned),
                       VADERADADO_ERR_NOT_FOUND);
             EXPECT_EQ(h.manager().closePipe(pipe), VADERADADO_ERR_NOT_FOUND);
         }
         // One surprise-removal notice and one reader wake-up: the back-end was cleaned up once.
         std::size_t simulated = 0;
         for (const auto& received : device.driver->received()) {
             // The comparison adds 1 for a match and 0 otherwise. A second cleanup would push the
             // sum past 2.
             simulated += vaderadadoLoadU32(&received.message[4]) == IM_SIMULATE_CALLBACK;
         }
         EXPECT_EQ(simulated, 2u);
     }},
    {"HardwareIdForms",
     [](HotPlug& h) {
         // The ids are written in lower case, with # in place of &, and with another vendor. The
         // first two must give the same vendor and product numbers, and the third must not be
         // listed.
         Device lower;
         lower.plug(u"0106", u"usb\\vid_3a9d&pid_4241&rev_0100");
         Device hashes;
         hashes.plug(u"0107", u"USB\\VID_3A9D#PID_4241#REV_0100");
         Device otherVendor;
         otherVendor.plug(u"0108", u"USB\\VID_1234&PID_4241&REV_0100");
         h.start();
         const std::vector<VaderadadoDeviceDescriptor> devices = h.listed();
         ASSERT_EQ(devices.size(), 2u);
         for (const VaderadadoDeviceDescriptor& d : devices) {
             EXPECT_EQ(d.vendorId, 0x3A9Du);
             EXPECT_EQ(d.productId, 0x4241u);
         }
         // The list keeps the order in which the devices were plugged in.
         EXPECT_EQ(devices[0].devicePath, WinUtf16ToUtf8(lower.usbPath));
         EXPECT_EQ(devices[1].devicePath, WinUtf16ToUtf8(hashes.usbPath));
         lower.unplug();
         hashes.unplug();
         otherVendor.unplug();
     }},
};

class HotPlugTable : public ::testing::TestWithParam<HotPlugCase> {};

TEST_P(HotPlugTable, Case) {
    // Each case gets a harness of its own, whose destructor stops the manager even if an assertion
    // ended the case early.
    HotPlug hotPlug;
    GetParam().run(hotPlug);
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// characters GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Notices, HotPlugTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The bag and the device exchanges through the real chain: the interface library and its
// back-end installed in the machine root, the USB driver in the kernel stand-in, and the units'
// own USB faces on the simulated bus.

#include "controlpanel/Conduit2Device.h"
#include "controlpanel/Conduit2DeviceBag.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinFolders.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/products/SimProductFUsb.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// copy_file without options throws when the target exists, so this runs once per machine root.
void installLibrary() {
    const std::string folder = WinMachineRoot() + "/ProgramData/Tarsel/Vaderadado";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(KX_VADERADADO_MODULE, folder + "/Vaderadado.so");
}

// Returns the new unit's id, which the test needs to detach it again; the tests take 0 as a failed
// attach.
int attachFloorUnit(std::uint16_t productId, const char* serial) {
    SimMachine::DeviceSpec described;
    described.productId = productId;
    described.usbFace = true;
    described.serial = serial;
    described.transport = SimMachine::Transport::Driver;
    return SimMachine::instance().attach(described);
}

// Reads each kept unit's product id, the 32-bit little-endian word at offset 12 of its descriptor,
// in the bag's order.
std::vector<std::uint32_t> keptIds(const Conduit2DeviceBag& bag) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < bag.count(); ++i) {
        ids.push_back(vaderadadoLoadU32(bag.descriptor(i) + 12));
    }
    return ids;
}

// Starts each test with one floor unit attached through the driver, the family id at 0x4241 and
// the library installed. Units that a test adds go into m_extra, so that TearDown can check and
// detach them.
class DeviceChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        // The family id is shared by the whole process and a bag may overwrite it, so it is set
        // again before each test.
        KxFamilyId() = 0x4241;
        installLibrary();
    }
    void TearDown() override {
        // The extra units go before the machine stops, since the check at the end expects no
        // kernel device to be left. Their protocol errors are read first, while the unit can still
        // be looked up.
        for (int id : m_extra) {
            const auto usb = SimMachine::instance().usbDevice(id);
            if (usb) {
                EXPECT_EQ(0u, usb->protocolErrors());
            }
            SimMachine::instance().detach(id);
        }
        const auto usb = SimMachine::instance().usbDevice(m_machine.id());
        if (usb) {
            EXPECT_EQ(0u, usb->protocolErrors());
        }
        if (auto face = m_machine.face()) {
            EXPECT_EQ(0u, face->protocolErrors());
        }
        m_machine.stop();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
    }

    // Declared before the machine, so virtual time starts before it and ends after it.
    KxVirtualTimeScope m_time;
    KxDriverTransportMachine m_machine{{}, false, true};
    std::vector<int> m_extra;
};

// Lists three units: the fixture's own, a second 0x4241 and the sibling 0x4242. The family id
// begins as 0x4241 and ends as 0x4242, the id of the last unit in the list.
TEST_F(DeviceChain, TheBagKeepsTheFamilysUnitsInListOrder) {
    const int second = attachFloorUnit(0x4241, "DRV2");
    ASSERT_NE(0, second);
    m_extra.push_back(second);
    const int sibling = attachFloorUnit(0x4242, "DRV3");
    ASSERT_NE(0, sibling);
    m_extra.push_back(sibling);

    Conduit2DeviceBag bag;
    EXPECT_EQ(VADERADADO_OK, bag.status());
    EXPECT_NE(0u, bag.version());
    EXPECT_EQ((std::vector<std::uint32_t>{0x4241, 0x4241, 0x4242}), keptIds(bag));
    EXPECT_EQ(0x4242u, KxFamilyId()) << "the family id takes the kept unit's id";
    for (std::uint32_t i = 0; i < bag.count(); ++i) {
        // The word at offset 4 is the unit's place in the list, here 0, 1 and 2.
        EXPECT_EQ(i, vaderadadoLoadU32(bag.descriptor(i) + 4));
    }
    // An index one past the end gives null instead of reading beyond the list.
    EXPECT_EQ(nullptr, bag.descriptor(bag.count()));
}

// Reads the unit's starting settings, changes them and reads them back, to show which values a set
// call alters and which it leaves alone.
TEST_F(DeviceChain, SettingsExchangesOfTheFloorUnit) {
    Conduit2DeviceBag bag;
    ASSERT_EQ(1u, bag.count());
    {
        Conduit2Device device(bag, bag.descriptor(0));
        ASSERT_NE(nullptr, device.pipe());
        EXPECT_STREQ("0", device.indexText());
        EXPECT_EQ(0x4241u, device.productId());

        std::uint32_t bits = 0, frames = 0;
        ASSERT_FALSE(vaderadadoFailed(device.getAsioSettings(bits, frames)));
        EXPECT_EQ(24u, bits);
        EXPECT_EQ(512u, frames);

        // The ASIO rate before: the format request carries rate 0, which keeps it.
        auto asioRate = [&] {
            // One 20-byte buffer serves as request and reply. It starts with its own size, then
            // the message number, and the rate comes back at offset 16.
            std::uint8_t record[20] = {};
            vaderadadoStoreU32(record, 20);
            vaderadadoStoreU32(record + 4, IM_ASIO_GET_FORMAT);
            bag.library().message(device.pipe(), record, record, 20, nullptr);
            return vaderadadoLoadU32(record + 16);
        };
        const std::uint32_t rate = asioRate();
        EXPECT_FALSE(vaderadadoFailed(device.setAsioSettings(16, 256)));
        ASSERT_FALSE(vaderadadoFailed(device.getAsioSettings(bits, frames)));
        EXPECT_EQ(16u, bits);
        EXPECT_EQ(256u, frames);
        EXPECT_EQ(rate, asioRate());

        std::uint32_t packets = 0;
        EXPECT_FALSE(vaderadadoFailed(device.setPacketsPerQuantum(9)));
        ASSERT_FALSE(vaderadadoFailed(device.getPacketsPerQuantum(packets)));
        // Setting 9 packets reports success, yet 6 is read back. A caller that needs the value in
        // force must read it again after setting it.
        EXPECT_EQ(6u, packets);

        // 123.0 and 7 are marker values: finding them again after the failed call shows that it
        // left the caller's format untouched.
        Conduit2Format format{123.0f, 7};
        EXPECT_EQ(VADERADADO_ERR_DEVICE_IO, device.getDefaultFormat(format))
            << "the unit has no default format";
        EXPECT_EQ(123.0f, format.sampleRate);
        EXPECT_EQ(7u, format.bitDepth);

        ASSERT_FALSE(vaderadadoFailed(device.getFormat(format)));
        EXPECT_EQ(48000.0f, format.sampleRate);
        // Still 24 although the ASIO depth was set to 16 above, so the two depths are separate
        // settings.
        EXPECT_EQ(24u, format.bitDepth);
    }
}

// A device whose index matches no unit gets no pipe, and each exchange must then fail without
// touching the caller's variables.
TEST_F(DeviceChain, EveryExchangeWithoutAPipeIsNotSupported) {
    Conduit2DeviceBag bag;
    ASSERT_EQ(1u, bag.count());
    // The bag's descriptor is copied so that its index can be changed. All else in it stays that
    // of a real unit, which leaves the index as the one reason for the missing pipe.
    std::vector<std::uint8_t> descriptor(bag.descriptor(0), bag.descriptor(0) + 532);
    vaderadadoStoreU32(descriptor.data() + 4, 77); // no such device
    Conduit2Device device(bag, descriptor.data());
    ASSERT_EQ(nullptr, device.pipe());
    EXPECT_STREQ("77", device.indexText());
    std::uint32_t bits = 1, frames = 2, packets = 3;
    Conduit2Format format{44100.0f, 16};
    EXPECT_EQ(VADERADADO_ERR_NOT_SUPPORTED, device.getAsioSettings(bits, frames));
    EXPECT_EQ(VADERADADO_ERR_NOT_SUPPORTED, device.setAsioSettings(16, 256));
    EXPECT_EQ(VADERADADO_ERR_NOT_SUPPORTED, device.getPacketsPerQuantum(packets));
    EXPECT_EQ(VADERADADO_ERR_NOT_SUPPORTED, device.setPacketsPerQuantum(4));
    EXPECT_EQ(VADERADADO_ERR_NOT_SUPPORTED, device.getDefaultFormat(format));
    EXPECT_EQ(VADERADADO_ERR_NOT_SUPPORTED, device.setDefaultFormat(format));
    EXPECT_EQ(VADERADADO_ERR_NOT_SUPPORTED, device.getFormat(format));
    // The values set before the calls are still there, so a caller's defaults survive a failed
    // read.
    EXPECT_EQ(1u, bits);
    EXPECT_EQ(2u, frames);
    EXPECT_EQ(3u, packets);
    EXPECT_EQ(44100.0f, format.sampleRate);
}

// Removes the installed library and puts copies under both file names in the working folder. The
// bag must report that it has no back-end and stay empty, not pick up one of the copies.
TEST_F(DeviceChain, ALibraryInTheWorkingFolderIsNeverLoaded) {
    std::filesystem::remove(WinMachineRoot() + "/ProgramData/Tarsel/Vaderadado/Vaderadado.so");
    KxTestFolder working;
    std::filesystem::copy_file(KX_VADERADADO_MODULE, working.host("Vaderadado.so"));
    std::filesystem::copy_file(KX_VADERADADO_MODULE, working.host("Vaderadado.dll"));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(working.host());
    {
        Conduit2DeviceBag bag;
        EXPECT_EQ(VADERADADO_ERR_NO_BACKEND, bag.status());
        EXPECT_EQ(0u, bag.count());
    }
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(before);
}

// A family F unit on the driver transport, served by the driver's own family F.
class ProductFChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        KxFamilyId() = 0x4241;
        installLibrary();
    }
    void TearDown() override {
        for (int id : m_extra) {
            SimMachine::instance().detach(id);
        }
        m_machine.stop();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
    }

    KxVirtualTimeScope m_time;
    // Declared before the machine because the machine's initializer takes it.
    std::shared_ptr<SimProductFUsb> m_unit = std::make_shared<SimProductFUsb>();
    KxDriverTransportMachine m_machine{0x5061, SimProductFUsb::descriptors(0x5061), m_unit};
    std::vector<int> m_extra;
};

// A unit of another family is not an error: the status is OK and the list is empty. Once a 0x4241
// unit is attached, a new bag lists that one alone.
TEST_F(ProductFChain, AnotherFamilysUnitIsNotListed) {
    {
        Conduit2DeviceBag bag;
        EXPECT_EQ(VADERADADO_OK, bag.status());
        EXPECT_EQ(0u, bag.count());
    }
    const int unit = attachFloorUnit(0x4241, "DRV2");
    ASSERT_NE(0, unit);
    m_extra.push_back(unit);
    Conduit2DeviceBag bag;
    EXPECT_EQ((std::vector<std::uint32_t>{0x4241}), keptIds(bag));
}

// The panel's id 0x5062 differs from the attached 0x5061, but both belong to one group, so the
// unit is kept and the family id becomes 0x5061. The floor unit 0x4241 is left out.
TEST_F(ProductFChain, APanelOfFamilyFKeepsOnlyItsGroup) {
    KxFamilyId() = 0x5062;
    const int unit = attachFloorUnit(0x4241, "DRV2");
    ASSERT_NE(0, unit);
    m_extra.push_back(unit);
    Conduit2DeviceBag bag;
    EXPECT_EQ((std::vector<std::uint32_t>{0x5061}), keptIds(bag));
    EXPECT_EQ(0x5061u, KxFamilyId());
}

} // namespace

// Device objects' information: the driver's version and provider read from the machine's
// registry for the device and its child nodes, hardware ids and version texts, composite
// information, state words and descriptor matching.

#include "devlib/devices/KxUsbDeviceRecord.h"
#include "devlib/devices/tests/DeviceCenterFixture.h"
#include "platform/win32/WinDeviceTree.h"

#include <cstring>

namespace {

// Every test here needs the library in place before the center starts, as the device objects are
// made by the start.
class DeviceInformation : public DeviceCenterFixture {
protected:
    void SetUp() override {
        DeviceCenterFixture::SetUp();
        installLibrary();
    }
};

TEST_F(DeviceInformation, DriverInformationOfTheNodeAndItsChildrenFromTheRegistry) {
    attach("QS0001", 0x4241, "1.2.3.4");
    ASSERT_EQ(start(), 0);
    // The start's first notice carries the handle; at(0) throws when there is none, which fails
    // the test instead of reading past the end.
    const DEVHANDLE unit = m_notes.take().at(0).handle;
    // A child without a vendor id in its hardware id is left out.
    const DEVINST usbNode = SimMachine::instance().devices().at(0).usbNode;
    ASSERT_NE(
        WinDeviceTree::instance().addNode(usbNode, u"USB\\ROOT_HUB30\\4&0", {u"USB\\ROOT_HUB30"}, u"Hub"),
        0u);

    KxVariant info;
    // The variant begins as a plain number to show that the call replaces whatever it was given
    // with an array.
    info = KxVariant(7);
    m_center->getDeviceDriverInfo(unit, info);
    ASSERT_EQ(info.type(), KxVariant::TypeArray);
    // The count is 3 with the hub in the tree, so the added node contributes no entry.
    ASSERT_EQ(info.count(), 3);
    for (int i = 0; i < 3; ++i) {
        const KxVariant& driver = info.itemAt(i);
        EXPECT_EQ(driver.valueForKey("DeviceDriverVersion").type(), KxVariant::TypeUInt32);
        EXPECT_EQ(driver.valueForKey("DeviceDriverVersion").toUInt32(), 0x01020403u);
        EXPECT_STREQ(driver.valueForKey("DeviceDriverVersionString").stringValue().c_str(), "1.2.3.4");
        EXPECT_STREQ(driver.valueForKey("DeviceDriverProviderString").stringValue().c_str(), "Tarsel");
    }
    // No device under the handle: the info is still emptied.
    m_center->getDeviceDriverInfo(unit + 100, info);
    EXPECT_EQ(info.type(), KxVariant::TypeArray);
    EXPECT_EQ(info.count(), 0);

    // The info is still the emptied array from the call before, so the one entry counted comes
    // from this call.
    m_center->getDeviceCompositeInfo(unit, info);
    ASSERT_EQ(info.count(), 1);
    EXPECT_EQ(info.itemAt(0).valueForKey("ComponentMidiId").toUInt32(), 0xFFFFFFFFu);
    // The device's own method does not turn another type into an array: a text stays a text.
    KxVariant notAnArray("text");
    device(unit)->getDeviceCompositeInfo(notAnArray);
    EXPECT_EQ(notAnArray.type(), KxVariant::TypeString);
}

TEST_F(DeviceInformation, UpdateRequiredIsPostedOnceAndStateChangesOnlyWhenReal) {
    attach("QS0001");
    ASSERT_EQ(start(), 0);
    const DEVHANDLE unit = m_notes.take().at(0).handle;
    ScriptedDevice* scripted = device(unit);
    // The unit is idle already, so this posts nothing; with a notice here the count below would be
    // 2.
    scripted->setDeviceState(KxDevice::kStateIdle);
    EXPECT_EQ(scripted->markUpdateRequired(), 0);
    // The second call succeeds too, but finds state 5 already set and stays silent.
    EXPECT_EQ(scripted->markUpdateRequired(), 0);
    const std::vector<Note> notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "DeviceState");
    EXPECT_EQ(notes[0].handle, unit);
    EXPECT_EQ(notes[0].state, 5);
    EXPECT_EQ(m_center->getDeviceState(unit), 5);
    // The previous state is still 0. Had the repeated call been stored as a change, it would be 5.
    EXPECT_EQ(scripted->previousState(), 0);
    KxVariant info;
    m_center->getDeviceInfo(unit, info);
    // In this state the firmware text gives way to a fixed message, while the other entries keep
    // their types.
    EXPECT_STREQ(info.valueForKey("DeviceFirmwareVersionString").stringValue().c_str(), "Update Required");
    EXPECT_EQ(info.valueForKey("DeviceMidiId").type(), KxVariant::TypeUInt32);
    EXPECT_EQ(info.valueForKey("DeviceSupportsComponentUpdates").type(), KxVariant::TypeBool);
}

TEST_F(DeviceInformation, ADescriptorMatchesOnlyItsOwnKind) {
    attach("QS0001");
    ASSERT_EQ(start(), 0);
    ScriptedDevice* scripted = device(m_notes.take().at(0).handle);
    const KxDeviceDescriptor* own = scripted->getDescriptor();
    ASSERT_EQ(own->kind, KxDeviceDescriptor::kVaderadado);
    EXPECT_TRUE(scripted->matchesObj(own));
    // The same physical device as the operating system describes it.
    KxUsbDeviceRecord record;
    KxFindUsbDeviceRecord(record, SimMachine::instance().devices().at(0).usbNode);
    EXPECT_EQ(record.vendorId, 0x3A9D);
    EXPECT_EQ(record.productId, 0x4241);
    // Both descriptors mean the same unit, yet they do not match, because their kinds differ.
    KxDeviceDescriptor usb{KxDeviceDescriptor::kUsb, &record};
    EXPECT_FALSE(scripted->matchesObj(&usb));
    EXPECT_FALSE(scripted->matchesObj(nullptr));
    // Another path is another device, whatever the rest says.
    std::uint8_t other[532];
    std::memcpy(other, own->payload, sizeof other);
    // Flips one bit ten bytes into the part that starts at offset 276. The other 531 bytes stay
    // equal, so this byte alone decides the result.
    other[276 + 10] ^= 1;
    KxDeviceDescriptor moved{KxDeviceDescriptor::kVaderadado, other};
    EXPECT_FALSE(scripted->matchesObj(&moved));
    EXPECT_TRUE(scripted->isRivoQs2() && scripted->isRivoQs2SubModelB());
    EXPECT_FALSE(scripted->isRivoQs2SubModelA() || scripted->isTalvane() || scripted->isVeloq());
    // The two refusals differ: handle 0 gives -9002, while a handle the center knows gives -3.
    EXPECT_EQ(m_center->startUpdate(0, 1, nullptr, nullptr, 2), -9002);
    EXPECT_EQ(m_center->startUpdate(m_center->handleForDevice(scripted), 1, nullptr, nullptr, 2), -3);
}

TEST(UsbDeviceRecord, HardwareIdsAndDriverVersions) {
    // The ids are read as hexadecimal in either letter case and in either order. A missing or
    // empty field gives 0, and a short one is taken as it stands, so PID_12 becomes 0x12.
    struct IdCase {
        const char* text;
        std::uint16_t vendorId;
        std::uint16_t productId;
    } ids[] = {
        {"USB\\VID_3A9D&PID_4241&REV_0100", 0x3A9D, 0x4241},
        {"usb\\vid_04b4&pid_00f3", 0x04B4, 0x00F3},
        {"USB\\PID_1234&VID_ABCD", 0xABCD, 0x1234},
        {"USB\\ROOT_HUB30", 0, 0},
        {"USB\\VID_&PID_12", 0, 0x12},
        {"", 0, 0},
    };
    for (const IdCase& c : ids) {
        // Both start at 1, so an expected 0 proves that the parser wrote it.
        std::uint16_t vendorId = 1;
        std::uint16_t productId = 1;
        KxParseUsbHardwareId(c.text, vendorId, productId);
        EXPECT_EQ(vendorId, c.vendorId) << c.text;
        EXPECT_EQ(productId, c.productId) << c.text;
    }
    struct VersionCase {
        const char* text;
        std::uint32_t version[4];
        const char* formatted;
    } versions[] = {
        {"1.2.3.4", {1, 2, 3, 4}, "1.2.3.4"}, {"10.0.19041", {10, 0, 19041, 0}, "10.0.19041.0"},
        {"7", {7, 0, 0, 0}, "7.0.0.0"},       {"1..3.4", {1, 0, 0, 0}, "1.0.0.0"},
        {"", {0, 0, 0, 0}, "0.0.0.0"},        {"99999999999.1", {2147483647, 1, 0, 0}, "2147483647.1.0.0"},
    };
    for (const VersionCase& c : versions) {
        KxUsbDeviceRecord record;
        KxParseDriverVersion(c.text, record.driverVersion);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(record.driverVersion[i], c.version[i]) << c.text << " " << i;
        }
        EXPECT_STREQ(KxFormatDriverVersion(record).c_str(), c.formatted) << c.text;
    }
}

} // namespace

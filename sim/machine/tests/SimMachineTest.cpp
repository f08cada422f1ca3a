/*
 * Exercises the simulated machine through what a host program would see of it. Floor units and a
 * bridge are attached to the process-wide SimMachine, then their nodes, interfaces, driver values
 * and catalogue data are read back from the device tree, the registry and the unit. The machine
 * file's parser is tested apart from that, on text alone. Since the machine and the model
 * definitions outlive a test, a test that attaches must leave no device behind: the fixture
 * detaches them all, and a test without the fixture does it itself.
 */
#include "sim/machine/SimMachine.h"

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexDefaultBlob.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/OrvexSymbolTable.h"

#include "platform/cypress/CyBridgeBus.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinRegistry.h"
#include "platform/win32/WinSync.h"
#include "sim/products/SimUsbSerialBridge.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Cuts each UTF-16 unit to a char, which keeps ASCII unchanged. The ids, paths and driver names
// compared here are ASCII.
std::string narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// Gives each test a machine root in its own test folder, and leaves the machine without devices
// afterwards. Tests rely on that when they take devices().at(0) for the device they have just
// attached.
class SimMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_folder.host();
        setenv("KX_MACHINE_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override {
        SimMachine::instance().detachAll();
        unsetenv("KX_MACHINE_ROOT");
    }

    // The default product 0x4241 is the 16961 that the machine files below write in decimal. Tests
    // vary the serial to get another device.
    static SimMachine::DeviceSpec unit(const std::string& serial, std::uint16_t productId = 0x4241) {
        SimMachine::DeviceSpec deviceSpec;
        deviceSpec.productId = productId;
        deviceSpec.serial = serial;
        deviceSpec.driverVersion = "1.2.3.4";
        return deviceSpec;
    }

    KxTestFolder m_folder;
    std::string m_root;
};

std::u16string driverKeyOf(DEVINST node) {
    WinDeviceTree::Node found;
    // Not an ASSERT, which needs a function returning void: an unknown node marks the test failed
    // and gives an empty key.
    EXPECT_TRUE(WinDeviceTree::instance().findNode(node, found));
    return found.driverKey;
}

// Reads a text value of a driver key, given relative to the Class branch. A missing key gives an
// empty text, and so does a missing value, because the buffer starts out zeroed.
std::u16string registryText(const std::u16string& key, const char16_t* name) {
    HKEY opened = nullptr;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, (u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + key).c_str(),
                    &opened) != ERROR_SUCCESS) {
        return u"";
    }
    char16_t text[128] = {};
    DWORD size = sizeof text;
    DWORD type = 0;
    RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    return text;
}

TEST_F(SimMachineTest, AUnitIsPublishedWithItsNodesInterfaceAndDriverValues) {
    SimMachine& machine = SimMachine::instance();
    const int id = machine.attach(unit("QS0001"));
    ASSERT_NE(id, 0);
    const SimMachine::Device device = machine.devices().at(0);
    EXPECT_EQ(narrow(device.instanceId), "USB\\VID_3A9D&PID_4241\\QS0001");
    WinDeviceTree::Node node;
    ASSERT_TRUE(WinDeviceTree::instance().findNode(device.usbNode, node));
    ASSERT_FALSE(node.hardwareIds.empty());
    EXPECT_EQ(narrow(node.hardwareIds[0]), "USB\\VID_3A9D&PID_4241&REV_0100");
    EXPECT_EQ(node.parent, WinDeviceTree::kRoot);

    const auto interfaces = WinDeviceTree::instance().interfaces(kUsbDeviceInterface, device.usbNode);
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].path, device.interfacePath);
    // The path is the instance id with # for each backslash, followed by the interface class in
    // lower case.
    EXPECT_EQ(narrow(device.interfacePath),
              "\\\\?\\USB#VID_3A9D&PID_4241#QS0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    // The interface is reached through the stand-in library only.
    EXPECT_EQ(CreateFileW(device.interfacePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    // The device and each of its functions have a driver key with the driver's values.
    const std::vector<DEVINST> children = WinDeviceTree::instance().children(device.usbNode);
    ASSERT_EQ(children.size(), 2u);
    for (DEVINST each : {device.usbNode, children[0], children[1]}) {
        const std::u16string key = driverKeyOf(each);
        ASSERT_FALSE(key.empty());
        EXPECT_EQ(registryText(key, u"DriverVersion"), u"1.2.3.4");
        EXPECT_EQ(registryText(key, u"ProviderName"), u"Tarsel");
    }
    EXPECT_TRUE(machine.isAttached(id));
    EXPECT_TRUE(machine.detach(id));
    EXPECT_FALSE(machine.isAttached(id));
    EXPECT_FALSE(WinDeviceTree::instance().findNode(device.usbNode, node));
    EXPECT_FALSE(machine.detach(id));
}

TEST_F(SimMachineTest, ReplugKeepsThePathAndIdsAreNeverReused) {
    SimMachine& machine = SimMachine::instance();
    const int first = machine.attach(unit("QS0001"));
    const SimMachine::Device before = machine.devices().at(0);
    const std::u16string beforeKey = driverKeyOf(before.usbNode);
    // The same unit twice is refused; another serial or product is another device.
    EXPECT_EQ(machine.attach(unit("QS0001")), 0);
    const int second = machine.attach(unit("QS0002", 0x4242));
    EXPECT_NE(second, 0);
    ASSERT_TRUE(machine.surpriseRemove(first));
    // The serial is free again after the surprise removal. The unit comes back under a higher id
    // than the second unit's, so the first id is not handed out twice.
    const int again = machine.attach(unit("QS0001"));
    EXPECT_GT(again, second);
    const std::vector<SimMachine::Device> devices = machine.devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, second);
    EXPECT_EQ(devices[1].interfacePath, before.interfacePath);
    EXPECT_EQ(driverKeyOf(devices[1].usbNode), beforeKey);
    // Serials that would change the node's place in the tree are refused.
    for (const char* serial : {"", "a\\b", "a/b", "a#b"}) {
        EXPECT_EQ(machine.attach(unit(serial)), 0) << serial;
    }
}

// Two well-formed files first, then the refused ones. The first covers a unit with its sizes
// written out and units that leave them to the defaults; 16961, 16962 and 16964 are 0x4241, 0x4242
// and 0x4244.
TEST(SimMachineFile, ParsesTheDeviceListAndRefusesDamage) {
    std::vector<SimMachine::DeviceSpec> specs;
    ASSERT_TRUE(SimMachine::parseMachineFile(
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "QS1", "stateFolder": "/tmp/s",)"
        R"( "setlists": 2, "presets": 5, "irs": 3},)"
        R"( {"kind": "floorunit", "productId": 16964, "serial": "QS2", "transport": "driver"},)"
        R"( {"kind": "floorunit", "productId": 16962, "serial": "QS3", "transport": "stand-in"}]})",
        specs));
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[0].transport, SimMachine::Transport::StandIn);
    EXPECT_EQ(specs[1].transport, SimMachine::Transport::Driver);
    EXPECT_EQ(specs[2].transport, SimMachine::Transport::StandIn);
    EXPECT_EQ(specs[0].productId, 0x4241);
    EXPECT_EQ(specs[0].stateFolder, "/tmp/s");
    EXPECT_EQ(specs[0].setlists, 2);
    EXPECT_EQ(specs[0].presets, 5);
    EXPECT_EQ(specs[0].irs, 3);
    // Not in the text: 128 is what a unit gets when presets is left out.
    EXPECT_EQ(specs[1].presets, 128);
    EXPECT_EQ(specs[1].productId, 0x4244);
    EXPECT_EQ(specs[1].serial, "QS2");

    ASSERT_TRUE(SimMachine::parseMachineFile(
        R"({"catalogue": "/opt/data/", "devices": [{"kind": "floorunit", "productId": 16961, "serial": "A"},)"
        R"( {"kind": "floorunit", "productId": 16962, "serial": "B"}]})",
        specs));
    // The vector still held three units, so two shows that a parse replaces its content instead of
    // adding to it.
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].catalogue, "/opt/data/");
    EXPECT_EQ(specs[1].catalogue, "/opt/data/");

    // Among the reasons for refusal are a wrong JSON shape, a wrong type, an unknown kind or
    // transport, a missing serial, and a number out of range, such as 65536, one more than 16 bits
    // hold.
    const char* damaged[] = {
        "",
        "[]",
        R"({"catalogue": 1, "devices": [{"kind": "floorunit", "productId": 1, "serial": "a"}]})",
        R"({"devices": {}})",
        R"({"devices": [1]})",
        R"({"devices": [{"kind": "mixer", "productId": 1, "serial": "a"}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 65536, "serial": "a"}]})",
        R"({"devices": [{"kind": "floorunit", "productId": -1, "serial": "a"}]})",
        R"({"devices": [{"kind": "floorunit", "productId": "16961", "serial": "a"}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "stateFolder": 3}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "setlists": 9}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "presets": 0}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "irs": "4"}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "transport": "usb"}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "transport": 1}]})",
        R"({"devices": [)",
    };
    for (const char* text : damaged) {
        // Starts with one spec so that a failed parse which cleared or extended the vector would
        // show; the caller's list must keep its size.
        specs.assign(1, SimMachine::DeviceSpec{});
        EXPECT_FALSE(SimMachine::parseMachineFile(text, specs)) << text;
        EXPECT_EQ(specs.size(), 1u) << text;
    }
}

// In hexadecimal the product ids 20578 and 20582 are 0x5062 and 0x5066, and firmware 17104896 is
// 0x01050000.
TEST(SimMachineFile, AmpsNameTheirTransportAndOnlyTheAmpsProductIds) {
    std::vector<SimMachine::DeviceSpec> specs;
    ASSERT_TRUE(SimMachine::parseMachineFile(
        R"({"devices": [{"kind": "amp", "productId": 20578, "serial": "A1", "firmware": 17104896},)"
        R"( {"kind": "amp", "productId": 20582, "serial": "A2", "transport": "driver", "bootloader": true}]})",
        specs));
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].kind, SimMachine::Kind::Amp);
    EXPECT_EQ(specs[0].productId, 0x5062);
    EXPECT_EQ(specs[0].firmware, 0x01050000u);
    EXPECT_EQ(specs[0].transport, SimMachine::Transport::StandIn);
    EXPECT_EQ(specs[1].transport, SimMachine::Transport::Driver);
    EXPECT_FALSE(specs[1].usbFace);
    EXPECT_TRUE(specs[1].bootloader);
    // 0x4241 is the floor unit's id, 0x5067 lies one above the amp id 0x5066 accepted before, and
    // 0x5060 two below 0x5062.
    for (unsigned productId : {0x4241u, 0x5060u, 0x5067u}) {
        const std::string text = R"({"devices": [{"kind": "amp", "serial": "a", "productId": )" +
                                 std::to_string(productId) + "}]}";
        EXPECT_FALSE(SimMachine::parseMachineFile(text, specs)) << text;
    }
}

// Covers the fields for a unit in its bootloader and its update images. The first image writes
// state, version and wordSize; the second leaves out state and version, and its state then comes
// out as 1.
TEST(SimMachineFile, TheUpdateSide) {
    std::vector<SimMachine::DeviceSpec> specs;
    ASSERT_TRUE(SimMachine::parseMachineFile(
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "A", "bootloader": true,)"
        R"( "updateImages": [{"state": 1, "version": 41943072, "wordSize": 4}, {"wordSize": 2, "gated": 1}]},)"
        R"( {"kind": "floorunit", "productId": 16961, "serial": "B"}]})",
        specs));
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_TRUE(specs[0].bootloader);
    ASSERT_EQ(specs[0].updateImages.size(), 2u);
    EXPECT_EQ(specs[0].updateImages[0].version, 41943072u);
    EXPECT_EQ(specs[0].updateImages[0].wordSize, 4);
    EXPECT_EQ(specs[0].updateImages[1].state, 1);
    EXPECT_EQ(specs[0].updateImages[1].gated, 1);
    EXPECT_FALSE(specs[1].bootloader);
    EXPECT_TRUE(specs[1].updateImages.empty());
    // The bootloader must be a boolean, so 1 is refused; a word size of 3, a state of 256 and a
    // negative version are out of range.
    const char* damaged[] = {
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "bootloader": 1}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "updateImages": {}}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "updateImages": [1]}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "updateImages": [{"wordSize": 3}]}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "updateImages": [{"state": 256}]}]})",
        R"({"devices": [{"kind": "floorunit", "productId": 16961, "serial": "a", "updateImages": [{"version": -1}]}]})",
    };
    for (const char* text : damaged) {
        EXPECT_FALSE(SimMachine::parseMachineFile(text, specs)) << text;
    }
}

// An update's outcome is kept in the unit's state folder: attached again, it is what it became.
TEST(SimMachineFile, TheUpdatesOutcomeIsKeptInTheStateFolder) {
    KxTestFolder folder;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before the attach reads it.
    std::ofstream(folder.host("firmware.json")) << R"({"firmware": 42, "bootloader": true})";
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.serial = "KEPT1";
    // The spec sets neither a bootloader nor a firmware here, so 42 and the bootloader mode come
    // from the folder's file.
    deviceSpec.stateFolder = folder.host();
    const int id = SimMachine::instance().attach(deviceSpec);
    ASSERT_NE(id, 0);
    const std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().floorUnit(id);
    EXPECT_TRUE(unit->isBootloader());
    EXPECT_EQ(unit->identity().firmware, 42u);
    // No fixture here, so the test detaches its unit itself; left attached it would be
    // devices().at(0) of a later test.
    SimMachine::instance().detach(id);
}

// A unit of the machine file numbers its blobs with the editor's catalogue: its new preset is
// the built-in blob. A folder that does not load leaves the unit keeping blobs as they come.
TEST_F(SimMachineTest, MachineFileUnitsNumberTheirBlobsWithTheCatalogue) {
    const std::string file = m_root + "/sim/machine.json";
    std::filesystem::create_directories(m_root + "/sim");
    std::ofstream(file) << R"({"catalogue": ")" << KX_DATA_DIR << R"(", "devices": [)"
                        << R"({"kind": "floorunit", "productId": 16961, "serial": "CAT1"}]})";
    SimMachine& machine = SimMachine::instance();
    ASSERT_TRUE(machine.loadMachineFileOnce());
    ASSERT_EQ(machine.devices().size(), 1u);
    const std::shared_ptr<SimFloorUnit> floorUnit = machine.floorUnit(machine.devices().at(0).id);
    ASSERT_NE(floorUnit, nullptr);
    // The symbols are how a loaded catalogue shows on the unit; the folder that does not exist, at
    // the end of the test, leaves them null without refusing the attach.
    const OrvexSymbolTable* symbols = floorUnit->identity().unit.context.symbols;
    ASSERT_NE(symbols, nullptr);
    EXPECT_GE(symbols->modelIndex("QS2_Cab1x12Combo"), 0);
    EXPECT_EQ(floorUnit->identity().unit.context.device, 0x210001u);
    const std::vector<std::uint8_t> builtIn(KxOrvexDefaultBlob,
                                            KxOrvexDefaultBlob + KxOrvexDefaultBlobLength);
    EXPECT_TRUE(floorUnit->services().state().editBlob == builtIn);
    EXPECT_EQ(floorUnit->protocolErrors(), 0);

    SimMachine::DeviceSpec missing = unit("CAT2");
    missing.catalogue = m_root + "/no-such-folder/";
    const int id = machine.attach(missing);
    ASSERT_NE(id, 0);
    EXPECT_EQ(machine.floorUnit(id)->identity().unit.context.symbols, nullptr);
}

// The catalogue's model definitions are process-wide: a unit attached after an editor library
// took its own away finds the catalogue's again, and a program's own are kept.
TEST_F(SimMachineTest, EachUnitOfACatalogueFindsModelDefinitionsInstalled) {
    // Kept to be put back at the end, since later tests in the process see the same pointer.
    KxEdLibModelDefs* const before = KxOrvexModelDefinitions();
    SimMachine& machine = SimMachine::instance();
    SimMachine::DeviceSpec first = unit("DEF1");
    first.catalogue = KX_DATA_DIR;
    ASSERT_NE(machine.attach(first), 0);
    KxEdLibModelDefs* const catalogues = KxOrvexModelDefinitions();
    ASSERT_NE(catalogues, nullptr);

    // Stands for the editor library taking its definitions away. The second attach must install
    // the very same object the first one did, not a new one.
    KxOrvexSetModelDefinitions(nullptr);
    SimMachine::DeviceSpec second = unit("DEF2");
    second.catalogue = KX_DATA_DIR;
    ASSERT_NE(machine.attach(second), 0);
    EXPECT_EQ(KxOrvexModelDefinitions(), catalogues);

    KxEdLibModelDefs own;
    // A pointer that is neither null nor the catalogue's: the third attach must leave it alone.
    KxOrvexSetModelDefinitions(&own);
    SimMachine::DeviceSpec third = unit("DEF3");
    third.catalogue = KX_DATA_DIR;
    ASSERT_NE(machine.attach(third), 0);
    EXPECT_EQ(KxOrvexModelDefinitions(), &own);
    // Needed before own goes out of scope, or the process-wide pointer would refer to a destroyed
    // object.
    KxOrvexSetModelDefinitions(before);
}

// The bridge's node follows its mode: each mode with its own drivers, a new node each return.
TEST_F(SimMachineTest, TheBridgeReturnsAsANewNodeInItsOtherMode) {
    KxVirtualTimeScope time;
    SimMachine& machine = SimMachine::instance();
    auto bridge = std::make_shared<SimUsbSerialBridge>();
    // Just the serial is set; the drivers of both modes and the version checked below are the
    // setup's defaults.
    SimMachine::BridgeSetup setup;
    setup.serial = "BRIDGE1";
    const int id = machine.attachBridge(bridge, setup);
    ASSERT_NE(id, 0);
    EXPECT_EQ(machine.attachBridge(bridge, setup), 0);
    WinDeviceTree& tree = WinDeviceTree::instance();
    const DEVINST normal = tree.findNodeByInstanceId(u"USB\\VID_04B4&PID_0004\\BRIDGE1");
    ASSERT_NE(normal, 0u);
    EXPECT_EQ(tree.interfaces(kUsbDeviceInterface, normal).size(), 1u);
    const std::vector<DEVINST> functions = tree.children(normal);
    // Two functions mean three normal drivers: the first serves the composite device itself, the
    // others its functions.
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(narrow(registryText(driverKeyOf(normal), u"ProviderName")), "Tarsel USB Composite");
    for (DEVINST function : functions) {
        EXPECT_EQ(narrow(registryText(driverKeyOf(function), u"ProviderName")), SimMachine::kBridgeProvider);
        EXPECT_EQ(narrow(registryText(driverKeyOf(function), u"DriverVersion")), "3.4.7.0");
    }
    ASSERT_EQ(CyBridgeBus::bridges().size(), 1u);

    std::int32_t length = 0;
    // This request sends the bridge into its other mode. The leave handler then starts a thread
    // that removes the node, so the removal has to be waited for.
    ASSERT_TRUE(bridge->controlRequest(2, 0, 0, 0xBE, 0xA6BC, 0xB9B2, nullptr, length));
    // Gone first, back after its time away.
    for (int waited = 0; waited < 100 && tree.findNodeByInstanceId(u"USB\\VID_04B4&PID_0004\\BRIDGE1") != 0;
         ++waited) {
        Sleep(1);
    }
    // Between the modes the bridge is in the tree under neither product id.
    EXPECT_EQ(tree.findNodeByInstanceId(u"USB\\VID_04B4&PID_0004\\BRIDGE1"), 0u);
    EXPECT_EQ(tree.findNodeByInstanceId(u"USB\\VID_04B4&PID_00FA\\BRIDGE1"), 0u);
    DEVINST boot = 0;
    // At most 40 waits of 50 ms, 2000 ms in all, for the bootloader's node.
    for (int waited = 0; waited < 2000 && boot == 0; waited += 50) {
        Sleep(50);
        boot = tree.findNodeByInstanceId(u"USB\\VID_04B4&PID_00FA\\BRIDGE1");
    }
    ASSERT_NE(boot, 0u);
    EXPECT_NE(boot, normal);
    // The bootloader has just one driver, for the device itself, so publishBridgeNode adds no
    // function nodes.
    EXPECT_TRUE(tree.children(boot).empty());
    EXPECT_EQ(narrow(registryText(driverKeyOf(boot), u"ProviderName")), SimMachine::kBridgeProvider);
    EXPECT_EQ(machine.devices().at(0).usbNode, boot);
    EXPECT_EQ(machine.devices().at(0).deviceSpec.productId, 0x00FA);

    // The id from the attach still detaches the bridge after its change of mode, and takes it off
    // the bus.
    EXPECT_TRUE(machine.detach(id));
    EXPECT_EQ(tree.findNodeByInstanceId(u"USB\\VID_04B4&PID_00FA\\BRIDGE1"), 0u);
    EXPECT_TRUE(CyBridgeBus::bridges().empty());
    EXPECT_EQ(bridge->protocolErrors(), 0);
}

} // namespace

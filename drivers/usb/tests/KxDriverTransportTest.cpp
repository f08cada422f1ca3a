// The machine's driver transport as a client sees it: the real interface library lists the unit
// that the driver serves over the simulated USB bus, as it listed the fake driver's.

#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/VaderadadoDeviceDescriptor.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/library/Vaderadado.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

TEST(KxDriverTransport, TheInterfaceLibraryListsTheUnitTheDriverServes) {
    WinSetDebugOutputHook([](const std::string&) {});
    KxTestFolder folder;
    ::setenv("KX_MACHINE_ROOT", folder.host().c_str(), 1);
    KxVirtualTimeScope time;
    const std::string system = folder.host("Windows/System32");
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
    std::ofstream(system + "/kxconfig.xml")
        << "<kxconfig><device ProductId=\"0x4241\" library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>";
    std::filesystem::copy_file(KX_LIBRARY_MODULE, folder.host("Rovuvivero64.dll"));
    HMODULE driver =
        WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
    KxDeviceFactory::setMaker(KxDeviceFamily::G, KxMakeTestFamilyDevice);

    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.serial = "DRV1";
    deviceSpec.transport = SimMachine::Transport::Driver;
    SimMachine& machine = SimMachine::instance();
    const int id = machine.attach(deviceSpec);
    ASSERT_NE(0, id);
    ASSERT_NE(nullptr, machine.usbDevice(id));
    EXPECT_EQ(1u, KxKernelHost::deviceCount());
    const SimMachine::Device attached = machine.devices().back();
    // The driver's interface sits on the audio function's node, below the USB node.
    const auto interfaces = WinDeviceTree::instance().interfaces(kVaderadadoDriverInterfaceClass);
    ASSERT_EQ(1u, interfaces.size());
    DEVINST parent = 0;
    ASSERT_EQ(CR_SUCCESS, CM_Get_Parent(&parent, interfaces[0].devInst, 0));
    EXPECT_EQ(attached.usbNode, parent);

    HMODULE library = LoadLibraryW(WinUtf8ToUtf16(folder.host("Rovuvivero64.dll")).c_str());
    ASSERT_NE(nullptr, library);
    auto init = reinterpret_cast<decltype(&VaderadadoInit)>(GetProcAddress(library, "VaderadadoInit"));
    auto cleanup =
        reinterpret_cast<decltype(&VaderadadoCleanup)>(GetProcAddress(library, "VaderadadoCleanup"));
    auto count = reinterpret_cast<decltype(&VaderadadoGetDescriptorCount)>(
        GetProcAddress(library, "VaderadadoGetDescriptorCount"));
    auto get = reinterpret_cast<decltype(&VaderadadoGetDescriptors)>(
        GetProcAddress(library, "VaderadadoGetDescriptors"));
    ASSERT_TRUE(init && cleanup && count && get);
    ASSERT_EQ(VADERADADO_OK, init());
    std::uint32_t devices = 0;
    std::uint32_t size = 0;
    ASSERT_EQ(VADERADADO_OK, count(&devices, &size));
    ASSERT_EQ(1u, devices);
    std::vector<std::uint8_t> bytes(size);
    ASSERT_EQ(VADERADADO_OK, get(bytes.data(), size));
    VaderadadoDeviceDescriptor listed;
    ASSERT_TRUE(VaderadadoDeviceDescriptor::read(bytes.data(), size, listed));
    EXPECT_EQ(0x3A9Du, listed.vendorId);
    EXPECT_EQ(0x4241u, listed.productId);
    EXPECT_EQ(attached.usbNode, listed.devNode);
    EXPECT_EQ(WinUtf16ToUtf8(attached.interfacePath), listed.devicePath);
    EXPECT_EQ(VADERADADO_OK, cleanup());

    EXPECT_TRUE(machine.detach(id));
    EXPECT_EQ(0u, KxKernelHost::deviceCount());
    EXPECT_EQ(nullptr, machine.usbDevice(id));
    KxDeviceFactory::setMaker(KxDeviceFamily::G, nullptr);
    WinUnregisterModule(driver);
    WinSetDebugOutputHook(nullptr);
    ::unsetenv("KX_MACHINE_ROOT");
}

} // namespace

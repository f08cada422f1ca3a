// A device's configuration descriptor, arbitrary after its 9-byte head, through both readers of
// it: the simulated bus and the kernel's USB target layer with a selection of every interface,
// then the driver's audio-class-2 walk and its trace dump. Nothing may crash or read past the
// descriptor.
#include "drivers/usb/KxDescriptorDump.h"
#include "drivers/usb/KxUsbDeviceProbe.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/kernel/WdfUsb.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinModule.h"
#include "sim/usb/SimUsbDescriptorBuilder.h"
#include "sim/usb/SimUsbDevice.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Puts the input behind a 9-byte configuration head, dumps the result, then adds a simulated
// device built from it, with the small driver below. The framework calls deviceAdd for that
// device, which leaves its handle here for the target, configuration and audio class calls. The
// handle is good only until the device is removed at the end of the same input.
WDFDEVICE g_device = nullptr;

NTSTATUS deviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    return WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &g_device);
}

NTSTATUS driverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, deviceAdd);
    return WdfDriverCreate(driver, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        WinSetDebugOutputHook([](const std::string&) {});
        ::setenv("KX_MACHINE_ROOT", "/tmp/kx-usb-descriptor-fuzz", 1);
        // The device specification below names the driver by this same string, so both must change
        // together, and the registration must come before the first device is added.
        WinRegisterModule(u"UsbFuzzDriver.sys", {{"DriverEntry", reinterpret_cast<void*>(driverEntry)}});
        return true;
    }();
    (void)ready;
    // With the 9-byte head the largest total is 0xFFF0 + 9 = 0xFFF9, which still fits the 16-bit
    // length field.
    if (size > 0xFFF0) {
        return 0;
    }
    SimUsbDescriptors descriptors = SimUsbDescriptorBuilder(0x4241).deviceClass(0xEF, 2, 1).build();
    descriptors.configuration.resize(9);
    descriptors.configuration.insert(descriptors.configuration.end(), data, data + size);
    // The total length is stored low byte first: 300 input bytes make 309, or 0x0135, so 0x35 goes
    // here and 0x01 into the next byte.
    descriptors.configuration[2] = static_cast<std::uint8_t>(descriptors.configuration.size() & 0xFF);
    descriptors.configuration[3] = static_cast<std::uint8_t>(descriptors.configuration.size() >> 8);
    // The dump is given no size, so the length bytes must be set before this call.
    KxDumpConfiguration(
        reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(descriptors.configuration.data()));
    std::shared_ptr<SimUsbDevice> usb = SimUsbDevice::create(descriptors, nullptr);
    const DEVINST node =
        WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"USB\\FUZZ\\1", {u"USB\\FUZZ"}, u"Fuzz");
    KxKernelHost::DeviceSpec deviceSpec{node, {u"UsbFuzzDriver.sys"}, usb->busDispatch()};
    const KxKernelHost::DeviceId id = KxKernelHost::addDevice(deviceSpec);
    if (id != 0) {
        WDFUSBDEVICE target = nullptr;
        if (NT_SUCCESS(WdfUsbTargetDeviceCreate(g_device, WDF_NO_OBJECT_ATTRIBUTES, &target))) {
            WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
            // With no setting pairs given, the framework selects alternate setting 0 of each
            // interface.
            WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 0, nullptr);
            WdfUsbTargetDeviceSelectConfig(target, WDF_NO_OBJECT_ATTRIBUTES, &params);
        }
        // Runs even when the target or its configuration was refused.
        KxIsUsbAudioClass2Device(g_device);
        KxKernelHost::removeDevice(id, false);
    }
    WinDeviceTree::instance().removeNode(node);
    return 0;
}

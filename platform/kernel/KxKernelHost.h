#pragma once
// The kernel's host side: the driver loader, the PnP harness and the provider that serves the
// drivers' device interfaces to the device layer of platform/win32.
//
// A driver "X.sys" loads the shared object of that name from the machine root's
// <system folder>\drivers (a test may register an in-process module of that name instead) and
// DriverEntry runs once. The kernel starts with the first device handed to it and ends when its
// last device is gone: every driver is then unloaded, and pool left by a driver is a bug check.
//
// Start: the drivers' AddDevice (bottom to top), PrepareHardware, D0Entry, then the device
// interfaces join the device tree. Removal: the interfaces leave, SurpriseRemoval (when it is
// one), D0Exit, then ReleaseHardware and deletion after the last handle closes. Restart: D0Exit,
// ReleaseHardware, PrepareHardware, D0Entry.
//
// A WDM driver above the framework drivers (a kernel-streaming minidriver) gets IRP_MJ_PNP
// requests sent to its own device alone, after the devices below it have their callbacks:
// IRP_MN_START_DEVICE after D0Entry, IRP_MN_SURPRISE_REMOVAL and IRP_MN_STOP_DEVICE before the
// framework's exit, IRP_MN_REMOVE_DEVICE before the stack is deleted (the driver detaches and
// deletes its device there).

#include "platform/kernel/IoWdm.h"
#include "platform/win32/WinSetupApi.h"

#include <functional>
#include <string>
#include <vector>

class KxKernelHost {
public:
    using DeviceId = ULONG;
    // How the physical device (the bus) answers an IRP that reaches the bottom of the stack.
    using BusDispatch = std::function<NTSTATUS(PDEVICE_OBJECT physicalDevice, PIRP irp)>;

    struct DeviceSpec {
        DEVINST devInst = 0;                 // the device-tree node the interfaces belong to
        std::vector<std::u16string> drivers; // function driver first, then upper filters
        BusDispatch bus;                     // null: every IRP answers STATUS_NOT_SUPPORTED
    };

    // 0 when a driver cannot be loaded or a step of the start fails; `status` gets why.
    static DeviceId addDevice(const DeviceSpec& deviceSpec, NTSTATUS* status = nullptr);
    static bool removeDevice(DeviceId id, bool surprise);
    static NTSTATUS restartDevice(DeviceId id);
    static PDEVICE_OBJECT physicalDevice(DeviceId id);
    // Devices added and not yet deleted (a removed device lives on while handles are open).
    static ULONG deviceCount();
};

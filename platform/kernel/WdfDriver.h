/*
 * Declares how a driver registers itself with the framework and reaches its settings. A driver
 * fills a WDF_DRIVER_CONFIG through its INIT helper, passes it to WdfDriverCreate, and can then
 * open the Parameters key and read or write 32-bit values until it closes the key.
 */
#pragma once
// The framework driver object and the driver's Parameters key in the registry.

#include "platform/kernel/WdfObject.h"

// Left incomplete on purpose for drivers: they can pass the pointer on but not look inside.
struct WDFDEVICE_INIT;
using PWDFDEVICE_INIT = WDFDEVICE_INIT*;

using PFN_WDF_DRIVER_DEVICE_ADD = NTSTATUS (*)(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
using PFN_WDF_DRIVER_UNLOAD = void (*)(WDFDRIVER driver);

struct WDF_DRIVER_CONFIG {
    ULONG Size;
    PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
    PFN_WDF_DRIVER_UNLOAD EvtDriverUnload;
    ULONG DriverInitFlags;
    ULONG DriverPoolTag;
};

// Resets everything, so set EvtDriverUnload and the other fields after this call.
inline void WDF_DRIVER_CONFIG_INIT(WDF_DRIVER_CONFIG* config, PFN_WDF_DRIVER_DEVICE_ADD deviceAdd) {
    *config = WDF_DRIVER_CONFIG{};
    config->Size = sizeof(WDF_DRIVER_CONFIG);
    config->EvtDriverDeviceAdd = deviceAdd;
}

constexpr PWDF_OBJECT_ATTRIBUTES WDF_NO_OBJECT_ATTRIBUTES = nullptr;
// Passed as the last argument of WdfDriverCreate when the handle is not wanted.
constexpr WDFDRIVER* WDF_NO_HANDLE = nullptr;

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                         PWDF_OBJECT_ATTRIBUTES attributes, WDF_DRIVER_CONFIG* config, WDFDRIVER* driver);
WDFDRIVER WdfGetDriver();
PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER driver);

constexpr ACCESS_MASK KEY_READ = 0x20019;
constexpr ACCESS_MASK KEY_WRITE = 0x20006;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;

// "<registry path>\Parameters" of the driver, made when missing.
NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK access,
                                            PWDF_OBJECT_ATTRIBUTES attributes, WDFKEY* key);
// STATUS_OBJECT_NAME_NOT_FOUND when the value is absent or not a 32-bit value.
NTSTATUS WdfRegistryQueryULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG* value);
NTSTATUS WdfRegistryAssignULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG value);
void WdfRegistryClose(WDFKEY key);

#pragma once
// The kernel-streaming class driver, cut to what the stream filter driver calls: the driver and
// device set-up behind the minidriver's device dispatch, filter factories by reference string,
// object bags, the device mutex and the From-Irp lookups. A filter is created by an
// IRP_MJ_CREATE whose file name is "\" and a factory's reference string; its file object then
// carries the filter.

#include "platform/kernel/ExPool.h"
#include "platform/kernel/IoWdm.h"
#include "platform/win32/WinGuid.h"

struct KSDEVICE;
struct KSFILTER;
struct KSFILTERFACTORY;
struct KSPIN;
struct KSFILTER_DESCRIPTOR;
struct KxKsBag;
using PKSDEVICE = KSDEVICE*;
using PKSFILTER = KSFILTER*;
using PKSFILTERFACTORY = KSFILTERFACTORY*;
using PKSPIN = KSPIN*;
using KSOBJECT_BAG = KxKsBag*;
using PFNKSFREE = void (*)(PVOID data);
struct CM_RESOURCE_LIST;
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;

enum DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3
};
enum SYSTEM_POWER_STATE { PowerSystemUnspecified = 0, PowerSystemWorking, PowerSystemSleeping1 };

struct KSDEVICE_DISPATCH {
    NTSTATUS (*Add)(PKSDEVICE device);
    NTSTATUS (*Start)(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST raw);
    NTSTATUS (*PostStart)(PKSDEVICE device);
    NTSTATUS (*QueryStop)(PKSDEVICE device, PIRP irp);
    void (*CancelStop)(PKSDEVICE device, PIRP irp);
    void (*Stop)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryRemove)(PKSDEVICE device, PIRP irp);
    void (*CancelRemove)(PKSDEVICE device, PIRP irp);
    void (*Remove)(PKSDEVICE device, PIRP irp);
    NTSTATUS (*QueryCapabilities)(PKSDEVICE device, PIRP irp, PVOID capabilities);
    void (*SurpriseRemoval)(PKSDEVICE device, PIRP irp);
    NTSTATUS(*QueryPower)
    (PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo, DEVICE_POWER_STATE deviceFrom,
     SYSTEM_POWER_STATE systemTo, SYSTEM_POWER_STATE systemFrom, ULONG action);
    void (*SetPower)(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
};

constexpr ULONG KSDEVICE_DESCRIPTOR_VERSION = 0x100;

struct KSDEVICE_DESCRIPTOR {
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
};

struct KSDEVICE {
    const KSDEVICE_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

// A power request to the KS device: IRP_MJ_POWER, IRP_MN_SET_POWER, the device power state in
// the stack location's first argument. Going below D0 the pins' sleep callbacks run before the
// device's SetPower; back in D0 their wake callbacks run after it.
constexpr UCHAR IRP_MN_SET_POWER = 0x02;

// Create-item flags of a factory.
constexpr ULONG KSCREATE_ITEM_FREEONSTOP = 0x00000008;

using PFNKSFILTERFACTORYPOWER = void (*)(PKSFILTERFACTORY factory, DEVICE_POWER_STATE state);

// Sets the class driver's AddDevice, unload and every major function in the driver object.
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath,
                            const KSDEVICE_DESCRIPTOR* descriptor);

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                               const WCHAR* referenceString, PVOID securityDescriptor, ULONG createItemFlags,
                               PFNKSFILTERFACTORYPOWER sleepCallback, PFNKSFILTERFACTORYPOWER wakeCallback,
                               PKSFILTERFACTORY* factory);

// A null free routine frees the item with ExFreePool when the bag goes.
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG bag, PVOID item, PFNKSFREE free);

// The device mutex; recursive.
void KsAcquireDevice(PKSDEVICE device);
void KsReleaseDevice(PKSDEVICE device);

PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT functionalDeviceObject);
// The filter or pin whose file object the request carries (a pin request also names its filter).
PKSFILTER KsGetFilterFromIrp(PIRP irp);
PKSPIN KsGetPinFromIrp(PIRP irp);
// The device of a filter, a pin or a factory.
PKSDEVICE KsGetDevice(PVOID object);

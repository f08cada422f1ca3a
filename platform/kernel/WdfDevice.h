/*
 * Declares the structures and calls with which a driver builds and then uses a framework device.
 * During device add the driver passes its PWDFDEVICE_INIT through the WdfDeviceInit setters and
 * then to WdfDeviceCreate, which consumes the record, so a setter has no place after creation. The
 * configuration structures share one pattern: an INIT helper resets the whole structure, writes
 * Size and the defaults, and the caller then overrides single fields before handing it over. Calls
 * that take a WDFDEVICE or WDFFILEOBJECT belong to the time after creation.
 */
#pragma once
// The framework device: its initialisation record and setters, PnP and power callbacks, file
// objects, device interfaces, power-policy settings and the local I/O target.

#include "platform/kernel/WdfDriver.h"
#include "platform/win32/WinGuid.h"

// Numbering starts with an invalid zero, so a zeroed field never reads as a working state: D0 is 1
// and D3 is 4. WdfPowerDeviceMaximum (7) is no state of its own; the idle and wake INIT helpers
// below store it as their "deepest" marker.
enum WDF_POWER_DEVICE_STATE {
    WdfPowerDeviceInvalid = 0,
    WdfPowerDeviceD0,
    WdfPowerDeviceD1,
    WdfPowerDeviceD2,
    WdfPowerDeviceD3,
    WdfPowerDeviceD3Final,
    WdfPowerDevicePrepareForHibernation,
    WdfPowerDeviceMaximum,
};

using WDFCMRESLIST = PVOID;
using PFN_WDF_DEVICE_PREPARE_HARDWARE = NTSTATUS (*)(WDFDEVICE device, WDFCMRESLIST raw,
                                                     WDFCMRESLIST translated);
using PFN_WDF_DEVICE_RELEASE_HARDWARE = NTSTATUS (*)(WDFDEVICE device, WDFCMRESLIST translated);
using PFN_WDF_DEVICE_D0_ENTRY = NTSTATUS (*)(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous);
using PFN_WDF_DEVICE_D0_EXIT = NTSTATUS (*)(WDFDEVICE device, WDF_POWER_DEVICE_STATE target);
using PFN_WDF_DEVICE_SURPRISE_REMOVAL = void (*)(WDFDEVICE device);

// D0 entry is told the state being left and D0 exit the state being entered. Prepare receives both
// the raw and the translated resource lists, release only the translated one.
struct WDF_PNPPOWER_EVENT_CALLBACKS {
    ULONG Size;
    PFN_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry;
    PFN_WDF_DEVICE_D0_EXIT EvtDeviceD0Exit;
    PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
    PFN_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
    PFN_WDF_DEVICE_SURPRISE_REMOVAL EvtDeviceSurpriseRemoval;
};
// Call this before assigning callbacks: it clears the whole structure, so a later call would wipe
// them. Callbacks the driver does not assign stay null.
inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
    *callbacks = WDF_PNPPOWER_EVENT_CALLBACKS{};
    callbacks->Size = sizeof(WDF_PNPPOWER_EVENT_CALLBACKS);
}

using PFN_WDF_DEVICE_FILE_CREATE = void (*)(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject);
using PFN_WDF_FILE_CLOSE = void (*)(WDFFILEOBJECT fileObject);
using PFN_WDF_FILE_CLEANUP = void (*)(WDFFILEOBJECT fileObject);

// States which FsContext field of the WDM file object, if either, the framework may use for
// itself. Zero is invalid, so a structure that skipped its INIT helper can be told from a
// configured one.
enum WDF_FILEOBJECT_CLASS {
    WdfFileObjectInvalid = 0,
    WdfFileObjectNotRequired = 1,
    WdfFileObjectWdfCanUseFsContext = 2,
    WdfFileObjectWdfCanUseFsContext2 = 3,
    WdfFileObjectWdfCannotUseFsContexts = 4,
};

struct WDF_FILEOBJECT_CONFIG {
    ULONG Size;
    PFN_WDF_DEVICE_FILE_CREATE EvtDeviceFileCreate;
    PFN_WDF_FILE_CLOSE EvtFileClose;
    PFN_WDF_FILE_CLEANUP EvtFileCleanup;
    WDF_TRI_STATE AutoForwardCleanupClose;
    WDF_FILEOBJECT_CLASS FileObjectClass;
};
// A null callback is stored as it is, so a driver passes nullptr for the events it does not
// handle. The remaining two fields get defaults that the caller may change afterwards.
inline void WDF_FILEOBJECT_CONFIG_INIT(WDF_FILEOBJECT_CONFIG* config, PFN_WDF_DEVICE_FILE_CREATE create,
                                       PFN_WDF_FILE_CLOSE close, PFN_WDF_FILE_CLEANUP cleanup) {
    *config = WDF_FILEOBJECT_CONFIG{};
    config->Size = sizeof(WDF_FILEOBJECT_CONFIG);
    config->EvtDeviceFileCreate = create;
    config->EvtFileClose = close;
    config->EvtFileCleanup = cleanup;
    config->AutoForwardCleanupClose = WdfUseDefault;
    // The cautious default: both FsContext fields are declared off limits to the framework, which
    // suits a stack where another driver may use them.
    config->FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
}

// How a request's buffers reach the driver: copied through a system buffer (buffered), as locked
// pages described by an MDL (direct), or as the sender's raw addresses (neither).
enum WDF_DEVICE_IO_TYPE {
    WdfDeviceIoUndefined = 0,
    WdfDeviceIoNeither,
    WdfDeviceIoBuffered,
    WdfDeviceIoDirect
};

using PFN_WDF_IO_IN_CALLER_CONTEXT = void (*)(WDFDEVICE device, WDFREQUEST request);

// The setters act on the init record, not on a device, so they must run before WdfDeviceCreate
// takes that record.
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, WDF_PNPPOWER_EVENT_CALLBACKS* callbacks);
void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT init, PWDF_OBJECT_ATTRIBUTES attributes);
void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, WDF_FILEOBJECT_CONFIG* config,
                                      PWDF_OBJECT_ATTRIBUTES fileAttributes);
void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE ioType);
void WdfDeviceInitSetDeviceType(PWDFDEVICE_INIT init, ULONG deviceType);
// The callback sees a request in its sender's context, before a queue does, which is where raw
// user addresses still have meaning. It then has to complete the request or pass it on with
// WdfDeviceEnqueueRequest.
void WdfDeviceInitSetIoInCallerContextCallback(PWDFDEVICE_INIT init, PFN_WDF_IO_IN_CALLER_CONTEXT callback);
void WdfDeviceInitSetPowerPolicyOwnership(PWDFDEVICE_INIT init, BOOLEAN isPowerPolicyOwner);
// A filter passes requests that it has no queue for down to the device below.
void WdfFdoInitSetFilter(PWDFDEVICE_INIT init);

// Makes the device object and attaches it above the physical device; the init record is the
// framework's and is freed by the call whatever its result.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device);

// Tri-states let a driver force a capability on, force it off, or leave it undecided; a plain
// Boolean could not express the third case.
struct WDF_DEVICE_PNP_CAPABILITIES {
    ULONG Size;
    WDF_TRI_STATE LockSupported;
    WDF_TRI_STATE EjectSupported;
    WDF_TRI_STATE Removable;
    WDF_TRI_STATE DockDevice;
    WDF_TRI_STATE UniqueID;
    WDF_TRI_STATE SilentInstall;
    WDF_TRI_STATE SurpriseRemovalOK;
    WDF_TRI_STATE HardwareDisabled;
    WDF_TRI_STATE NoDisplayInUI;
    ULONG Address;
    ULONG UINumber;
};
// Zeroing alone is not enough here: each tri-state and both numbers are written explicitly, so a
// driver that sets only SurpriseRemovalOK leaves the other capabilities at their defaults.
inline void WDF_DEVICE_PNP_CAPABILITIES_INIT(WDF_DEVICE_PNP_CAPABILITIES* caps) {
    *caps = WDF_DEVICE_PNP_CAPABILITIES{};
    caps->Size = sizeof(WDF_DEVICE_PNP_CAPABILITIES);
    caps->LockSupported = caps->EjectSupported = caps->Removable = caps->DockDevice = WdfUseDefault;
    caps->UniqueID = caps->SilentInstall = caps->SurpriseRemovalOK = WdfUseDefault;
    caps->HardwareDisabled = caps->NoDisplayInUI = WdfUseDefault;
    // All bits set means "not given"; zero would not do, because it can be a real address or UI
    // number.
    caps->Address = caps->UINumber = 0xFFFFFFFF;
}
void WdfDeviceSetPnpCapabilities(WDFDEVICE device, WDF_DEVICE_PNP_CAPABILITIES* capabilities);
// The result is returned by value, so editing it changes only the caller's copy; use
// WdfDeviceSetPnpCapabilities to change the device.
WDF_DEVICE_PNP_CAPABILITIES KxWdfDevicePnpCapabilities(WDFDEVICE device);

// Served to user mode from the device's start to its removal.
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClass,
                                        PCUNICODE_STRING referenceString);

// The power-policy owner's settings: this stack's drivers are not its owner, so both answer
// STATUS_INVALID_DEVICE_REQUEST.
enum WDF_POWER_POLICY_S0_IDLE_CAPABILITIES {
    IdleCapsInvalid = 0,
    IdleCannotWakeFromS0,
    IdleCanWakeFromS0,
    IdleUsbSelectiveSuspend,
};
enum WDF_POWER_POLICY_S0_IDLE_USER_CONTROL {
    IdleUserControlInvalid = 0,
    IdleDoNotAllowUserControl,
    IdleAllowUserControl,
};
enum WDF_POWER_POLICY_SX_WAKE_USER_CONTROL {
    WakeUserControlInvalid = 0,
    WakeDoNotAllowUserControl,
    WakeAllowUserControl,
};
// Zero asks for the default timeout; it does not mean an idle period of zero milliseconds.
constexpr ULONG IdleTimeoutDefaultValue = 0;
// DxState "deepest": the framework chooses the lowest state the device can wake from.
struct WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS {
    ULONG Size;
    WDF_POWER_POLICY_S0_IDLE_CAPABILITIES IdleCaps;
    // Holds WdfPowerDeviceMaximum after INIT, which stands for "deepest" and not for a state to
    // enter.
    WDF_POWER_DEVICE_STATE DxState;
    ULONG IdleTimeout; // milliseconds
    WDF_POWER_POLICY_S0_IDLE_USER_CONTROL UserControlOfIdleSettings;
    WDF_TRI_STATE Enabled;
    WDF_TRI_STATE PowerUpIdleDeviceOnSystemWake;
};
// The initialiser is positional, so its order must follow the field order above. Enabled and
// PowerUpIdleDeviceOnSystemWake share a type, so swapping them would still compile, and a field
// added at the end would silently become zero.
inline void WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings,
                                                       WDF_POWER_POLICY_S0_IDLE_CAPABILITIES idleCaps) {
    *settings = WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS{sizeof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS),
                                                      idleCaps,
                                                      WdfPowerDeviceMaximum,
                                                      IdleTimeoutDefaultValue,
                                                      IdleAllowUserControl,
                                                      WdfUseDefault,
                                                      WdfUseDefault};
}
struct WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS {
    ULONG Size;
    WDF_POWER_DEVICE_STATE DxState;
    WDF_POWER_POLICY_SX_WAKE_USER_CONTROL UserControlOfWakeSettings;
    WDF_TRI_STATE Enabled;
};
// Positional like the idle version: a change to the field order must be repeated here.
inline void WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS* settings) {
    *settings =
        WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS{sizeof(WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS),
                                              WdfPowerDeviceMaximum, WakeAllowUserControl, WdfUseDefault};
}
NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE device, WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS* settings);
NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE device, WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS* settings);

// Hands a request from the in-caller-context callback to the queue that serves its type.
NTSTATUS WdfDeviceEnqueueRequest(WDFDEVICE device, WDFREQUEST request);
PDEVICE_OBJECT WdfDeviceWdmGetDeviceObject(WDFDEVICE device);
WDFDRIVER WdfDeviceGetDriver(WDFDEVICE device);
// The device below this one in its stack.
WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE device);

PUNICODE_STRING WdfFileObjectGetFileName(WDFFILEOBJECT fileObject);
PFILE_OBJECT WdfFileObjectWdmGetFileObject(WDFFILEOBJECT fileObject);
WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT fileObject);

#pragma once
// The stream filter driver's entry and the hooks it lays over the class driver's entry points:
// requests whose file name begins with the pass-through prefix go straight down to the USB
// driver below; everything else reaches the class driver as if no hook were there.

#include "platform/ks/Ks.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

NTSTATUS KxHookedAddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject);
void KxHookedDriverUnload(PDRIVER_OBJECT driverObject);
NTSTATUS KxHookedDispatch(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS KxForwardToUsbDevice(PDEVICE_OBJECT deviceObject, PIRP irp);

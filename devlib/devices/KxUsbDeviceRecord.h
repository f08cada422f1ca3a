#pragma once
// A USB device as the operating system's enumeration describes it (the payload of a kind-4
// descriptor), and the helpers that fill it from a device set and the driver's registry values.

#include "foundation/KxString.h"
#include "platform/win32/WinSetupApi.h"

#include <cstdint>

struct KxUsbDeviceRecord {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    KxString description;
    // Major, minor, build, revision of the driver's "DriverVersion".
    std::uint32_t driverVersion[4] = {0, 0, 0, 0};
    std::uint32_t devInst = 0;
    KxString providerName;
};

// The hexadecimal numbers after the first "vid_" and the first "pid_" of the lower-cased id; 0
// where one is absent.
void KxParseUsbHardwareId(const KxString& hardwareId, std::uint16_t& vendorId, std::uint16_t& productId);
// "%d.%d.%d.%d": numbers that are missing stay 0, and reading stops at the first that is not there.
void KxParseDriverVersion(const KxString& text, std::uint32_t version[4]);
KxString KxFormatDriverVersion(const KxUsbDeviceRecord& record);

// From one element of a device set: the node, the ids of its hardware id, its description and,
// through its driver key, the driver's version and provider. What is not found stays empty or 0.
void KxFillUsbDeviceRecord(KxUsbDeviceRecord& record, HDEVINFO set, SP_DEVINFO_DATA* element);
// The present device of the "USB" enumerator with that node; the record stays cleared (vendor 0)
// when there is none.
void KxFindUsbDeviceRecord(KxUsbDeviceRecord& record, std::uint32_t devInst);

#pragma once
// What the machine's device nodes share: the USB device interface class, the USB driver class
// key, a key name below a driver class, and the driver's values under it.

#include "platform/win32/WinGuid.h"

#include <cstddef>
#include <string>

constexpr GUID kSimUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr char16_t kSimUsbClassKey[] = u"{36fc9e60-c465-11cf-8056-444553540000}";

std::u16string SimMachineDriverKey(const char16_t* classKey, std::size_t index);
void SimMachineWriteDriverValues(const std::u16string& key, const std::string& version,
                                 const std::u16string& provider);

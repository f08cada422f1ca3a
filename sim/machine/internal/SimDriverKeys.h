#pragma once
// What the machine's device nodes share: the USB device interface class and its closed
// provider, the USB driver class key, a key name below a driver class, and the driver's values
// under it.

#include "platform/win32/WinDeviceFile.h"
#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinGuid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr GUID kSimUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr char16_t kSimUsbClassKey[] = u"{36fc9e60-c465-11cf-8056-444553540000}";

// "VID_xxxx&PID_xxxx" of a hardware id.
std::u16string SimVidPid(std::uint16_t vendorId, std::uint16_t productId);
std::u16string SimMachineDriverKey(const char16_t* classKey, std::size_t index);
void SimMachineWriteDriverValues(const std::u16string& key, const std::string& version,
                                 const std::u16string& provider);

// The machine's devices are reached through the stand-in libraries, not by opening the USB
// interface: an open of it is refused as the system refuses one without a driver.
class SimClosedUsbInterface : public WinDeviceProvider {
public:
    std::shared_ptr<WinDeviceFile> open(const std::u16string&, const std::u16string&, DWORD,
                                        DWORD& error) override {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
};

// The device center reads hardware ids from the device tree and driver versions from the
// registry: any text gives numbers (0 where none can be read) and a version text that reads back
// as the same numbers.
#include "devlib/devices/KxUsbDeviceRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Up to the first NUL, as the registry and device-tree texts arrive.
    const KxString input(text.c_str());
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    KxParseUsbHardwareId(input, vendorId, productId);
    KxUsbDeviceRecord record;
    KxParseDriverVersion(input, record.driverVersion);
    KxUsbDeviceRecord again;
    KxParseDriverVersion(KxFormatDriverVersion(record), again.driverVersion);
    for (int i = 0; i < 4; ++i) {
        if (again.driverVersion[i] != record.driverVersion[i]) {
            __builtin_trap();
        }
    }
    return 0;
}

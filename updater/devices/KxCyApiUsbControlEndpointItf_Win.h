#pragma once
// The control endpoint of the transmitter's USB-serial bridge through the vendor-mode USB driver:
// the first present device of the driver, accepted only as the bridge (vendor 0x04B4, product
// 0x0002, 0x0004 or 0x00FA).

#include "platform/cypress/CyAPI.h"
#include "updater/engines/KxUsbControlEndpointItf.h"

#include <cstdint>

class KxCyApiUsbControlEndpointItf_Win : public KxUsbControlEndpointItf {
public:
    static constexpr std::uint16_t kVendor = 0x04B4;
    static constexpr KxErr kNoDevice = -9107;

    KxCyApiUsbControlEndpointItf_Win() = default;
    ~KxCyApiUsbControlEndpointItf_Win() override;
    KxCyApiUsbControlEndpointItf_Win(const KxCyApiUsbControlEndpointItf_Win&) = delete;
    KxCyApiUsbControlEndpointItf_Win& operator=(const KxCyApiUsbControlEndpointItf_Win&) = delete;

    // -2 with no present device of the driver, -1 when it cannot be opened or is not the bridge.
    KxErr open() override;
    KxErr close() override;
    // The data stage alone; -9107 without an open device or when the transfer fails.
    KxErr write(void* buffer, std::int32_t* length) override;
    KxErr read(void* buffer, std::int32_t* length) override;
    // 0 when the request went, -9107 without an open device or when it failed.
    KxErr ControlRequest(std::uint8_t request, int type, int direction, int recipient, std::uint16_t value,
                         std::uint16_t index, void* buffer, std::uint16_t length) override;
    std::uint16_t vendorId() override;
    std::uint16_t productId() override;

private:
    KxErr transfer(bool in, void* buffer, std::int32_t* length);

    CCyUSBDevice* m_device = nullptr;
};

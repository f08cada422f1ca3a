#pragma once
// Where the two bridge libraries find their devices: the bridges attached to this process, each
// a peer that answers control requests and carries I2C transactions. A simulated bridge attaches
// itself while it is plugged in.

#include "platform/cypress/CyUSBSerial.h"
#include "platform/win32/WinGuid.h"

#include <cstdint>
#include <memory>
#include <vector>

// The vendor-mode driver's interface class.
constexpr GUID CYUSBDRV_GUID = {0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

class CyBridgePeer {
public:
    virtual ~CyBridgePeer() = default;
    // Taken once per call: a bridge may change its ids when it leaves and returns.
    virtual std::uint16_t vendorId() = 0;
    virtual std::uint16_t productId() = 0;
    // The driver interface class its vendor interface is bound to.
    virtual GUID driverGuid() = 0;
    virtual CY_DEVICE_SERIAL_BLOCK serialBlock() = 0;
    // Gone devices refuse everything.
    virtual bool present() = 0;
    // Changes each time the bridge returns to the bus: what was opened before is gone with the
    // old device node.
    virtual std::uint32_t arrival() = 0;
    // One control request; `length` in and out. False: stalled.
    virtual bool controlRequest(int type, int direction, int recipient, std::uint8_t request,
                                std::uint16_t value, std::uint16_t index, std::uint8_t* data,
                                std::int32_t& length) = 0;
    virtual CY_RETURN_STATUS i2cConfig(CY_I2C_CONFIG& config) = 0;
    virtual CY_RETURN_STATUS setI2cConfig(const CY_I2C_CONFIG& config) = 0;
    virtual CY_RETURN_STATUS i2cWrite(std::uint8_t address7, bool stop, const std::uint8_t* data,
                                      std::uint32_t length, std::uint32_t& written) = 0;
    virtual CY_RETURN_STATUS i2cRead(std::uint8_t address7, std::uint8_t* data, std::uint32_t length,
                                     std::uint32_t& read) = 0;
};

namespace CyBridgeBus {
void attach(const std::shared_ptr<CyBridgePeer>& peer);
void detach(const CyBridgePeer* peer);
// In attach order.
std::vector<std::shared_ptr<CyBridgePeer>> bridges();
} // namespace CyBridgeBus

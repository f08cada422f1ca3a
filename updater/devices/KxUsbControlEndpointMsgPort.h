#pragma once
// A message port whose only traffic is control requests on endpoint 0, made by the interface the
// port's mode names: the interface library's (kVaderadadoControlEndpointMode) or none. The byte
// operations of a message port answer -1; a port without an interface answers -9109 to all.

#include "devlib/channel/KxMsgPort.h"
#include "devlib/devices/KxDeviceDescriptor.h"
#include "updater/engines/KxControlEndpointPort.h"
#include "updater/engines/KxUsbControlEndpointItf.h"

#include <cstdint>

class KxUsbControlEndpointMsgPort : public KxMsgPort, public KxControlEndpointPort {
public:
    KxUsbControlEndpointMsgPort(const KxDeviceDescriptor* descriptor, KxPortMode mode,
                                std::uint32_t heartbeatTimeout, std::uint32_t heartbeatInterval);
    ~KxUsbControlEndpointMsgPort() override;

    // 2 when open already (nothing posted); -9108 when the interface does not open.
    std::int32_t open() override;
    std::int32_t close() override;
    KxUsbControlEndpointItf* controlEndpointInterface() override { return m_interface; }

    // 0 when the mode gave an interface, else -2.
    KxErr initializeForPlatform();
    KxErr ControlRequest(std::uint8_t request, int type, int direction, int recipient, std::uint16_t value,
                         std::uint16_t index, void* buffer, std::uint16_t length);
    std::uint16_t vendorId();
    std::uint16_t productId();

private:
    const KxDeviceDescriptor* m_descriptor;
    KxUsbControlEndpointItf* m_interface = nullptr;
};

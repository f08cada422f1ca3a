#pragma once
// Sends the attached USB-serial bridge into its bootloader over its control endpoint, as a reflash
// does before it programs (a reflash that fails leaves it there). 0 when the bridge took it.

#include "updater/devices/KxCyApiUsbControlEndpointItf_Win.h"
#include "updater/engines/KxUsbControlEndpointItf.h"

inline KxErr sendBridgeToBootloader() {
    KxCyApiUsbControlEndpointItf_Win itf;
    const KxErr opened = itf.open();
    if (opened != 0) {
        return opened;
    }
    return itf.ControlRequest(0xBE, KxUsbControlEndpointItf::kTypeVendor,
                              KxUsbControlEndpointItf::kHostToDevice,
                              KxUsbControlEndpointItf::kRecipientDevice, 0xA6BC, 0xB9B2, nullptr, 0);
}

#pragma once
// The family's USB device: accepts the family's product ids and keeps the record.

#include "vaderadado/backend/VaderadadoDevice.h"

class VaderadadoUSBDevice : public VaderadadoDevice {
public:
    static bool isAcceptedProductId(std::uint32_t productId);

    VaderadadoResult open(const VaderadadoDeviceRecord& record) override;
    VaderadadoResult getAppId(std::uint32_t* appId) override;
    VaderadadoResult registerCallback(VaderadadoCallbackFunc function, void* user, std::uint32_t type,
                                      std::uint32_t key) override;
    VaderadadoResult surpriseRemoval() override;
};

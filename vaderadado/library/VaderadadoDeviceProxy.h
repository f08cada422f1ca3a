#pragma once
// Binds one pipe to its back-end's entry points. Each operation calls the entry point of the same
// name with the pipe's back-end device first and its arguments unchanged; one that is not bound
// gives 0 without effect.

#include "vaderadado/common/VaderadadoDeviceRecord.h"
#include "vaderadado/common/VaderadadoTypes.h"
#include "vaderadado/foundation/KxStringEx.h"

#include <cstdint>

class VaderadadoDeviceProxy {
public:
    using InitFunction = VaderadadoResult (*)(const std::uint8_t* record, VaderadadoBackendDevice* device);
    using EnableCallbacksFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, std::uint32_t appId);
    using CleanupFunction = VaderadadoResult (*)(VaderadadoBackendDevice device);
    using GetVersionFunction = VaderadadoResult (*)(std::uint32_t* version);
    using GetDevCapsSizeFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, std::uint32_t* size);
    using GetDevCapsFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, std::uint8_t* buffer,
                                                    std::uint32_t size);
    using GetAppIdFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, std::uint32_t* appId);
    using MessageFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, const std::uint8_t* request,
                                                 std::uint8_t* reply, std::uint32_t replySize,
                                                 std::uint32_t* bytesReturned);
    using RegisterCallbackFunction = VaderadadoResult (*)(VaderadadoBackendDevice device,
                                                          VaderadadoCallbackFunc function, void* user,
                                                          std::uint32_t type, std::uint32_t key);
    using SurpriseRemovalFunction = VaderadadoResult (*)(VaderadadoBackendDevice device);

    VaderadadoDeviceProxy(const VaderadadoDeviceRecord& record, const kxdrv::KxStringEx& library);
    virtual ~VaderadadoDeviceProxy() = default;
    VaderadadoDeviceProxy(const VaderadadoDeviceProxy&) = delete;
    VaderadadoDeviceProxy& operator=(const VaderadadoDeviceProxy&) = delete;

    // The back-end's VaderadadoBackendInit with the record; it names the pipe's back-end device.
    virtual VaderadadoResult init();
    virtual VaderadadoResult cleanup();
    virtual VaderadadoResult enableCallbacks(std::uint32_t appId);
    virtual VaderadadoResult getDevCapsSize(std::uint32_t* size);
    virtual VaderadadoResult getDevCaps(std::uint8_t* buffer, std::uint32_t size);
    virtual VaderadadoResult getAppId(std::uint32_t* appId);
    virtual VaderadadoResult message(const std::uint8_t* request, std::uint8_t* reply,
                                     std::uint32_t replySize, std::uint32_t* bytesReturned);
    virtual VaderadadoResult registerCallback(VaderadadoCallbackFunc function, void* user, std::uint32_t type,
                                              std::uint32_t key);
    virtual VaderadadoResult surpriseRemoval();

    // True once VaderadadoBackendInit has been called, whatever it answered.
    bool initCalled() const { return initCalled_; }

protected:
    VaderadadoDeviceRecord record_;
    kxdrv::KxStringEx library_;
    InitFunction init_ = nullptr;
    EnableCallbacksFunction enableCallbacks_ = nullptr;
    CleanupFunction cleanup_ = nullptr;
    GetVersionFunction getVersion_ = nullptr;
    GetDevCapsSizeFunction getDevCapsSize_ = nullptr;
    GetDevCapsFunction getDevCaps_ = nullptr;
    GetAppIdFunction getAppId_ = nullptr;
    MessageFunction message_ = nullptr;
    RegisterCallbackFunction registerCallback_ = nullptr;
    SurpriseRemovalFunction surpriseRemoval_ = nullptr;
    bool initCalled_ = false;
    VaderadadoBackendDevice device_ = 0;
};

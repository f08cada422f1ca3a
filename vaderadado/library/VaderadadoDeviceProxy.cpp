#include "vaderadado/library/VaderadadoDeviceProxy.h"

VaderadadoDeviceProxy::VaderadadoDeviceProxy(const VaderadadoDeviceRecord& record,
                                             const kxdrv::KxStringEx& library)
    : record_(record), library_(library) {}

VaderadadoResult VaderadadoDeviceProxy::init() {
    if (init_ == nullptr) {
        return VADERADADO_OK;
    }
    std::uint8_t bytes[VaderadadoDeviceRecord::kSize];
    if (!record_.write(bytes, sizeof bytes)) {
        return VADERADADO_ERR_FAIL;
    }
    initCalled_ = true;
    return init_(bytes, &device_);
}

VaderadadoResult VaderadadoDeviceProxy::cleanup() {
    return cleanup_ == nullptr ? VADERADADO_OK : cleanup_(device_);
}

VaderadadoResult VaderadadoDeviceProxy::enableCallbacks(std::uint32_t appId) {
    return enableCallbacks_ == nullptr ? VADERADADO_OK : enableCallbacks_(device_, appId);
}

VaderadadoResult VaderadadoDeviceProxy::getDevCapsSize(std::uint32_t* size) {
    return getDevCapsSize_ == nullptr ? VADERADADO_OK : getDevCapsSize_(device_, size);
}

VaderadadoResult VaderadadoDeviceProxy::getDevCaps(std::uint8_t* buffer, std::uint32_t size) {
    return getDevCaps_ == nullptr ? VADERADADO_OK : getDevCaps_(device_, buffer, size);
}

VaderadadoResult VaderadadoDeviceProxy::getAppId(std::uint32_t* appId) {
    return getAppId_ == nullptr ? VADERADADO_OK : getAppId_(device_, appId);
}

VaderadadoResult VaderadadoDeviceProxy::message(const std::uint8_t* request, std::uint8_t* reply,
                                                std::uint32_t replySize, std::uint32_t* bytesReturned) {
    return message_ == nullptr ? VADERADADO_OK : message_(device_, request, reply, replySize, bytesReturned);
}

VaderadadoResult VaderadadoDeviceProxy::registerCallback(VaderadadoCallbackFunc function, void* user,
                                                         std::uint32_t type, std::uint32_t key) {
    return registerCallback_ == nullptr ? VADERADADO_OK
                                        : registerCallback_(device_, function, user, type, key);
}

VaderadadoResult VaderadadoDeviceProxy::surpriseRemoval() {
    return surpriseRemoval_ == nullptr ? VADERADADO_OK : surpriseRemoval_(device_);
}

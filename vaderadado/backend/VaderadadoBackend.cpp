#include "vaderadado/backend/VaderadadoBackend.h"

#include "vaderadado/backend/VaderadadoUSBDevice_Win.h"

#include <memory>
#include <mutex>
#include <new>

namespace {

// Both go with the module: the interface library cleans up before it unloads a back-end.
std::mutex& globalLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<VaderadadoDevice>& deviceSlot() {
    static std::shared_ptr<VaderadadoDevice> slot;
    return slot;
}

std::shared_ptr<VaderadadoDevice> device() {
    std::lock_guard<std::mutex> lock(globalLock());
    std::shared_ptr<VaderadadoDevice>& slot = deviceSlot();
    if (!slot) {
        try {
            slot = std::make_shared<VaderadadoUSBDevice_Win>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return slot;
}

} // namespace

VaderadadoResult VaderadadoBackendInit(const std::uint8_t* record) {
    std::shared_ptr<VaderadadoDevice> d = device();
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    VaderadadoDeviceRecord value;
    if (!VaderadadoDeviceRecord::read(record, VaderadadoDeviceRecord::kSize, value)) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    return d->open(value);
}

VaderadadoResult VaderadadoBackendEnableCallbacks(std::uint32_t appId) {
    std::shared_ptr<VaderadadoDevice> d = device();
    return d ? d->enableCallbacks(appId) : VADERADADO_ERR_FAIL;
}

VaderadadoResult VaderadadoBackendCleanup() {
    std::shared_ptr<VaderadadoDevice> d = device();
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    d->close();
    std::lock_guard<std::mutex> lock(globalLock());
    if (deviceSlot() == d) {
        deviceSlot().reset();
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoBackendGetVersion(std::uint32_t* version) {
    if (version == nullptr) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    *version = kVaderadadoBackendVersion;
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoBackendGetDevCapsSize(std::uint32_t* size) {
    std::shared_ptr<VaderadadoDevice> d = device();
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    return size == nullptr ? VADERADADO_ERR_BAD_ARGUMENT : d->getDevCapsSize(size);
}

VaderadadoResult VaderadadoBackendGetDevCaps(std::uint8_t* buffer, std::uint32_t size) {
    std::shared_ptr<VaderadadoDevice> d = device();
    return d ? d->getDevCaps(buffer, size) : VADERADADO_ERR_FAIL;
}

VaderadadoResult VaderadadoBackendGetAppId(std::uint32_t* appId) {
    std::shared_ptr<VaderadadoDevice> d = device();
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    return appId == nullptr ? VADERADADO_ERR_BAD_ARGUMENT : d->getAppId(appId);
}

VaderadadoResult VaderadadoBackendMessage(const std::uint8_t* request, std::uint8_t* reply,
                                          std::uint32_t replySize, std::uint32_t* bytesReturned) {
    std::shared_ptr<VaderadadoDevice> d = device();
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    return request == nullptr ? VADERADADO_ERR_BAD_ARGUMENT
                              : d->message(request, reply, replySize, bytesReturned);
}

VaderadadoResult VaderadadoBackendRegisterCallback(VaderadadoCallbackFunc function, void* user,
                                                   std::uint32_t type, std::uint32_t key) {
    std::shared_ptr<VaderadadoDevice> d = device();
    return d ? d->registerCallback(function, user, type, key) : VADERADADO_ERR_FAIL;
}

VaderadadoResult VaderadadoBackendSurpriseRemoval() {
    std::shared_ptr<VaderadadoDevice> d = device();
    return d ? d->surpriseRemoval() : VADERADADO_ERR_FAIL;
}

VaderadadoResult VaderadadoBackendDeviceControl(std::uint32_t code, const void* input,
                                                std::uint32_t inputSize, void* output,
                                                std::uint32_t outputSize, std::uint32_t* bytesReturned) {
    std::shared_ptr<VaderadadoDevice> d = device();
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    return bytesReturned == nullptr
               ? VADERADADO_ERR_BAD_ARGUMENT
               : d->deviceControl(code, input, inputSize, output, outputSize, bytesReturned);
}

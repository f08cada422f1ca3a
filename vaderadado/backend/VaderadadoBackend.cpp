/*
 * Forwards each exported call to the device object that its number names. Init makes and opens a
 * device and enters it in a shared table; the other device calls look it up there and run on a
 * shared reference, outside the table's lock; Cleanup takes it out and closes it. Failures come
 * back as result codes, with allocation failures turned into one as well, since callers bind these
 * functions as plain C.
 */
#include "vaderadado/backend/VaderadadoBackend.h"

#include "vaderadado/backend/VaderadadoUSBDevice_Win.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {

// The open devices by number. Both go with the module: the interface library cleans every
// device up before it unloads a back-end.
struct DeviceTable {
    // Guards both the map and nextDevice; it is held for table work, not for calls into a device.
    std::mutex lock;
    std::map<VaderadadoBackendDevice, std::shared_ptr<VaderadadoDevice>> devices;
    // Starts at 1 so that 0 can mean no device. Numbers are not handed back: open, clean up and
    // open again gives 1 and then 2, so a stale 1 does not reach the newer device.
    VaderadadoBackendDevice nextDevice = 1;
};

// Made on first use; the language makes that initialisation thread-safe.
DeviceTable& table() {
    static DeviceTable instance;
    return instance;
}

std::shared_ptr<VaderadadoDevice> makeDevice() {
    try {
        return std::make_shared<VaderadadoUSBDevice_Win>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The open device of that number, or a fresh unopened one that answers as before an open. The
// caller's share keeps the device alive through its call, also when it is cleaned up meanwhile.
std::shared_ptr<VaderadadoDevice> device(VaderadadoBackendDevice number) {
    {
        // The inner block ends the lock before makeDevice below, so other calls do not wait for an
        // allocation.
        DeviceTable& t = table();
        std::lock_guard<std::mutex> lock(t.lock);
        auto found = t.devices.find(number);
        if (found != t.devices.end()) {
            return found->second;
        }
    }
    // This object is not entered in the table. Whatever the call sets on it is gone when the
    // caller drops it.
    return makeDevice();
}

} // namespace

VaderadadoResult VaderadadoBackendInit(const std::uint8_t* record, VaderadadoBackendDevice* number) {
    if (number == nullptr) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    *number = 0;
    VaderadadoDeviceRecord value;
    if (record == nullptr || !VaderadadoDeviceRecord::read(record, VaderadadoDeviceRecord::kSize, value)) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    std::shared_ptr<VaderadadoDevice> d = makeDevice();
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    // The device is opened before it is in the table and without the lock, so a slow open holds up
    // no other device and no one can reach it half open.
    const VaderadadoResult result = d->open(value);
    if (vaderadadoFailed(result)) {
        // A refused open is undone on its own object: no other device is touched.
        d->close();
        return result;
    }
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.lock);
    // The number is advanced only after the entry is in. If there is no memory for the entry, the
    // device is closed, the caller's number stays 0 and the next open uses the same number.
    try {
        t.devices.emplace(t.nextDevice, d);
    } catch (const std::bad_alloc&) {
        d->close();
        return VADERADADO_ERR_FAIL;
    }
    *number = t.nextDevice++;
    return result;
}

VaderadadoResult VaderadadoBackendEnableCallbacks(VaderadadoBackendDevice number, std::uint32_t appId) {
    std::shared_ptr<VaderadadoDevice> d = device(number);
    return d ? d->enableCallbacks(appId) : VADERADADO_ERR_FAIL;
}

VaderadadoResult VaderadadoBackendCleanup(VaderadadoBackendDevice number) {
    std::shared_ptr<VaderadadoDevice> d;
    {
        DeviceTable& t = table();
        std::lock_guard<std::mutex> lock(t.lock);
        auto found = t.devices.find(number);
        if (found != t.devices.end()) {
            // The entry is moved out under the lock and closed after it. close can wait for the
            // callback reader, and a callback that calls an export needs this lock to finish.
            d = std::move(found->second);
            t.devices.erase(found);
        }
    }
    if (d) {
        d->close();
    }
    // An unknown or already cleaned-up number is also answered with success, so a repeated cleanup
    // does no harm.
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoBackendGetVersion(std::uint32_t* version) {
    if (version == nullptr) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    *version = kVaderadadoBackendVersion;
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoBackendGetDevCapsSize(VaderadadoBackendDevice number, std::uint32_t* size) {
    std::shared_ptr<VaderadadoDevice> d = device(number);
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    return size == nullptr ? VADERADADO_ERR_BAD_ARGUMENT : d->getDevCapsSize(size);
}

VaderadadoResult VaderadadoBackendGetDevCaps(VaderadadoBackendDevice number, std::uint8_t* buffer,
                                             std::uint32_t size) {
    std::shared_ptr<VaderadadoDevice> d = device(number);
    return d ? d->getDevCaps(buffer, size) : VADERADADO_ERR_FAIL;
}

VaderadadoResult VaderadadoBackendGetAppId(VaderadadoBackendDevice number, std::uint32_t* appId) {
    std::shared_ptr<VaderadadoDevice> d = device(number);
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    return appId == nullptr ? VADERADADO_ERR_BAD_ARGUMENT : d->getAppId(appId);
}

VaderadadoResult VaderadadoBackendMessage(VaderadadoBackendDevice number, const std::uint8_t* request,
                                          std::uint8_t* reply, std::uint32_t replySize,
                                          std::uint32_t* bytesReturned) {
    std::shared_ptr<VaderadadoDevice> d = device(number);
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    // Only the request is checked here; the reply buffer, its size and bytesReturned go to the
    // device as they came.
    return request == nullptr ? VADERADADO_ERR_BAD_ARGUMENT
                              : d->message(request, reply, replySize, bytesReturned);
}

VaderadadoResult VaderadadoBackendRegisterCallback(VaderadadoBackendDevice number,
                                                   VaderadadoCallbackFunc function, void* user,
                                                   std::uint32_t type, std::uint32_t key) {
    std::shared_ptr<VaderadadoDevice> d = device(number);
    return d ? d->registerCallback(function, user, type, key) : VADERADADO_ERR_FAIL;
}

// The device stays in the table afterwards, so the library still has to clean it up.
VaderadadoResult VaderadadoBackendSurpriseRemoval(VaderadadoBackendDevice number) {
    std::shared_ptr<VaderadadoDevice> d = device(number);
    return d ? d->surpriseRemoval() : VADERADADO_ERR_FAIL;
}

VaderadadoResult VaderadadoBackendDeviceControl(VaderadadoBackendDevice number, std::uint32_t code,
                                                const void* input, std::uint32_t inputSize, void* output,
                                                std::uint32_t outputSize, std::uint32_t* bytesReturned) {
    std::shared_ptr<VaderadadoDevice> d = device(number);
    if (!d) {
        return VADERADADO_ERR_FAIL;
    }
    return bytesReturned == nullptr
               ? VADERADADO_ERR_BAD_ARGUMENT
               : d->deviceControl(code, input, inputSize, output, outputSize, bytesReturned);
}

/*
 * Turns a device descriptor into a filed device object, or into nothing. The descriptor's kind and
 * product id are classified first; only a floor unit goes on to the center's maker, which hands
 * back an object together with a result code. A negative result ends in deletion, any other in an
 * entry in the connected list under a new handle and a notice to the delegate. The list mutex
 * guards the filing, and the handle counter is shared by the whole process.
 */
#include "devlib/devices/KxDeviceFactory.h"

#include "devlib/devices/KxDeviceCenter_Win.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxOrvexDevice.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"

#include <atomic>
#include <new>

namespace {

// Process-wide: handles are never given twice while the program runs.
std::atomic<DEVHANDLE> gNextHandle{1};

} // namespace

// The kind is checked before the payload is read, since it decides what the payload is cast to.
// Kind 3 with product 0x4242 gives FloorUnit, while kind 3 with 0x4243 gives None.
KxDeviceFactory::Choice KxDeviceFactory::choose(const KxDeviceDescriptor* descriptor) {
    if (descriptor == nullptr || descriptor->payload == nullptr) {
        return Choice::None;
    }
    if (descriptor->kind == KxDeviceDescriptor::kVaderadado) {
        const std::uint32_t productId = KxVaderadadoLibrary::readU32(
            static_cast<const std::uint8_t*>(descriptor->payload), KxVaderadadoLibrary::kDescriptorProductId);
        return productId == 0x4241 || productId == 0x4242 || productId == 0x4244 ? Choice::FloorUnit
                                                                                 : Choice::None;
    }
    if (descriptor->kind == KxDeviceDescriptor::kUsb) {
        const auto* record = static_cast<const KxUsbDeviceRecord*>(descriptor->payload);
        // Product 0x4244 of our vendor gives Unsupported here, though the same number under kind 3
        // is a floor unit.
        return record->vendorId == kVendorId && record->productId != 0x4243 && record->productId != 0x5067
                   ? Choice::Unsupported
                   : Choice::None;
    }
    return Choice::None;
}

// A failed initialisation still returns the object, so the caller must read *result and owns the
// deletion. Null comes back only when the allocation fails, with -2 in *result.
KxDevice* KxDeviceFactory::makeFloorUnit(KxDeviceCenterBase* center, const KxDeviceDescriptor* descriptor,
                                         EnvironmentCallback callback, KxErr* result) {
    auto* device = new (std::nothrow) KxOrvexDevice(center);
    if (device == nullptr) {
        *result = -2;
        return nullptr;
    }
    *result = device->initializeForPlatform(descriptor, callback);
    return device;
}

KxDevice* KxDeviceCenter_Win::instanceDevice(const KxDeviceDescriptor* descriptor) {
    const KxDeviceFactory::Choice choice = KxDeviceFactory::choose(descriptor);
    if (choice == KxDeviceFactory::Choice::Unsupported) {
        const auto* record = static_cast<const KxUsbDeviceRecord*>(descriptor->payload);
        log(8, "KxDeviceCenter_Win::instanceDevice() - Unsupported tarsel device vid 0x%x, pid 0x%x",
            record->vendorId, record->productId);
        return nullptr;
    }
    if (choice != KxDeviceFactory::Choice::FloorUnit) {
        return nullptr;
    }
    KxErr result = KxERRSUCCESS;
    const KxDeviceMaker maker = m_deviceMaker;
    KxDevice* device = maker(this, descriptor, m_environmentCallback, &result);
    if (device == nullptr) {
        return nullptr;
    }
    // Only negative codes reject. KxDEVICE_VERIFYING is 9000, so such a device passes this test
    // and is filed.
    if (result < 0) {
        log(8, "KxDeviceCenter_Win::intanceDevice() - failed to initialize device, response %d", result);
        if (result == KxERR_DEVICE_INTERLOCK_HELD) {
            // Sent before the deletion below, because the notice carries the device pointer.
            notifyDelegate(device, "DeviceInterlockHeld", KxVariant());
        }
        log(8,
            "KxDeviceCenter_Win::instanceDevice() -  rejecting device %s, model %s (midi 0x%x), firmware %s",
            device->deviceName().c_str(), device->deviceModel().c_str(), device->midiId(),
            device->firmwareVersionString().c_str());
        delete device;
        return nullptr;
    }
    // The mutex stays held until the notice has gone out, so the device is already in the map
    // under its handle when the delegate hears of it.
    m_listMutex.lock();
    const DEVHANDLE handle = gNextHandle++;
    m_connectedDevices[handle] = device;
    if (result == KxDEVICE_VERIFYING) {
        log(0, "KxDeviceCenter_Win::instanceDevice(VERIFYING) - adding device %s, model %s (midi 0x%x)",
            device->deviceName().c_str(), device->deviceModel().c_str(), device->midiId());
        notifyDelegate(device, "DeviceVerifyingEnvironment", KxVariant());
    } else {
        log(0, "KxDeviceCenter_Win::instanceDevice(CONNECT) - adding device %s, model %s (midi 0x%x)",
            device->deviceName().c_str(), device->deviceModel().c_str(), device->midiId());
        notifyDelegate(device, "DeviceConnect", KxVariant());
    }
    m_listMutex.unlock();
    return device;
}

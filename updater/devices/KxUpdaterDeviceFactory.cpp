/*
 * Turns a device descriptor into a live device object in two stages. A lookup first maps kind,
 * vendor id and product id to a row, with no side effects. The center then logs or ignores rows
 * that no class serves, and for the others constructs the matching object and initializes it. An
 * object whose initialization does not fail gets a handle, enters the center's connected list
 * under the list mutex and is announced to the delegate. One that fails is logged and deleted, and
 * the caller gets null.
 */
#include "updater/devices/KxUpdaterDeviceFactory.h"

#include "devlib/devices/KxDeviceCenter_Win.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxOrvexDevice.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"
#include "updater/devices/KxKeltoMkIIIDevice.h"
#include "updater/devices/KxOrvexControlDevice.h"
#include "updater/devices/KxVeloqDevice.h"
#include "updater/devices/KxWirelessSendrixDevice.h"
#include "updater/devices/KxWirelessSendrixTxDevice.h"

#include <new>

namespace {

// Process-wide: a handle is never given twice while the program runs.
DEVHANDLE gNextHandle = 1;

} // namespace

// The kind is settled before the payload is cast, because the two kinds keep their ids in
// different layouts. A null descriptor or payload gives None, so callers may pass either.
KxUpdaterDeviceFactory::Row KxUpdaterDeviceFactory::choose(const KxDeviceDescriptor* descriptor) {
    if (descriptor == nullptr || descriptor->payload == nullptr) {
        return Row::None;
    }
    if (descriptor->kind == KxDeviceDescriptor::kVaderadado) {
        // For this kind the payload is raw bytes read by offset, and the product id alone decides;
        // no vendor id is compared.
        const std::uint32_t productId = KxVaderadadoLibrary::readU32(
            static_cast<const std::uint8_t*>(descriptor->payload), KxVaderadadoLibrary::kDescriptorProductId);
        // Both ends count. 0x5067 lies just outside and gives None here, while the same id on the
        // USB kind is KeltoMkIII.
        if (productId >= 0x5061 && productId <= 0x5066) {
            return Row::Veloq;
        }
        return productId == 0x4241 || productId == 0x4242 ? Row::FloorUnit : Row::None;
    }
    if (descriptor->kind != KxDeviceDescriptor::kUsb) {
        return Row::None;
    }
    const auto* record = static_cast<const KxUsbDeviceRecord*>(descriptor->payload);
    if (record->vendorId == kVendorId) {
        // A product of this vendor without a class is Unsupported rather than None, so that it
        // gets logged. 0x5061 ends there too when it arrives as the USB kind, since Veloq is
        // chosen only on the other kind.
        switch (record->productId) {
        case 0x4243:
            return Row::ControlSurface;
        case 0x5067:
            return Row::KeltoMkIII;
        case 0x5749:
        case 0x5750:
            return Row::WirelessReceiver;
        default:
            return Row::Unsupported;
        }
    }
    if (record->vendorId == kBridgeVendorId) {
        return record->productId == 0x0004 || record->productId == 0x00FA ? Row::WirelessTransmitter
                                                                          : Row::UnsupportedBridge;
    }
    return Row::None;
}

KxDevice* KxDeviceCenter_Win::instanceDevice(const KxDeviceDescriptor* descriptor) {
    const KxUpdaterDeviceFactory::Row row = KxUpdaterDeviceFactory::choose(descriptor);
    // The cast is made before the kind is known, so record may point at a payload of another
    // layout. It is read only in the two unsupported rows, which choose() returns only for a USB
    // descriptor with a payload.
    const auto* record =
        static_cast<const KxUsbDeviceRecord*>(descriptor != nullptr ? descriptor->payload : nullptr);
    switch (row) {
    case KxUpdaterDeviceFactory::Row::Unsupported:
        log(8, "KxDeviceCenter_Win::instanceDevice() - Unsupported tarsel device vid 0x%x, pid 0x%x",
            record->vendorId, record->productId);
        return nullptr;
    case KxUpdaterDeviceFactory::Row::UnsupportedBridge:
        log(8,
            "KxDeviceCenter_Win::instanceDevice() - Unsupported tarsel (cypress) device vid 0x%x, pid 0x%x",
            record->vendorId, record->productId);
        return nullptr;
    case KxUpdaterDeviceFactory::Row::FloorUnit:
    case KxUpdaterDeviceFactory::Row::WirelessReceiver:
    case KxUpdaterDeviceFactory::Row::WirelessTransmitter:
    case KxUpdaterDeviceFactory::Row::ControlSurface:
    case KxUpdaterDeviceFactory::Row::KeltoMkIII:
    case KxUpdaterDeviceFactory::Row::Veloq:
        break;
    default:
        // The other product lines' classes are not part of this build yet.
        return nullptr;
    }

    // Stays at success when an allocation fails, so that case is caught by the null test on device
    // and not by result.
    KxErr result = KxERRSUCCESS;
    KxDevice* device = nullptr;
    bool floorUnit = false;
    // The two wireless rows are tested ahead of m_deviceMaker, so a maker that is set never
    // receives them. For the four other rows it replaces the built-in construction and hands back
    // its outcome through result.
    if (row == KxUpdaterDeviceFactory::Row::WirelessReceiver) {
        device = new (std::nothrow) KxWirelessSendrixDevice(this);
        if (device != nullptr) {
            result = device->initialize(descriptor, m_environmentCallback);
        }
    } else if (row == KxUpdaterDeviceFactory::Row::WirelessTransmitter) {
        device = new (std::nothrow) KxWirelessSendrixTxDevice(this);
        if (device != nullptr) {
            result = device->initialize(descriptor, m_environmentCallback);
        }
    } else if (const KxDeviceMaker maker = m_deviceMaker) {
        device = maker(this, descriptor, m_environmentCallback, &result);
    } else if (row == KxUpdaterDeviceFactory::Row::ControlSurface ||
               row == KxUpdaterDeviceFactory::Row::KeltoMkIII) {
        if (row == KxUpdaterDeviceFactory::Row::ControlSurface) {
            device = new (std::nothrow) KxOrvexControlDevice(this);
        } else {
            device = new (std::nothrow) KxKeltoMkIIIDevice(this);
        }
        if (device != nullptr) {
            result = device->initialize(descriptor, m_environmentCallback);
        }
    } else if (row == KxUpdaterDeviceFactory::Row::Veloq) {
        auto* amp = new (std::nothrow) KxVeloqDevice(this);
        if (amp != nullptr) {
            result = amp->initialize(descriptor, m_environmentCallback);
        }
        device = amp;
    } else {
        // Held by its concrete type because this class is started with initializeForPlatform()
        // instead of initialize(). The flag limits the interlock notice below to objects made
        // here.
        auto* unit = new (std::nothrow) KxOrvexDevice(this);
        if (unit != nullptr) {
            result = unit->initializeForPlatform(descriptor, m_environmentCallback);
            floorUnit = true;
        }
        device = unit;
    }
    if (device == nullptr) {
        return nullptr;
    }
    // Only a negative result rejects the device; any other value, zero or not, leads to the list.
    if (result < 0) {
        log(8, "KxDeviceCenter_Win::intanceDevice() - failed to initialize device, response %d", result);
        // Sent before the delete because the notice carries the device pointer. The device has no
        // handle and is in no list at this point.
        if (floorUnit && result == KxERR_DEVICE_INTERLOCK_HELD) {
            notifyDelegate(device, "DeviceInterlockHeld", KxVariant());
        }
        log(8,
            "KxDeviceCenter_Win::instanceDevice() -  rejecting device %s, model %s (midi 0x%x), firmware %s",
            device->deviceName().c_str(), device->deviceModel().c_str(), device->midiId(),
            device->firmwareVersionString().c_str());
        delete device;
        return nullptr;
    }
    // The mutex covers both the counter and the map. Rejected devices never get here, so they use
    // up no handle: the first device accepted gets 1, the next 2. The entry is in place before the
    // delegate hears of the device, and the delegate runs with the mutex held.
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

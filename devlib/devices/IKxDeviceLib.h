#pragma once
// The device library as the application sees it: devices listed by handle, their information,
// the active device and its message ports. Results are 0 for success unless a bool or a handle is
// named; an operation on a handle that names no device returns 0, false or null.

#include "foundation/KxArray.h"
#include "foundation/KxErr.h"
#include "foundation/KxVariant.h"

#include <cstdint>

// 0 for none; given out from 1 upward and never reused while the program runs.
class KxBuffer;

using DEVHANDLE = std::uint32_t;
using COMPHANDLE = std::uint32_t;

// Takes a device's information dictionary; true when the application accepts the device.
using EnvironmentCallback = bool (*)(const KxVariant& deviceInfo);

class IKxDeviceLibNotificationDelegate;
class IDevicePort;
// The message ports' modes, defined with the ports.
enum KxPortMode : std::int32_t;

class IKxDeviceLib {
public:
    virtual ~IKxDeviceLib() = default;
    virtual KxErr initialize(int reserved, EnvironmentCallback callback) = 0;
    virtual KxErr shutdown() = 0;
    // Null removes the delegate.
    virtual void setNotificationDelegate(IKxDeviceLibNotificationDelegate* delegate, void* context) = 0;
    virtual KxErr reservedA(int argument) = 0;
    virtual KxErr reservedB() = 0;
    virtual KxErr enterBackground() = 0;
    virtual KxErr enterForeground() = 0;
    virtual KxErr getConnectedDevices(KxArray<unsigned>& handles) = 0;
    virtual bool isDeviceConnected(DEVHANDLE handle) = 0;
    virtual bool supportsComponentUpdates(DEVHANDLE handle) = 0;
    virtual std::int32_t getDeviceState(DEVHANDLE handle) = 0;
    // The info is emptied first (a dictionary, an array) even when no device has the handle.
    virtual KxErr getDeviceInfo(DEVHANDLE handle, KxVariant& info) = 0;
    virtual KxErr getDeviceCompositeInfo(DEVHANDLE handle, KxVariant& info) = 0;
    virtual KxErr getDeviceDriverInfo(DEVHANDLE handle, KxVariant& info) = 0;
    virtual bool isEnvironmentValid(DEVHANDLE handle) = 0;
    virtual void setClientValue(std::uint32_t value) = 0;
    virtual KxErr reservedC() = 0;
    // Opens the device and makes it the active one; handle 0 closes the active device.
    virtual KxErr setActiveDevice(DEVHANDLE handle, bool refreshMutexHeld) = 0;
    virtual KxErr reservedD() = 0;
    virtual DEVHANDLE getActiveDevice() = 0;
    virtual IDevicePort* getDevicePort(DEVHANDLE handle, KxPortMode mode) = 0;
#ifdef KX_DEVLIB_UPDATER
    // The device copies the image; the tag is not used.
    virtual KxErr startUpdate(DEVHANDLE handle, const KxBuffer& image, void* tag, void* unused,
                              COMPHANDLE component) = 0;
#else
    virtual KxErr startUpdate(DEVHANDLE handle, std::int32_t first, void* ignoredA, void* ignoredB,
                              std::int32_t second) = 0;
#endif
    virtual KxErr reservedE(int argument) = 0;
    virtual bool isVeloq(DEVHANDLE handle) = 0;
    virtual bool isVeloqModelC(DEVHANDLE handle) = 0;
    virtual bool isVeloqModelA(DEVHANDLE handle) = 0;
    virtual bool isVeloqFxModel(DEVHANDLE handle) = 0;
    virtual bool isVeloqModelD(DEVHANDLE handle) = 0;
    virtual bool isVeloqModelB(DEVHANDLE handle) = 0;
    virtual bool isTalvane(DEVHANDLE handle) = 0;
    virtual bool isTalvaneModelB(DEVHANDLE handle) = 0;
    virtual bool isTalvaneModelA(DEVHANDLE handle) = 0;
    virtual bool getAuxiliaryFlag(DEVHANDLE handle) = 0;
};

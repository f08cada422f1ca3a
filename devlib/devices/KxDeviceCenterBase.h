#pragma once
// The platform-independent half of the device center: it owns every device object the platform
// half creates, files each under its handle in one of three lists (connected, disconnected,
// transitioning), keeps the active device and reports every change to one delegate. The platform
// half supplies initialisation, the device-change thread, the scan and the factory, and calls
// back into the list operations here.
//
// Lock order: refreshMutex before listMutex. refreshMutex is held across a whole refresh;
// listMutex for each single list read or change, let go around the delegate calls of the moves.
// Both are recursive for their owner, so a delegate may call the center from its own thread.

#include "devlib/devices/IKxDeviceLib.h"
#include "devlib/devices/IKxDeviceLibNotificationDelegate.h"
#include "devlib/devices/KxDevice.h"
#include "devlib/devices/KxDeviceDescriptor.h"
#include "foundation/KxDictionary.h"
#include "foundation/KxEvent.h"
#include "foundation/KxLock.h"
#include "foundation/KxMutex.h"

#include <atomic>

class KxDeviceCenterBase : public IKxDeviceLib {
public:
    KxDeviceCenterBase();
    // Destroys the lists without deleting the devices (shutdown does that).
    ~KxDeviceCenterBase() override;

    KxErr initialize(int reserved, EnvironmentCallback callback) override = 0;
    // Closes nothing itself: the active device is dropped and every device deleted.
    KxErr shutdown() override;
    void setNotificationDelegate(IKxDeviceLibNotificationDelegate* delegate, void* context) override;
    KxErr reservedA(int argument) override;
    KxErr reservedB() override;
    KxErr enterBackground() override;
    KxErr enterForeground() override;
    // State 100 is never listed, 101 only while the device's environment is valid.
    KxErr getConnectedDevices(KxArray<unsigned>& handles) override;
    bool isDeviceConnected(DEVHANDLE handle) override;
    bool supportsComponentUpdates(DEVHANDLE handle) override;
    std::int32_t getDeviceState(DEVHANDLE handle) override;
    KxErr getDeviceInfo(DEVHANDLE handle, KxVariant& info) override;
    KxErr getDeviceCompositeInfo(DEVHANDLE handle, KxVariant& info) override;
    KxErr getDeviceDriverInfo(DEVHANDLE handle, KxVariant& info) override;
    bool isEnvironmentValid(DEVHANDLE handle) override;
    void setClientValue(std::uint32_t value) override;
    KxErr reservedC() override;
    KxErr setActiveDevice(DEVHANDLE handle, bool refreshMutexHeld) override;
    KxErr reservedD() override;
    DEVHANDLE getActiveDevice() override;
    IDevicePort* getDevicePort(DEVHANDLE handle, KxPortMode mode) override;
#ifdef KX_DEVLIB_UPDATER
    KxErr startUpdate(DEVHANDLE handle, const KxBuffer& image, void* tag, void* unused,
                      COMPHANDLE component) override;
#else
    KxErr startUpdate(DEVHANDLE handle, std::int32_t first, void* ignoredA, void* ignoredB,
                      std::int32_t second) override;
#endif
    KxErr reservedE(int argument) override;
    bool isVeloq(DEVHANDLE handle) override;
    bool isVeloqModelC(DEVHANDLE handle) override;
    bool isVeloqModelA(DEVHANDLE handle) override;
    bool isVeloqFxModel(DEVHANDLE handle) override;
    bool isVeloqModelD(DEVHANDLE handle) override;
    bool isVeloqModelB(DEVHANDLE handle) override;
    bool isTalvane(DEVHANDLE handle) override;
    bool isTalvaneModelB(DEVHANDLE handle) override;
    bool isTalvaneModelA(DEVHANDLE handle) override;
    bool getAuxiliaryFlag(DEVHANDLE handle) override;

    // Starts the device-change thread, waits until its window exists, then (scanNow) scans once.
    virtual KxErr startMonitoring(int reserved, EnvironmentCallback callback, bool scanNow);
    virtual void postDisconnectNotification();
    // Makes the device active (null: none), opening it when `open`; posts "ActiveDevice" unless
    // it already was the active, opened device.
    using IKxDeviceLib::setActiveDevice;
    virtual KxErr setActiveDevice(KxDevice* device, bool open);
    virtual KxErr getDisconnectedDevices(KxArray<unsigned>& handles);
    virtual void handleDeviceCrashed(KxDevice* device);
    virtual bool isOnConnectedList(const KxDeviceDescriptor* descriptor);
    virtual bool needsArrivalRescan();
    virtual void runNotificationThread() = 0;
    virtual void scanDevices(bool isDeviceArrival);
    virtual KxErr setActiveDeviceByIndex(int index, bool open);
    virtual KxErr setActiveDeviceByName(const KxString& name, bool open);
    virtual KxErr openActiveDevice();
    virtual KxErr closeActiveDevice();
    virtual bool isNameOnConnectedList(const KxString& name);
    virtual bool isActiveDeviceNamed(const KxString& name);
    virtual bool isOnDisconnectedList(const KxDeviceDescriptor* descriptor);
    virtual bool isOnTransitioningList(const KxDeviceDescriptor* descriptor);
    virtual bool moveDisconnectedDeviceToConnectedList(const KxDeviceDescriptor* descriptor);
    virtual bool moveConnectedDeviceToDisconnectedList(const KxDeviceDescriptor* descriptor);
    virtual bool moveTransitioningDeviceToConnectedList(const KxDeviceDescriptor* descriptor);
    virtual bool moveTransitioningDeviceToDisconnectedList(const KxDeviceDescriptor* descriptor);
    virtual bool moveAllConnectedToTransitioning();
    virtual bool moveAllTransitioningToDisconnected();

    // Reconciles the three lists with a scan: found devices go back to connected, the others to
    // disconnected with "DeviceDisconnect"; unknown ones come from the factory.
    void refreshDeviceLists(bool isDeviceArrival);
    // Searches the connected list, then the disconnected one; never the transitioning list.
    KxDevice* deviceForHandle(DEVHANDLE handle);
    DEVHANDLE handleForDevice(KxDevice* device);
    // Calls the delegate on the calling thread with the device's handle (0 when it is on no
    // list or transitioning); dropped without a delegate.
    void notifyDelegate(KxDevice* device, const KxString& name, const KxVariant& info);

protected:
    using DeviceList = KxDictionary<unsigned, KxDevice*>;

    // The first device of the list (ascending handle) that matches; its handle in *handle.
    static KxDevice* findMatching(const DeviceList& list, const KxDeviceDescriptor* descriptor,
                                  unsigned* handle);
    // Whether the device is filed in the list; its handle in *handle.
    static bool holds(const DeviceList& list, const KxDevice* device, unsigned* handle);
    static int countOf(const DeviceList& list);
    // For the device-change thread, once its window exists.
    void notifyThreadReady();

    KxMutex m_refreshMutex;
    KxMutex m_listMutex;
    KxEvent m_threadReadyEvent;
    unsigned m_notificationThreadId = 0;
    DeviceList m_connectedDevices;
    DeviceList m_disconnectedDevices;
    DeviceList m_transitioningDevices;
    KxDevice* m_activeDevice = nullptr;
    std::uint32_t m_clientValue = 0;
    // The delegate and its context change together; read as a pair under their own lock.
    KxLock m_delegateLock;
    IKxDeviceLibNotificationDelegate* m_delegate = nullptr;
    void* m_delegateContext = nullptr;
    std::atomic<EnvironmentCallback> m_environmentCallback{nullptr};
    std::atomic<bool> m_ignoreNextRefresh{false};
    std::atomic<bool> m_rescanAfterRemoval{false};
};

#pragma once
// The Windows half of the device center, a process-wide singleton: it loads the Vaderadado
// library from the maker's folder of the common application data, starts the device-bus router,
// runs a hidden window on a thread of its own for USB device-interface notices and power suspend
// and resume, finds present devices through the device sets and the Vaderadado's descriptors, and
// creates the object of every supported device (the factory, in KxDeviceFactory.cpp).

#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceFactory.h"
#include "platform/win32/WinWindow.h"

#include <atomic>

class KxDeviceCenter_Win : public KxDeviceCenterBase {
public:
    // Made on the first call, under a guard; null when memory is short.
    static KxDeviceCenter_Win* getInstance();
    // Deletes the center and forgets the singleton.
    static void releaseInstance(KxDeviceCenter_Win* center);

    // Waits for the device-change thread to end; the library stays loaded.
    ~KxDeviceCenter_Win() override;

    // KxERR_DEVICE_NO_CALLBACK without a callback. Without the library the window and the USB scan
    // still run; no device is ever made then.
    KxErr initialize(int reserved, EnvironmentCallback callback) override;
    KxErr shutdown() override;
    // Closes the active device and disconnects every device; the next refresh is ignored.
    KxErr enterBackground() override;
    KxErr enterForeground() override;
#ifdef KX_DEVLIB_UPDATER
    KxErr startUpdate(DEVHANDLE handle, const KxBuffer& image, void* tag, void* unused,
                      COMPHANDLE component) override;
#else
    KxErr startUpdate(DEVHANDLE handle, std::int32_t first, void* ignoredA, void* ignoredB,
                      std::int32_t second) override;
#endif
    void handleDeviceCrashed(KxDevice* device) override;
    void runNotificationThread() override;
    void scanDevices(bool isDeviceArrival) override;

    // Only from <common application data>\Tarsel\Vaderadado\; KxERR_DEVICE_NO_LIBRARY when it is
    // not there, lacks an export, or the folder cannot be found.
    KxErr loadVaderadado();
    void enumerateUsbDevices();
    void enumerateVaderadadoDevices();
    // Called from the scan, refreshMutex held: true when the device is filed as connected by this
    // call or already was.
    bool addDeviceWithDescriptor(const KxDeviceDescriptor* descriptor);
    KxDevice* instanceDevice(const KxDeviceDescriptor* descriptor);

    static LRESULT windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The function that makes supported devices; KxDeviceFactory::makeFloorUnit unless set.
    void setDeviceMaker(KxDeviceMaker maker);
    HWND notificationWindow() const;
    bool isLibraryLoaded() const;

private:
    KxDeviceCenter_Win();

    // The center's own log line: formatted and written nowhere.
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    std::atomic<bool> m_initialized{false};
    std::atomic<HMODULE> m_vaderadadoModule{nullptr};
    std::atomic<HWND> m_notificationWindow{nullptr};
    std::atomic<KxDeviceMaker> m_deviceMaker;
    // Whether this center holds a router reference and a library initialisation to give back.
    bool m_servicesHeld = false;
    std::atomic<bool> m_monitoring{false};
};

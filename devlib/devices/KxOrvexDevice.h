#pragma once
// The floor unit's device object. It holds the device interlock (a lock on the first 100 bytes of
// "<common application data>\Tarsel\OrvexInterlock", so two programs never use the unit at once),
// reads the unit's identity and firmware version through a device-information handshake, and,
// connected, holds the unit's pipe, its bulk channel with the routing entry {0x0000, 0x0FFF} and
// its editor (2, index 2, 1005), librarian (3, index 0, 1007) and notification (5, index 1, 1008)
// ports. Port notices of the services become device states: a failed handshake or connection
// gives state 4 once per initialisation, the editor's handshake state 2.
//
// Both builds compile KxOrvexDevice.cpp and the platform half (KxOrvexDevicePlatform.cpp); the
// updater's build (KX_DEVLIB_UPDATER) adds the firmware update: update mode on the librarian port,
// the update engine on its connection and the engine's callbacks turned into notifications
// (updater/devices/KxOrvexDeviceUpdate.cpp).

#include "devlib/channel/IDevicePortObserver.h"
#include "devlib/channel/KxOrvexMsgPort.h"
#include "devlib/channel/WindowsUsbBulkMsgChannel.h"
#include "devlib/devices/KxDevice.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"
#include "foundation/KxSemaphore.h"
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct KxOrvexPlatformRecord {
    std::uint32_t applicationId = 0;
    KxVaderadadoLibrary::Pipe pipe = nullptr;
    WindowsUsbBulkMsgChannel* channel = nullptr;
    HANDLE interlockFile = nullptr;
    std::uint8_t interlockLocked = 0;
};

class KxBspUpdateEngine;
class KxBuffer;

class KxOrvexDevice : public KxDevice, public IDevicePortObserver {
public:
    static constexpr std::uint32_t kDefaultBulkMtu = 512;
    static constexpr std::uint32_t kInterlockBytes = 100;
    static constexpr std::uint32_t kDeviceInfoWaitMs = 1000;

    explicit KxOrvexDevice(KxDeviceCenterBase* center);

    KxErr initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) override;
    ~KxOrvexDevice() override;
    KxErr connectWithObj(const KxDeviceDescriptor* descriptor) override;
    KxErr disconnect() override;
    void surpriseRemoval() override;
    KxErr surpriseArrival() override;
    KxErr open() override;
    KxErr close() override;
    // 2 the editor port; 1, 3 and 4 the librarian port; 5 the notification port; else null.
    IDevicePort* getPort(KxPortMode mode) override;
    KxErr refreshDeviceInfo(const KxDeviceDescriptor* descriptor) override;
    bool needsRescanAfterRemoval() override { return true; }
#ifdef KX_DEVLIB_UPDATER
    KxErr startUpdate(const KxBuffer& image, COMPHANDLE component) override;
    // The floor unit has no components: the list stays empty.
    void getDeviceCompositeInfo(KxVariant& array) override;
    // Reconnects with the update port alone and puts the unit into update mode: 0, -3 when it
    // cannot connect, -9101 / -9100 when the unit demands an update, or the exchange's result.
    KxErr prepareForUpdating() override;
#else
    KxErr prepareForUpdating() override {
        return -3;
    }
#endif
    KxErr prepareForDeviceInfo() override;
    void setupMessageChannelParameters() override;
    // 0, -9115 when someone else holds the lock, -9116 when the file cannot be made.
    virtual KxErr acquireInterlock();
    virtual KxErr releaseInterlock();
    virtual KxErr reservedF() {
        return -3;
    }
    virtual KxErr disconnectAndClearRefresh();
    // Sends IM_BLOCK_AUDIO on a pipe reference of its own.
    virtual KxErr blockAudio();

    void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) override;

#ifdef KX_DEVLIB_UPDATER
    virtual KxErr finishUpdate();
    // The engine's callbacks, on the engine's thread.
    void handleUpdateEngineCallback(std::int32_t state, float progress, std::int32_t result);
    // The 10-byte request {1, 0, length 2, 0, 0} on the update port and its 8-byte reply with a
    // 2-byte payload: 0, -9301 short write, -9302 short or wrong reply, -2 without memory.
    KxErr enterUpdateMode();
    bool updateInProgress() const {
        return m_updateInProgress;
    }
    std::uint32_t progressCalls() const {
        return m_progressCalls;
    }
#endif

    // Called by the factory: the platform record, the interlock, then initialize.
    KxErr initializeForPlatform(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback);
    KxErr destroyForPlatform();
    std::uint32_t GetBulkMtuFromDriver();
    KxErr connectWithObjHelper(KxPortMode editorMode, KxPortMode librarianMode, KxPortMode notificationMode);
    KxErr disconnectHelper();
    KxErr openHelper();
    KxErr closeHelper();

    // The version text of a firmware word and its build hash.
    static KxString firmwareVersionText(std::uint32_t version, std::uint32_t buildHash);

    const std::uint32_t* deviceInfo() const {
        return m_deviceInfo;
    }
    const KxOrvexPlatformRecord* platform() const {
        return m_platform;
    }
    std::uint32_t firmwareVersion() const {
        return m_firmwareVersion;
    }
    KxString officialName() const {
        return m_deviceOfficialName;
    }

private:
    std::uint32_t descriptorIndex() const;
    void retirePort(KxOrvexMsgPort* port);
    // Deletes the retired ports no service observes any more (all: every one).
    void sweepRetiredPorts(bool all);
    // Sets the state; the updater's build traces the change and the tracker naming the caller.
    void setState(std::int32_t state, int tracker);

    std::uint32_t m_deviceInfo[6] = {};
    KxOrvexMsgPort* m_editorPort = nullptr;
    KxOrvexMsgPort* m_librarianPort = nullptr;
    KxOrvexMsgPort* m_notificationPort = nullptr;
    KxSemaphore m_failureToken;
    KxOrvexPlatformRecord* m_platform = nullptr;
    // Ports of earlier connections that services may still read.
    std::vector<KxOrvexMsgPort*> m_retiredPorts;
#ifdef KX_DEVLIB_UPDATER
    // Ends the engine of an earlier update: joins its thread and frees it.
    void deleteEngine();
    // Fails a running engine's connection, joins its thread and frees it and the image; its last
    // callbacks post nothing any more.
    void endEngineForDestruction();
    // Under the device lock, before a disconnect: a running engine's update port is failed and
    // kept, not freed under it, until the engine is deleted.
    void keepEnginePort();
    static void engineCallback(std::int32_t state, float progress, std::int32_t result, void* device);

    KxBuffer* m_image = nullptr;
    KxBspUpdateEngine* m_engine = nullptr;
    // The update port of a running engine that a disconnect took away: kept, its connection
    // failed, until the engine has ended.
    KxOrvexMsgPort* m_enginePort = nullptr;
    std::atomic<bool> m_destroying{false};
    float m_lastProgress = 0;
    // Counts every progress callback since the device was built.
    std::uint32_t m_progressCalls = 0;
    bool m_updateInProgress = false;
#endif
};

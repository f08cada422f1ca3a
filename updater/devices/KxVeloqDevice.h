#pragma once
// The amps (Veloq and Talvane lines, product ids 0x5061-0x5066): identity from the descriptor,
// firmware version from one vendor request, and firmware updates with the control-endpoint
// engine, all over one control-endpoint port on the device's interface-library pipe.

#include "devlib/channel/IDevicePortObserver.h"
#include "devlib/devices/KxDevice.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxSemaphore.h"
#include "updater/engines/UpdateEngineListener.h"

#include <atomic>
#include <cstdint>

class KxUsbControlEndpointMsgPort;
class KxVeloqUsbControlPortUpdateEngine;

class KxVeloqDevice : public KxDevice, public UpdateEngineListener, public IDevicePortObserver {
public:
    static constexpr std::uint8_t kVersionRequest = 1;
    static constexpr std::uint32_t kMessageBlockAudio = 598;

    explicit KxVeloqDevice(KxDeviceCenterBase* center);
    ~KxVeloqDevice() override;

    KxErr initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) override;
    KxErr connectWithObj(const KxDeviceDescriptor* descriptor) override;
    KxErr disconnect() override;
    // -9100 (the port stays open) when the firmware is older than the model's minimum.
    KxErr open() override;
    KxErr close() override;
    IDevicePort* getPort(KxPortMode mode) override;
    KxErr refreshDeviceInfo(const KxDeviceDescriptor* descriptor) override;
    KxErr startUpdate(const KxBuffer& image, COMPHANDLE component) override;
    KxErr prepareForUpdating() override;
    KxErr prepareForDeviceInfo() override;
    void setupMessageChannelParameters() override;

    KxErr finishUpdate();
    KxErr blockAudio();
    KxErr queryTimbreFitVersion();

    void firmwareUpdateStateChange(UpdateEngineState state) override;
    void firmwareUpdateProgress(float fraction) override;
    void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) override;

    std::uint32_t firmwareVersion() const { return m_firmwareVersion; }
    bool updateInProgress() const { return m_updateInProgress; }
    // The control port, as getPort gives it in the control modes.
    KxUsbControlEndpointMsgPort* controlPort() const { return m_port; }
    // The model's minimum firmware word, 0 for none.
    std::uint32_t minimumFirmware() const;

private:
    void setState(std::int32_t state, int tracker);
    void assignIdentity();
    KxErr makePort(KxPortMode mode);
    // Called with the lock held: the port goes, unless an engine still runs on it.
    void dropPort();
    void deleteEngine();

    KxUsbControlEndpointMsgPort* m_port = nullptr;
    // Never created: the device center's crash handling is not reached through it.
    KxSemaphore m_semaphore;
    KxBuffer* m_image = nullptr;
    KxVeloqUsbControlPortUpdateEngine* m_engine = nullptr;
    float m_lastProgress = 0;
    // A port the running engine still uses after a disconnect; it goes with the engine.
    KxUsbControlEndpointMsgPort* m_enginePort = nullptr;
    bool m_engineEnded = true;
    // Cleared on the engine's thread, read on any.
    std::atomic<bool> m_updateInProgress{false};
};

#pragma once
// The wireless receiver (USB 0x5749 "SENDRIX N6 Receiver" and 0x5750 "SENDRIX N8 Receiver"),
// reached through its HID interface: the microcontroller's driver, the logic's driver over the
// microcontroller and the bootloader host are built on the HID port when it connects; its status
// is the microcontroller's application information and the logic's id, done bit and version.
// During an update the center's refreshes leave it alone and it is not safe to disconnect.

#include "devlib/channel/IDevicePortObserver.h"
#include "devlib/devices/KxDevice.h"
#include "updater/engines/UpdateEngineListener.h"
#include "updater/engines/chips/PsocAppInfo.h"

#include <atomic>
#include <cstdint>

class CyBtldr;
class KxBuffer;
class KxHidMsgPort;
class KxWirelessSendrixRxUpdateEngine;
class MACHXO2_I2C;
class PSOC5;

class KxWirelessSendrixDevice : public KxDevice, public UpdateEngineListener, public IDevicePortObserver {
public:
    static constexpr std::int32_t kStateConnected = 1;
    static constexpr std::int32_t kStateUpdateMode = 3;
    static constexpr std::int32_t kStateUpdateForced = 6;
    static constexpr int kStatusAttempts = 10;
    static constexpr DWORD kStatusPauseMs = 200;

    explicit KxWirelessSendrixDevice(KxDeviceCenterBase* center);
    KxErr initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) override;
    ~KxWirelessSendrixDevice() override;
    KxErr connectWithObj(const KxDeviceDescriptor* descriptor) override;
    KxErr disconnect() override;
    KxErr safeToDisconnect() override;
    KxErr open() override;
    KxErr close() override;
    IDevicePort* getPort(KxPortMode mode) override;
    KxErr refreshDeviceInfo(const KxDeviceDescriptor* descriptor) override;
    KxErr startUpdate(const KxBuffer& image, COMPHANDLE component) override;
    KxErr prepareForUpdating() override;
    KxErr prepareForDeviceInfo() override;
    bool matchesWirelessProductId() const;
    KxErr finishUpdate();

    void firmwareUpdateStateChange(UpdateEngineState state) override;
    void firmwareUpdateProgress(float fraction) override;
    void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) override;

    KxErr openHelper();
    // 0, -9107 when a transfer fails, -9100 when the receiver demands an update.
    KxErr getStatus();

    bool updateInProgress() const { return m_updateInProgress; }
    const PsocAppInfo& deviceInformation() const { return m_info; }
    std::uint32_t firmwareVersion() const { return m_firmwareVersion; }
    KxString officialName() const { return m_deviceOfficialName; }

private:
    void setState(std::int32_t state, int tracker);
    void deleteEngine();
    std::uint16_t productId() const;

    KxHidMsgPort* m_hidPort = nullptr;
    KxBuffer* m_image = nullptr;
    KxWirelessSendrixRxUpdateEngine* m_engine = nullptr;
    std::uint8_t m_transportMode = 4;
    std::uint8_t m_configAddress = 0;
    std::uint8_t m_softProcessorAddress = 0;
    PsocAppInfo m_info;
    PSOC5* m_psoc = nullptr;
    MACHXO2_I2C* m_logic = nullptr;
    CyBtldr* m_bootloader = nullptr;
    std::uint32_t m_logicId = 0;
    std::atomic<bool> m_updateInProgress{false};
    // The last status demanded an update: the device stays in state 5 across its reconnects.
    bool m_updateDemanded = false;
    float m_lastProgress = 0;
};

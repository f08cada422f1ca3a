#pragma once
// The wireless products behind the USB-serial bridge (vendor 0x04B4; product 0x0004 in its normal
// firmware, 0x00FA in its bootloader). Before anything else it proves the drivers of both modes
// are installed by sending the bridge into its bootloader and back (states 100, 101, 102), then
// reads which product the bridge's user flash names and its versions. A hardware token keeps the
// information reads, an update and the background status thread off the bridge at the same time.

#include "devlib/channel/IDevicePortObserver.h"
#include "devlib/devices/KxDevice.h"
#include "foundation/KxSemaphore.h"
#include "updater/engines/KxRefreshCounter.h"
#include "updater/engines/UpdateEngineListener.h"
#include "updater/engines/chips/PsocAppInfo.h"

#include <atomic>
#include <cstdint>

class CYPRESS_BRIDGE;
class KxBuffer;
class KxCySerialMsgPort;
class KxUsbControlEndpointMsgPort;
class KxWirelessSendrixN4UpdateEngine;
class KxWirelessSendrixTxUpdateEngine;
class MACHXO2_I2C;
class Z9TX;

class KxWirelessSendrixTxDevice : public KxDevice,
                                  public UpdateEngineListener,
                                  public IDevicePortObserver,
                                  public KxRefreshCounter {
public:
    static constexpr std::int32_t kStateConnected = 1;
    static constexpr std::int32_t kStateUpdateMode = 3;
    static constexpr std::int32_t kStateUpdateForced = 6;
    static constexpr std::int32_t kStateEnvironmentVerifying = 100;
    static constexpr std::int32_t kStateEnvironmentVerified = 101;
    static constexpr std::int32_t kStateEnvironmentInvalid = 102;

    // The sixth byte of the bridge's user flash.
    static constexpr std::uint8_t kFamilyTransmitter = 0x83;
    static constexpr std::uint8_t kFamilyN4 = 0x06;
    static constexpr std::uint8_t kFamilyBlank = 0xFF;

    static constexpr std::uint32_t kMidiTransmitter = 0x190102;
    static constexpr std::uint32_t kMidiN4Transmitter = 0x190103;
    static constexpr std::uint32_t kMidiN4 = 0x190104;
    static constexpr std::uint32_t kMidiBlank = 0x190199;

    static constexpr std::uint16_t kBridgeVendor = 0x04B4;
    static constexpr std::uint16_t kNormalProduct = 0x0004;
    static constexpr std::uint16_t kBootloaderProduct = 0x00FA;

    static constexpr int kTokenAttempts = 10;
    static constexpr DWORD kTokenPauseMs = 250;
    static constexpr int kOpenAttempts = 10;
    static constexpr DWORD kOpenPauseMs = 1000;
    static constexpr int kFlashAttempts = 10;
    static constexpr DWORD kFlashPauseMs = 250;
    static constexpr int kSwitchAttempts = 5;
    static constexpr DWORD kSwitchPauseMs = 100;
    static constexpr DWORD kRoundMs = 1000;
    static constexpr DWORD kRoundReopenMs = 500;
    static constexpr int kReturnChecks = 5;
    static constexpr DWORD kReturnPauseMs = 200;
    static constexpr KxErr kNoSuchComponent = -9204;

    explicit KxWirelessSendrixTxDevice(KxDeviceCenterBase* center);
    KxErr initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) override;
    ~KxWirelessSendrixTxDevice() override;
    KxErr connectWithObj(const KxDeviceDescriptor* descriptor) override;
    KxErr disconnect() override;
    void surpriseRemoval() override;
    KxErr surpriseArrival() override;
    KxErr open() override;
    KxErr close() override;
    // Follows the bridge between its two product ids, taking over the new id and device node.
    bool matchesObj(const KxDeviceDescriptor* descriptor) override;
    IDevicePort* getPort(KxPortMode mode) override;
    KxErr refreshDeviceInfo(const KxDeviceDescriptor* descriptor) override;
    // 9000 while the environment is being verified (and for good once it proved invalid); -9114
    // without a USB record.
    KxErr verifyEnvironment() override;
    KxErr markUpdateRequired() override;
    // 1 once the engine runs. Every failure after the update began lets the token and the
    // update's flag go again.
    KxErr startUpdate(const KxBuffer& image, COMPHANDLE component) override;
    // Drops the ports, waits up to 5 x 200 ms for the center to see the bridge again, lets the
    // token go and, with `refresh`, reads the device's information anew.
    KxErr finishUpdate(bool refresh);
    void getDeviceCompositeInfo(KxVariant& array) override;
    bool supportsComponentUpdates() override;
    // The token stays taken on success, for the update; every failure lets it go.
    KxErr prepareForUpdating() override;
    KxErr prepareForDeviceInfo() override;
    // Read under the lock: the center's thread sets the flag while others ask.
    bool isEnvironmentValid() override;
    bool matchesWirelessProductId() const;
    // The bridge's product id as last matched (0x0004 or 0x00FA).
    std::uint16_t productId() const;
    KxErr prepareToVerifyBootloaderEnvironment();
    KxErr prepareToSwitchToNormalMode();

    void firmwareUpdateStateChange(UpdateEngineState state) override;
    void firmwareUpdateProgress(float fraction) override;
    void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) override;

    // Taken by whoever uses the bridge: the information reads, an update, the status thread.
    KxSemaphore& hardwareToken() { return m_hwToken; }
    std::uint8_t family() const;
    const PsocAppInfo& deviceInformation() const { return m_info; }
    std::uint32_t firmwareVersion() const;
    KxString officialName() const;
    KxString receiverVersionString() const;
    std::uint32_t receiverVersion() const;
    bool okToGetCpldStatus() const { return m_okToGetCpldStatus; }
    bool okForThreadToSearchForTx() const { return m_okForThreadToSearchForTx; }
    int refreshCount() const override { return m_refreshCount; }
    void resetRefreshCount() override { m_refreshCount = 0; }
    KxString transmitterVersionString() const;
    std::uint32_t transmitterVersion() const;
    bool z9Connected() const;
    bool updateInProgress() const { return m_updateInProgress; }
    const PsocAppInfo& z9Information() const { return m_z9Info; }

protected:
    // The class's own state rules: 5 is kept, and from 100-102 only 5 and 100-102 are taken.
    void setState(std::int32_t state, int tracker);
    void postEnvironmentNotification(std::int32_t state);

    // The two verified modes; the environment-valid flag is the base's.
    bool m_normalModeEnvironmentVerified = false;
    bool m_bootloaderModeEnvironmentVerified = false;

private:
    KxErr connectWithObjHelper(KxPortMode serialMode, KxPortMode controlMode);
    KxErr disconnectHelper();
    KxErr openHelper();
    KxErr verifyUserFlash();
    KxErr applyFamily(std::uint8_t family);
    KxErr getStatus();
    KxErr getTxStatus();
    KxErr getZ9TxStatus();
    // One round of the status thread with the token held.
    void z9Round();
    void deleteEngines();
    // Closes whichever ports there are; the caller holds the lock.
    void closePorts();
    // Sends the bridge into its bootloader or resets it to its normal firmware.
    KxErr switchBridge(bool toBootloader);
    // Up to ten tries without waiting, 250 ms apart.
    bool takeToken();
    // The driver records of the bridge's node, logged; their providers in `providers`.
    int readDrivers(KxVariant& records);
    static std::int32_t statusThread(void* device);
    std::int32_t handleZ9TxProcess();

    KxCySerialMsgPort* m_serialPort = nullptr;
    KxUsbControlEndpointMsgPort* m_controlPort = nullptr;
    std::atomic<bool> m_okToGetCpldStatus{true};
    std::uint8_t m_family = kFamilyTransmitter;
    unsigned m_threadId = 0;
    std::atomic<bool> m_threadRunning{false};
    std::atomic<bool> m_okForThreadToSearchForTx{false};
    KxSemaphore m_hwToken;
    std::uint8_t m_configAddress = 0;
    std::uint8_t m_softProcessorAddress = 0;
    std::atomic<std::int32_t> m_component{-1};
    std::uint32_t m_receiverVersion = 0;
    KxString m_receiverVersionString;
    PsocAppInfo m_info;
    CYPRESS_BRIDGE* m_bridge = nullptr;
    MACHXO2_I2C* m_logic = nullptr;
    Z9TX* m_z9 = nullptr;
    MACHXO2_I2C* m_n4Logic = nullptr;
    KxBuffer* m_image = nullptr;
    KxWirelessSendrixTxUpdateEngine* m_txEngine = nullptr;
    KxWirelessSendrixN4UpdateEngine* m_n4Engine = nullptr;
    bool m_z9Connected = false;
    PsocAppInfo m_z9Info;
    std::uint32_t m_transmitterVersion = 0;
    KxString m_transmitterVersionString;
    std::atomic<bool> m_updateInProgress{false};
    std::atomic<int> m_refreshCount{0};
    float m_lastProgress = 0;
};

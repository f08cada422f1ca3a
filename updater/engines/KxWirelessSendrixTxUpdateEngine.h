#pragma once
// The update engines of the products behind the USB-serial bridge. The transmitter's archive has
// two images (0 the bridge's own firmware, 32-byte header; 1 the logic's, 16-byte header), each
// header's byte 1 the model that must match the product. In the normal order the logic goes
// first over the serial port, then after 1000 ms the bridge is reflashed over its control port;
// a bridge left in its bootloader (the recovery order) is reflashed first and the logic follows
// once the device center has settled. Before the bridge leaves for its bootloader, and between
// the phases of the recovery order, the engine waits until a 5-second window passes without the
// center refreshing the device. The N4 engine programs one logic image, the receiver's over the
// bridge or the paired transmitter's over the radio module.

#include "updater/engines/KxWirelessChipUpdateEngine.h"

class CYPRESS_BRIDGE;
class IDevicePort;
class KxCySerialMsgPort;
class KxRefreshCounter;

class KxWirelessSendrixTxUpdateEngine : public KxWirelessChipUpdateEngine {
public:
    static constexpr int kSerialOpenAttempts = 10;
    static constexpr std::uint32_t kSerialOpenPauseMs = 200;
    static constexpr std::uint32_t kPhasePauseMs = 1000;
    static constexpr std::uint32_t kEndPauseMs = 500;
    static constexpr int kSafeWindows = 5;
    static constexpr std::uint32_t kSafeWindowMs = 5000;

    explicit KxWirelessSendrixTxUpdateEngine(std::uint32_t productId);
    // Waits for a job still running.
    ~KxWirelessSendrixTxUpdateEngine() override;

    void setup(KxRefreshCounter* device, std::uint8_t configAddress, std::uint8_t softProcessorAddress,
               PsocAppInfo* record, MACHXO2_I2C* logic, CYPRESS_BRIDGE* bridge, bool recoveryOrder);
    using KxGenericUpdateEngine::startUpdate;
    // -4 when a port or the archive is missing.
    KxErr startUpdate(KxCySerialMsgPort* serial, IDevicePort* control, const void* archive,
                      std::uint32_t size);
    KxErr handleUpdateProcess() override;

    KxErr updateMcu(const std::uint8_t* image, std::uint32_t length);
    bool modelMatches(bool logicImage, std::uint8_t model) const override;
    // True once a window passes without a refresh of the device; false after five that all saw one.
    bool safeToProceed();

protected:
    bool portsReady() const override;
    int requiredImageCount() const override { return 2; }
    KxErr transferImage(const std::uint8_t* image, std::uint32_t imageSize,
                        const KxArray<DataInfo>& descriptors) override;
    void endTransfer() override;
    virtual const char* className() const { return "KxWirelessSendrixTxUpdateEngine"; }
    // Closes both ports, then up to ten opens of the serial port 200 ms apart.
    bool openSerialPort();
    // Closes both ports and opens the control port once.
    bool openControlPort();
    void startClock();

    KxCySerialMsgPort* m_serial = nullptr;
    IDevicePort* m_control = nullptr;
    KxRefreshCounter* m_device = nullptr;
    CYPRESS_BRIDGE* m_bridge = nullptr;
    bool m_recoveryOrder = false;

private:
    static bool safeCallback(void* engine);

    std::uint32_t m_started = 0;
};

class KxWirelessSendrixN4UpdateEngine : public KxWirelessSendrixTxUpdateEngine {
public:
    static constexpr std::uint32_t kN4LogicFlags = 0x478F;

    explicit KxWirelessSendrixN4UpdateEngine(std::uint32_t productId);
    // Waits for a job still running.
    ~KxWirelessSendrixN4UpdateEngine() override;
    void setup(KxRefreshCounter* device, std::uint8_t configAddress, std::uint8_t softProcessorAddress,
               PsocAppInfo* record, MACHXO2_I2C* logic, CYPRESS_BRIDGE* bridge);
    KxErr handleUpdateProcess() override;
    bool modelMatches(bool logicImage, std::uint8_t model) const override;

protected:
    int requiredImageCount() const override { return 1; }
    KxErr transferImage(const std::uint8_t* image, std::uint32_t imageSize,
                        const KxArray<DataInfo>& descriptors) override;
    const char* className() const override { return "KxWirelessSendrixN4UpdateEngine"; }
    std::uint32_t logicFlags() const override { return kN4LogicFlags; }
};

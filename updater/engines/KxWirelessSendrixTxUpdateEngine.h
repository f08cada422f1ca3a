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

#include "updater/engines/KxGenericUpdateEngine.h"
#include "updater/engines/chips/PsocAppInfo.h"

#include <cstdint>

class CYPRESS_BRIDGE;
class IDevicePort;
class KxCySerialMsgPort;
class KxRefreshCounter;
class MACHXO2_I2C;

class KxWirelessSendrixTxUpdateEngine : public KxGenericUpdateEngine {
public:
    static constexpr std::uint32_t kLogicFlags = 0x479E;
    static constexpr std::uint32_t kMcuFlags = 0xFFFFFFFF;
    static constexpr std::uint32_t kLogicHeader = 16;
    static constexpr std::uint32_t kMcuHeader = 32;
    static constexpr KxErr kWrongModel = -9200;
    static constexpr KxErr kDriverFailed = -9202;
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

    KxErr updateCpld(const std::uint8_t* image, std::uint32_t length);
    KxErr updateMcu(const std::uint8_t* image, std::uint32_t length);
    // The drivers' progress: the phase's fraction, then the weighted sum is reported.
    void phaseProgress(bool logicPhase, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                       std::uint32_t total);
    virtual bool modelMatches(bool logicImage, std::uint8_t model) const;
    // True once a window passes without a refresh of the device; false after five that all saw one.
    bool safeToProceed();

    float logicFraction() const { return m_logicFraction; }
    float mcuFraction() const { return m_mcuFraction; }

protected:
    bool portsReady() const override;
    int requiredImageCount() const override { return 2; }
    KxErr transferImage(const std::uint8_t* image, std::uint32_t imageSize,
                        const KxArray<DataInfo>& descriptors) override;
    void endTransfer() override;
    virtual const char* className() const { return "KxWirelessSendrixTxUpdateEngine"; }
    virtual std::uint32_t logicFlags() const { return kLogicFlags; }
    // Closes both ports, then up to ten opens of the serial port 200 ms apart.
    bool openSerialPort();
    // Closes both ports and opens the control port once.
    bool openControlPort();
    void startClock();
    float reported() const;
    void waitForJob();

    KxCySerialMsgPort* m_serial = nullptr;
    IDevicePort* m_control = nullptr;
    KxRefreshCounter* m_device = nullptr;
    std::uint8_t m_configAddress = 0;
    std::uint8_t m_softProcessorAddress = 0;
    PsocAppInfo* m_record = nullptr;
    MACHXO2_I2C* m_logic = nullptr;
    CYPRESS_BRIDGE* m_bridge = nullptr;
    std::uint8_t m_logicHeader[kLogicHeader] = {};
    std::uint8_t m_mcuHeader[kMcuHeader] = {};
    std::uint32_t m_flags = 0;
    bool m_recoveryOrder = false;
    float m_logicWeight = 0.5f;
    float m_mcuWeight = 0.5f;
    float m_logicFraction = 0;
    float m_mcuFraction = 0;

private:
    static void logicProgress(void* engine, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                              std::uint32_t total);
    static void mcuProgress(void* engine, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                            std::uint32_t total);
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

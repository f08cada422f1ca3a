#pragma once
// The wireless receiver's update engine: a flash archive with two images (0 the microcontroller's,
// 32-byte header and a bootloader data file; 1 the logic's, 16-byte header and payload), each
// header's byte 1 the model that must match the product. The logic goes first, then after
// 500 ms the microcontroller; the drivers' step progress becomes one fraction, each chip
// weighing half. Any failure ends in kUpdateFailed.

#include "updater/engines/KxGenericUpdateEngine.h"
#include "updater/engines/chips/PsocAppInfo.h"

#include <cstdint>

class CyBtldr;
class MACHXO2_I2C;
class PSOC5;

class KxWirelessSendrixRxUpdateEngine : public KxGenericUpdateEngine {
public:
    static constexpr std::uint32_t kLogicFlags = 0x479E;
    static constexpr std::uint32_t kMcuFlags = 0xFFFFFFFF;
    static constexpr std::uint32_t kLogicHeader = 16;
    static constexpr std::uint32_t kMcuHeader = 32;
    static constexpr KxErr kWrongModel = -9200;
    static constexpr KxErr kDriverFailed = -9202;

    explicit KxWirelessSendrixRxUpdateEngine(std::uint32_t productId);
    // Waits for a job still running.
    ~KxWirelessSendrixRxUpdateEngine() override;

    void setup(std::uint8_t configAddress, std::uint8_t softProcessorAddress, PsocAppInfo* record,
               PSOC5* psoc, MACHXO2_I2C* logic, CyBtldr* bootloader);
    KxErr startUpdate(void* port, const void* archive, std::uint32_t size) override;
    KxErr handleUpdateProcess() override;

    KxErr updateCpld(const std::uint8_t* image, std::uint32_t length);
    KxErr updateMcu(const std::uint8_t* image, std::uint32_t length);
    // The drivers' progress: the phase's fraction, then the weighted sum is reported.
    void phaseProgress(bool logicPhase, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                       std::uint32_t total);
    // Whether a header's model byte belongs to this product.
    bool modelMatches(bool logicImage, std::uint8_t model) const;

protected:
    bool portsReady() const override;
    int requiredImageCount() const override { return 2; }
    KxErr transferImage(const std::uint8_t* image, std::uint32_t imageSize,
                        const KxArray<DataInfo>& descriptors) override;

private:
    static void logicProgress(void* engine, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                              std::uint32_t total);
    static void mcuProgress(void* engine, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                            std::uint32_t total);

    void* m_port = nullptr;
    std::uint8_t m_configAddress = 0;
    std::uint8_t m_softProcessorAddress = 0;
    PsocAppInfo* m_record = nullptr;
    PSOC5* m_psoc = nullptr;
    MACHXO2_I2C* m_logic = nullptr;
    CyBtldr* m_bootloader = nullptr;
    std::uint8_t m_logicHeader[kLogicHeader] = {};
    std::uint8_t m_mcuHeader[kMcuHeader] = {};
    std::uint32_t m_flags = 0;
    float m_logicWeight = 0.5f;
    float m_mcuWeight = 0.5f;
    float m_logicFraction = 0;
    float m_mcuFraction = 0;
};

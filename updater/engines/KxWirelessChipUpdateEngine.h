#pragma once
// What the wireless products' update engines share: an archive of a logic image (16-byte header)
// and a microcontroller image (32-byte header), each header's byte 1 the model that must match the
// product, and the chip drivers' step progress merged into one fraction in which each phase has
// its weight.

#include "updater/engines/KxGenericUpdateEngine.h"
#include "updater/engines/chips/PsocAppInfo.h"

#include <cstdint>

class MACHXO2_I2C;

class KxWirelessChipUpdateEngine : public KxGenericUpdateEngine {
public:
    static constexpr std::uint32_t kLogicFlags = 0x479E;
    static constexpr std::uint32_t kMcuFlags = 0xFFFFFFFF;
    static constexpr std::uint32_t kLogicHeader = 16;
    static constexpr std::uint32_t kMcuHeader = 32;
    static constexpr KxErr kWrongModel = -9200;
    static constexpr KxErr kDriverFailed = -9202;

    explicit KxWirelessChipUpdateEngine(std::uint32_t productId);
    // Waits for a job still running.
    ~KxWirelessChipUpdateEngine() override;

    KxErr updateCpld(const std::uint8_t* image, std::uint32_t length);
    // The drivers' progress: the phase's fraction, then the weighted sum is reported.
    void phaseProgress(bool logicPhase, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                       std::uint32_t total);
    // Whether a header's model byte belongs to this product.
    virtual bool modelMatches(bool logicImage, std::uint8_t model) const = 0;

    float logicFraction() const { return m_logicFraction; }
    float mcuFraction() const { return m_mcuFraction; }

protected:
    virtual std::uint32_t logicFlags() const { return kLogicFlags; }
    // Keeps the microcontroller image's header when its model matches, and the flags of its update.
    KxErr takeMcuHeader(const std::uint8_t* image, std::uint32_t length);
    // Both phases start from nothing with these weights.
    void startPhases(float logicWeight, float mcuWeight);
    float reported() const;
    void waitForJob();
    static void mcuProgress(void* engine, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                            std::uint32_t total);

    std::uint8_t m_configAddress = 0;
    std::uint8_t m_softProcessorAddress = 0;
    PsocAppInfo* m_record = nullptr;
    MACHXO2_I2C* m_logic = nullptr;
    std::uint8_t m_logicHeader[kLogicHeader] = {};
    std::uint8_t m_mcuHeader[kMcuHeader] = {};
    std::uint32_t m_flags = 0;

private:
    static void logicProgress(void* engine, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                              std::uint32_t total);

    float m_logicWeight = 0.5f;
    float m_mcuWeight = 0.5f;
    float m_logicFraction = 0;
    float m_mcuFraction = 0;
};

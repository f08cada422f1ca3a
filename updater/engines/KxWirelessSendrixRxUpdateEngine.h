#pragma once
// The wireless receiver's update engine: a flash archive with two images (0 the microcontroller's,
// 32-byte header and a bootloader data file; 1 the logic's, 16-byte header and payload), each
// header's byte 1 the model that must match the product. The logic goes first, then after
// 500 ms the microcontroller; the drivers' step progress becomes one fraction, each chip
// weighing half. Any failure ends in kUpdateFailed.

#include "updater/engines/KxWirelessChipUpdateEngine.h"

class CyBtldr;
class PSOC5;

class KxWirelessSendrixRxUpdateEngine : public KxWirelessChipUpdateEngine {
public:
    explicit KxWirelessSendrixRxUpdateEngine(std::uint32_t productId);
    // Waits for a job still running.
    ~KxWirelessSendrixRxUpdateEngine() override;

    void setup(std::uint8_t configAddress, std::uint8_t softProcessorAddress, PsocAppInfo* record,
               PSOC5* psoc, MACHXO2_I2C* logic, CyBtldr* bootloader);
    KxErr startUpdate(void* port, const void* archive, std::uint32_t size) override;
    KxErr handleUpdateProcess() override;

    KxErr updateMcu(const std::uint8_t* image, std::uint32_t length);
    bool modelMatches(bool logicImage, std::uint8_t model) const override;

protected:
    bool portsReady() const override;
    int requiredImageCount() const override { return 2; }
    KxErr transferImage(const std::uint8_t* image, std::uint32_t imageSize,
                        const KxArray<DataInfo>& descriptors) override;

private:
    void* m_port = nullptr;
    PSOC5* m_psoc = nullptr;
    CyBtldr* m_bootloader = nullptr;
};

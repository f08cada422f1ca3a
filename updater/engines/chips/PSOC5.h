#pragma once
// The receiver's microcontroller, reached through 64-byte HID reports: it carries I2C transactions
// to the logic (report 01 46 00 00 n rlen address payload, the reply from byte 4), reads its
// application information and reprograms it from a bootloader data file through the bootloader
// host.

#include "devlib/channel/IDevicePort.h"
#include "platform/cypress/CyBtldr.h"
#include "updater/engines/chips/KxI2cTransport.h"
#include "updater/engines/chips/PsocAppInfo.h"

#include <cstdint>

class PSOC5 : public KxI2cTransport {
public:
    static constexpr std::uint32_t PSOC5_ENTER_BOOT_FLAG = 0x1;
    static constexpr std::uint32_t PSOC5_GET_INFO_FLAG = 0x2;
    static constexpr std::uint32_t PSOC5_START_BOOT_FLAG = 0x4;
    static constexpr std::uint32_t PSOC5_PROGRAM_FLAG = 0x8;
    static constexpr std::uint32_t kReportBytes = 64;
    static constexpr std::uint32_t kMostI2cPayload = 56;
    static constexpr int kStartAttempts = 5;
    static constexpr std::uint32_t kProgressRows = 50;

    PSOC5() = default;
    int init(CyBtldr* host, IDevicePort* port);

    bool i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                        std::uint32_t replyLength) override;
    bool getInfo(PsocAppInfo* info);
    // `data` is the bootloader data file's text.
    bool PSOC5_Update(KxChipProgress progress, void* context, std::uint32_t flags, const PsocAppInfo* record,
                      const std::uint8_t* header, const std::uint8_t* data, std::uint32_t length);

    // The 56 bytes of the application information as the record holds them (logicVersion kept).
    static void parseAppInfo(const std::uint8_t* bytes, PsocAppInfo* info);
    static PsocVersion unpackVersion(std::uint16_t packed);

private:
    CyBtldr* m_host = nullptr;
    IDevicePort* m_port = nullptr;
};

// The bootloader host's link over a message port: the port's open and close, one report per
// read or write.
class KxCyBtldrPortComm : public CyBtldrComm {
public:
    explicit KxCyBtldrPortComm(IDevicePort* port) : m_port(port) {}
    int open() override;
    int close() override;
    int write(const std::uint8_t* report, std::uint32_t length) override;
    int read(std::uint8_t* report, std::uint32_t length) override;

private:
    IDevicePort* m_port;
};

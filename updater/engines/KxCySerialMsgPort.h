#pragma once
// The I2C master of the transmitter's USB-serial bridge as a message port: the last listed bridge
// (0x04B4/0x0004) on the first serial block, one target selected at a time (the master set up
// once per new target), and transfers of a write and an optional read.

#include "devlib/channel/KxMsgPort.h"
#include "devlib/devices/KxDeviceDescriptor.h"
#include "foundation/KxErr.h"
#include "platform/cypress/CyUSBSerial.h"

#include <cstdint>

class KxCySerialMsgPort : public KxMsgPort {
public:
    static constexpr std::uint16_t kVendor = 0x04B4;
    static constexpr std::uint16_t kProduct = 0x0004;
    static constexpr std::uint8_t kListed = 128;
    static constexpr std::uint8_t kNone = 0xFF;
    static constexpr std::uint32_t kTimeoutMs = 1500;
    static constexpr std::uint32_t kClockHz = 100000;
    static constexpr std::uint8_t kOwnAddress = 0x60;
    static constexpr KxErr kNoBridge = -9107;

    KxCySerialMsgPort(const KxDeviceDescriptor* descriptor, KxPortMode mode, std::uint16_t vendorId,
                      std::uint16_t productId);
    ~KxCySerialMsgPort() override;

    std::int32_t open() override;
    std::int32_t close() override;
    std::int32_t changeMode(KxPortMode) override { return -1; }
    CY_HANDLE handle() const { return m_handle; }
    const KxDeviceDescriptor* descriptor() const { return m_descriptor; }
    std::uint16_t vendorId() const { return m_vendorId; }
    std::uint16_t productId() const { return m_productId; }

    KxErr initializeForPlatform(std::uint8_t first, std::uint8_t second);
    // The target in its 8-bit form; -9107 without a handle or when the master cannot be set up.
    KxErr selectTarget(std::uint8_t address);
    // Lengths are taken modulo 256. -1 when a half fails; else the bytes read (0 with no read).
    std::int32_t transfer(const std::uint8_t* write, std::uint8_t* read, std::uint32_t writeLength,
                          std::uint32_t readLength);

private:
    std::uint8_t findBridge();

    const KxDeviceDescriptor* m_descriptor;
    std::uint16_t m_vendorId;
    std::uint16_t m_productId;
    CY_HANDLE m_handle = nullptr;
    CY_I2C_CONFIG m_i2cConfig{};
    CY_DATA_BUFFER m_data{};
    CY_I2C_DATA_CONFIG m_dataConfig{};
    std::uint8_t m_numbers[kListed] = {};
    CY_DEVICE_INFO m_infos[kListed] = {};
    std::uint8_t m_count = 0;
    std::uint8_t m_config[2] = {};
    std::uint8_t m_target = 0;
};

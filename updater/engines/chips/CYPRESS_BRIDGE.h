#pragma once
// The transmitter's USB-serial bridge: I2C transactions through its serial port (with the soft
// processor's marker byte in marker mode), its vendor requests on the control port, and its own
// firmware update (bootloader, flash pieces, configuration block, reset).

#include "devlib/channel/IDevicePort.h"
#include "updater/engines/KxCySerialMsgPort.h"
#include "updater/engines/chips/KxI2cTransport.h"

#include <cstdint>

class KxUsbControlEndpointItf;

class CYPRESS_BRIDGE : public KxI2cTransport {
public:
    static constexpr std::uint32_t CYBRIDGE_ENTER_BOOT_FLAG = 0x1;
    static constexpr std::uint32_t CYBRIDGE_FLASH_CONFIG_FLAG = 0x2;
    static constexpr std::uint32_t CYBRIDGE_PROGRAM_FLAG = 0x4;
    static constexpr std::uint32_t CYBRIDGE_RESET_FLAG = 0x20;
    static constexpr std::uint32_t kBufferBytes = 4096;
    static constexpr std::uint32_t kUserFlashBytes = 512;
    static constexpr std::uint32_t kConfigBlockBytes = 512;
    static constexpr std::uint32_t kHeaderBytes = 32;
    static constexpr std::uint8_t kMarker = 0x5A;
    static constexpr std::uint16_t kVendor = 0x04B4;
    static constexpr std::uint16_t kBootloaderProduct = 0x00FA;
    static constexpr int kReopenAttempts = 50;

    using SafeToProceed = bool (*)(void* context);

    CYPRESS_BRIDGE() = default;
    ~CYPRESS_BRIDGE() override;
    CYPRESS_BRIDGE(const CYPRESS_BRIDGE&) = delete;
    CYPRESS_BRIDGE& operator=(const CYPRESS_BRIDGE&) = delete;

    // The control port must be a control-endpoint port. -2 when the buffers cannot be made.
    int init(KxCySerialMsgPort* serial, IDevicePort* control, std::uint8_t first, std::uint8_t second);

    bool i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                        std::uint32_t replyLength, bool markerMode);
    // The logic driver's transport: plain, and marked for the transmitter's soft processor.
    bool i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                        std::uint32_t replyLength) override {
        return i2cTransaction(frame, writeLength, reply, replyLength, false);
    }
    bool markedTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                           std::uint32_t replyLength) override {
        return i2cTransaction(frame, writeLength, reply, replyLength, true);
    }
    bool EnterBootloader();
    bool Reset();
    bool readUserFlash(std::uint8_t* buffer, std::uint32_t length);
    // `header` is the image's 32-byte header; `data` holds the bytes to program and the
    // configuration block after them.
    bool update(SafeToProceed safe, void* safeContext, KxChipProgress progress, void* progressContext,
                std::uint32_t flags, const std::uint8_t* header, const std::uint8_t* data,
                std::uint32_t length);

private:
    KxUsbControlEndpointItf* endpoint() const;
    KxErr request(std::uint8_t code, int direction, std::uint16_t value, std::uint16_t index, void* data,
                  std::uint16_t length);
    bool modeRequest(const char* name, std::uint8_t code, std::uint16_t index);
    bool enterStep(SafeToProceed safe, void* context);

    KxCySerialMsgPort* m_serial = nullptr;
    IDevicePort* m_control = nullptr;
    std::uint8_t m_bytes[2] = {};
    std::uint8_t* m_write = nullptr;
    std::uint8_t* m_read = nullptr;
};

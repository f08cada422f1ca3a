#pragma once
// The N4's radio module, an I2C device on the bridge's bus that forwards I2C transactions over
// the radio link to the paired transmitter's logic and reports a status. Each command is one
// write of [module address, command, operands]; a forwarding target is selected once and kept
// for the transactions after it.

#include "updater/engines/chips/KxI2cTransport.h"
#include "updater/engines/chips/PsocAppInfo.h"

#include <cstdint>
#include <initializer_list>

class Z9TX : public KxI2cTransport {
public:
    static constexpr std::uint8_t kReady = 0xFE;
    static constexpr int kReadyReads = 10;
    static constexpr int kBusyReads = 100;
    static constexpr std::uint32_t kBusyPauseMs = 1;
    static constexpr std::uint32_t kForwardPauseMs = 6;
    static constexpr std::uint8_t kStatusBusy = 0x01;
    static constexpr std::uint8_t kStatusError = 0x02;
    static constexpr std::uint8_t kStatusNoAck = 0x80;
    static constexpr std::uint8_t kStatusTarget = 128;
    // The longest forwarded frame and reply that fit the bridge's 255-byte transfers.
    static constexpr std::uint32_t kLargestFrame = 250;
    static constexpr std::uint32_t kLargestReply = 254;

    Z9TX() = default;
    int init(KxI2cTransport* bridge, std::uint8_t deviceByte, std::uint8_t moduleAddress);

    // True while the module reports the paired transmitter; its selection answer goes into the
    // record.
    bool readStatus(PsocAppInfo* record);
    // The module's answer byte, 0 when the selection failed.
    std::uint8_t selectForwardTarget(std::uint8_t target);
    // The forwarded transaction: the frame's first byte is the transmitter-side target.
    bool i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                        std::uint32_t replyLength) override;

    std::uint8_t selectedTarget() const { return m_selected; }
    std::uint8_t deviceByte() const { return m_deviceByte; }

    // The check byte that ends a forwarded reply.
    static std::uint8_t checkByte(std::uint32_t writeLength, std::uint32_t replyLength) {
        return static_cast<std::uint8_t>(writeLength + replyLength - 1);
    }

private:
    bool command(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t* reply = nullptr,
                 std::uint32_t replyLength = 0);
    bool command(std::initializer_list<std::uint8_t> bytes, std::uint8_t* reply = nullptr,
                 std::uint32_t replyLength = 0);
    // Reads the status after 0x64 until it is not busy; false when it stays busy or a read fails.
    bool waitWhileBusy(std::uint8_t* status);

    KxI2cTransport* m_bridge = nullptr;
    std::uint8_t m_deviceByte = 0;
    std::uint8_t m_address = 0;
    std::uint8_t m_selected = 0;
};

#pragma once
// The transmitter's USB-serial bridge (vendor 0x04B4): in its normal mode (product 0x0004) an I2C
// master on its first serial block and a vendor interface on endpoint 0; in its bootloader
// (product 0x00FA) the vendor interface alone, taking flash pieces and the configuration block.
// Its vendor requests: enter the bootloader (0xBE) and reset (0xE3), after which it leaves the
// bus and returns in the other mode once a span of platform time has passed; configuration
// enable (0xE2), program (0xB3), configuration block (0xB6), commit (0xBA) and the 512 bytes of
// user flash (0xE1); in its normal mode 0xB0 answers the firmware word (4 bytes, low byte
// first). On its I2C bus the logic chip's configuration port and the soft processor, whose
// answers carry the marker byte 0x5A first or second; the N4's (user-flash byte 5 is 0x06)
// answers plainly, and its radio module shares the soft processor's address (commands 0x60-0x6B).
// After a committed reflash the firmware word is the first four programmed bytes, low byte first.
// A request or transaction out of place, a
// wrong operand, or a master not set up as the updater sets it is a protocol error, counted.

#include "platform/cypress/CyBridgeBus.h"
#include "sim/products/SimLogicChip.h"
#include "sim/products/SimRadioModule.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class SimUsbSerialBridge : public CyBridgePeer {
public:
    static constexpr std::uint16_t kVendor = 0x04B4;
    static constexpr std::uint16_t kNormalProduct = 0x0004;
    static constexpr std::uint16_t kBootloaderProduct = 0x00FA;
    static constexpr std::uint32_t kUserFlashBytes = 512;
    static constexpr std::uint32_t kConfigBlockBytes = 512;
    static constexpr std::uint32_t kLargestPiece = 4096;
    static constexpr std::uint8_t kConfigAddress = 0x80;
    static constexpr std::uint8_t kSoftProcessorAddress = 0x82;
    static constexpr std::uint8_t kMarker = 0x5A;
    static constexpr std::uint8_t kFirmwareCommand = 0xB0;

    struct Switches {
        // How long the bridge is off the bus when it changes mode.
        std::uint32_t returnMs = 500;
        // 0xBE and 0xE3 are stalled.
        bool refuseModeSwitch = false;
        // After a mode change the bridge returns in the mode it left.
        bool returnWrongMode = false;
        // The configuration block write is stalled.
        bool configBlockFails = false;
        // The soft processor puts its marker second, after one byte of no meaning.
        bool markerSecond = false;
        // The soft processor leaves the marker out.
        bool noMarker = false;
    };

    // One control request as the bridge saw it.
    struct Request {
        std::uint8_t request;
        std::uint16_t value;
        std::uint16_t index;
        std::uint32_t length;
    };

    // One half of an I2C transaction as the master put it on the bus.
    struct I2cTransfer {
        bool read;
        std::uint8_t address7;
        std::uint32_t length;
        bool stop;
    };

    explicit SimUsbSerialBridge(bool bootloader = false);

    void setSwitches(const Switches& switches);
    void setUserFlash(const std::array<std::uint8_t, kUserFlashBytes>& flash);
    void setFirmwareWord(std::uint32_t word);
    // Pulled out (false) or plugged back in.
    void setPresent(bool present);
    // Told when the bridge leaves the bus for a mode change, with how long it stays away; called
    // inside the request that made it leave, so it must not call back into the bridge.
    using LeaveHandler = std::function<void(std::uint32_t awayMs)>;
    void setLeaveHandler(LeaveHandler handler);

    SimLogicChip& logic() { return m_logic; }
    // The N4's radio module and, behind it, the paired transmitter's logic.
    SimRadioModule& radio() { return m_radio; }
    std::vector<Request> requests() const;
    // Flash contents by address, as programmed.
    std::map<std::uint32_t, std::uint8_t> flash() const;
    // Every configuration block written, in order.
    std::vector<std::vector<std::uint8_t>> configBlocks() const;
    std::vector<I2cTransfer> transfers() const;
    int commits() const;
    int modeChanges() const;
    // Transactions: I2C writes and reads carried.
    int i2cWrites() const;
    int i2cReads() const;
    int configWrites() const;
    int protocolErrors() const;

    std::uint16_t vendorId() override { return kVendor; }
    std::uint16_t productId() override;
    GUID driverGuid() override { return CYUSBDRV_GUID; }
    CY_DEVICE_SERIAL_BLOCK serialBlock() override { return SerialBlock_SCB0; }
    bool present() override;
    std::uint32_t arrival() override;
    bool controlRequest(int type, int direction, int recipient, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint8_t* data, std::int32_t& length) override;
    CY_RETURN_STATUS i2cConfig(CY_I2C_CONFIG& config) override;
    CY_RETURN_STATUS setI2cConfig(const CY_I2C_CONFIG& config) override;
    CY_RETURN_STATUS i2cWrite(std::uint8_t address7, bool stop, const std::uint8_t* data,
                              std::uint32_t length, std::uint32_t& written) override;
    CY_RETURN_STATUS i2cRead(std::uint8_t address7, std::uint8_t* data, std::uint32_t length,
                             std::uint32_t& read) override;

private:
    // With the lock held: completes a pending return to the bus.
    void settle();
    bool usable();
    void leaveFor(bool bootloader);
    void error();
    bool softProcessor(const std::vector<std::uint8_t>& write, std::uint8_t* reply, std::uint32_t length);
    bool forRadio(const std::vector<std::uint8_t>& frame) const;

    mutable std::mutex m_mutex;
    SimLogicChip m_logic;
    SimRadioModule m_radio;
    Switches m_switches;
    LeaveHandler m_leaveHandler;
    bool m_bootloader;
    bool m_present = true;
    bool m_away = false;
    std::uint32_t m_arrival = 1;
    bool m_returnToBootloader = false;
    std::uint64_t m_returnAt = 0;
    bool m_configEnabled = false;
    std::array<std::uint8_t, kUserFlashBytes> m_userFlash{};
    std::uint32_t m_firmwareWord = 0x00000201;
    CY_I2C_CONFIG m_i2c{400000, 0x08, false, true};
    // The written half of a transaction waiting for its read.
    std::vector<std::uint8_t> m_pendingWrite;
    bool m_writePending = false;
    std::vector<Request> m_requests;
    std::vector<I2cTransfer> m_transfers;
    std::map<std::uint32_t, std::uint8_t> m_flash;
    std::vector<std::vector<std::uint8_t>> m_configBlocks;
    int m_commits = 0;
    int m_modeChanges = 0;
    int m_i2cWrites = 0;
    int m_i2cReads = 0;
    int m_configWrites = 0;
    int m_protocolErrors = 0;
};

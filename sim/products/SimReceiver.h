#pragma once
// The wireless receiver behind its HID interface: 65-byte reports (id 0, 64 data bytes). Its
// microcontroller forwards I2C transactions (01 46 00 00 n rlen address payload; the reply from
// byte 4, none when the target does not acknowledge) to the logic chip, re-enumerates into its
// bootloader on 01 62, and runs the bootloader's packets (01, command, length, payload,
// checksum, 17): enter, flash size, data, program and verify row, application information and
// exit. After an exit that followed programmed rows its application version is the last row's
// first two bytes, and it re-enumerates as the application. A malformed report or packet, or one
// out of order, is a protocol error, counted.

#include "sim/products/SimLogicChip.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class SimReceiver {
public:
    struct Identity {
        std::uint16_t productId = 0x5749;
        std::uint32_t siliconId = 0x2E123069;
        std::uint8_t siliconRevision = 0;
        std::uint8_t checksumType = 0;
        // Packed versions: major << 14 | minor << 9 | build << 7 | suffix.
        std::uint16_t appVersion = 1 << 14 | 2 << 9 | ' ';
        std::uint16_t otherVersion = 0;
        bool bootloader = false;
        std::uint8_t logicVersion[4] = {0, 1, 0, 2};
        std::uint8_t configAddress = 0x80;
        std::uint8_t softProcessorAddress = 0x84;
    };

    struct Switches {
        // The enter packet is answered with an error status.
        bool startRefused = false;
        // The flash size of array 3 is refused.
        bool flashSizeRefused = false;
        // After this many programmed rows the receiver is pulled out (the unplug handler runs).
        int unplugAfterRows = -1;
    };

    static constexpr std::uint16_t kRows = 256;
    static constexpr std::uint8_t kArrays = 4;

    static std::uint16_t packVersion(int major, int minor, int build, char suffix);

    explicit SimReceiver(const Identity& identity);

    // Reports towards the host.
    using Sink = std::function<void(const std::vector<std::uint8_t>& report)>;
    void setSink(Sink sink);
    // The receiver leaves the bus and comes back, into its bootloader (false) or its application.
    void setReenumerate(std::function<void(bool toApplication)> reenumerate);
    // The receiver is pulled out.
    void setUnplug(std::function<void()> unplug);

    // Power goes: what the microcontroller held in memory (a started bootload, row data on its
    // way) is lost; the flash and the logic keep theirs.
    void powerOff();
    // Attached again: it takes reports once more.
    void powerOn();

    // A report from the host; false refuses it.
    bool outputReport(const std::vector<std::uint8_t>& report);

    void setSwitches(const Switches& switches);
    SimLogicChip& logic() { return m_logic; }
    std::uint16_t productId() const { return m_identity.productId; }
    bool inBootloader() const;
    std::uint16_t appVersion() const;
    int rowsProgrammed() const;
    // The bytes of a programmed row, empty when never programmed.
    std::vector<std::uint8_t> row(std::uint8_t arrayId, std::uint16_t row) const;
    int protocolErrors() const;
    int reenumerations() const;

    // The application information it reports (56 bytes).
    std::vector<std::uint8_t> appInfo() const;

private:
    void error(const char* what);
    void reply(const std::vector<std::uint8_t>& data);
    void packetReply(std::uint8_t status, const std::vector<std::uint8_t>& payload);
    void bootloaderPacket(const std::uint8_t* data);
    std::vector<std::uint8_t> appInfoLocked() const;

    Identity m_identity;
    SimLogicChip m_logic;
    mutable std::mutex m_mutex;
    Switches m_switches;
    Sink m_sink;
    std::function<void(bool)> m_reenumerate;
    std::function<void()> m_unplug;
    bool m_started = false;
    // Without power a report still on its way is lost, not an error.
    bool m_powered = true;
    bool m_rowsSinceStart = false;
    // The application in flash is whole (no row of it overwritten since it was last completed).
    bool m_appValid;
    // An exit handed over to the new application: the receiver re-enumerates.
    bool m_leaving = false;
    std::vector<std::uint8_t> m_pending;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_rows;
    std::vector<std::uint8_t> m_lastRow;
    int m_rowsProgrammed = 0;
    int m_protocolErrors = 0;
    int m_reenumerations = 0;
};

#pragma once
// The programmable logic of the wireless products as its I2C peer sees it: the configuration port
// (status, id, enable, erase, addresses, CFG and UFM pages, feature row and bits, done bit, leave,
// restart) and the soft processor's version registers 0x21 and 0x20, which after a restart hold
// the last four bytes of the CFG (0x21 the first two, 0x20 the next, each low byte first).
// Commands that take
// time leave the chip busy for a settable span of platform time. Anything malformed or out of
// order is a protocol error, counted.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class SimLogicChip {
public:
    struct Switches {
        // How long a command that takes time keeps the chip busy.
        std::uint32_t busyMs = 150;
        bool busyForever = false;
        // The status shows the fail bit.
        bool failBit = false;
        // The next k page writes are refused (not acknowledged).
        int pageFailures = 0;
        // Nothing is acknowledged, as with the chip off the bus.
        bool silent = false;
        // The done bit at power-up; clear, the chip holds no configuration.
        bool doneAtStart = true;
    };

    static constexpr std::uint32_t kDefaultId = 0x012BA043;

    SimLogicChip(std::uint8_t configAddress, std::uint8_t softProcessorAddress,
                 const std::uint8_t version[4]);

    // One I2C transaction: `write` starts with the target address. False: not acknowledged.
    bool transaction(const std::uint8_t* write, std::size_t writeLength, std::uint8_t* reply,
                     std::size_t replyLength);

    void setSwitches(const Switches& switches);
    Switches switches() const;

    std::vector<std::uint8_t> cfg() const;
    std::vector<std::uint8_t> ufm() const;
    bool done() const;
    // As the host reads it: {0x21 byte 1, 0x21 byte 0, 0x20 byte 1, 0x20 byte 0}.
    void version(std::uint8_t out[4]) const;
    // The version the soft processor reports until the next restart, in the host's order.
    void setVersion(const std::uint8_t version[4]);
    int protocolErrors() const;
    int pageWrites() const;
    // The last erase's operand, 0 before any.
    std::uint8_t lastEraseOperand() const;
    std::uint32_t statusReads() const;

private:
    bool configCommand(const std::uint8_t* command, std::size_t length, std::uint8_t* reply,
                       std::size_t replyLength);
    bool busy() const;
    void startBusy();
    void error();

    const std::uint8_t m_configAddress;
    const std::uint8_t m_softProcessorAddress;
    mutable std::mutex m_mutex;
    Switches m_switches;
    std::vector<std::uint8_t> m_cfg;
    std::vector<std::uint8_t> m_ufm;
    // The array the next page goes to, and its page index.
    bool m_addressSet = false;
    std::uint32_t m_page = 0;
    bool m_enabled = false;
    bool m_done = true;
    bool m_quiet = false;
    std::uint8_t m_version[4] = {};
    std::uint8_t m_featureRow[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::uint8_t m_featureBits[2] = {0x06, 0x20};
    std::uint64_t m_busyUntil = 0;
    int m_protocolErrors = 0;
    int m_pageWrites = 0;
    std::uint8_t m_lastErase = 0;
    std::uint32_t m_statusReads = 0;
};

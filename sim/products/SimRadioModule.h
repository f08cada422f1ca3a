#pragma once
// The N4's radio module as its I2C peer on the bridge's bus sees it (commands 0x60-0x6B at the
// soft processor's address), with the paired transmitter's logic behind its radio link. 0x60
// answers 0xFE once it is ready; 0x64 the status (bit 0 busy, bit 1 failed, bit 7 not
// acknowledged by the far side); 0x62 sets up either the selection of a target (03 00 02 t, read
// back as 62 03, then 65 03, 66 02, 69 01) or a forwarded transaction (a + 1, a - 1, r, the
// frame's bytes); 0x6B runs it and leaves the module busy for a while; 0x67 00 acknowledges; 0x63
// reads the result: the target and its answer, or the far side's reply and the check byte
// a + r - 1. Anything out of order or malformed is a protocol error, counted.

#include "sim/products/SimLogicChip.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class SimRadioModule {
public:
    static constexpr std::uint8_t kAddress = 0x82;
    static constexpr std::uint8_t kTransmitterConfig = 0x80;
    static constexpr std::uint8_t kTransmitterSoftProcessor = 0x82;
    static constexpr std::uint8_t kReady = 0xFE;

    struct Switches {
        // The paired transmitter is off or out of range: selections answer 0 and forwarded
        // transactions fail.
        bool transmitterAbsent = false;
        // 0x60 never answers 0xFE.
        bool neverReady = false;
        // How many 0x60 reads answer 0 before the module is ready.
        int notReadyReads = 1;
        // The status keeps bit 0 set.
        bool alwaysBusy = false;
        // How long a run (0x6B) keeps the module busy.
        std::uint32_t busyMs = 3;
        // A selection of a present transmitter answers 0.
        bool selectionAnswersZero = false;
        // Every run ends with bit 1 (failed) or bit 7 (not acknowledged) in the status.
        bool errorBit = false;
        bool noAckBit = false;
        // The next k reads of a forwarded reply carry a wrong check byte.
        int wrongCheckReads = 0;
        // What a selection of a present transmitter answers.
        std::uint8_t answer = 0x21;
    };

    // One command as the module took it: the bytes after its address and the reply length.
    struct Command {
        std::vector<std::uint8_t> bytes;
        std::uint32_t replyLength;
        bool operator==(const Command& other) const {
            return bytes == other.bytes && replyLength == other.replyLength;
        }
    };

    explicit SimRadioModule(const std::uint8_t transmitterVersion[4]);

    static bool isCommand(std::uint8_t command) { return command >= 0x60 && command <= 0x6B; }
    // One I2C transaction addressed to the module. False: not acknowledged.
    bool transaction(const std::uint8_t* write, std::size_t writeLength, std::uint8_t* reply,
                     std::size_t replyLength);

    void setSwitches(const Switches& switches);
    SimLogicChip& transmitter() { return m_transmitter; }
    std::vector<Command> commands() const;
    void clearCommands();
    // Forwarded transactions run, and selections run.
    int forwards() const;
    int selections() const;
    int protocolErrors() const;

private:
    enum class Setup { None, Selection, Port, Width, Mode, Ready, Forward };
    void error();
    bool busy() const;
    void run();

    SimLogicChip m_transmitter;
    mutable std::mutex m_mutex;
    Switches m_switches;
    std::vector<Command> m_commands;
    int m_readyReads = 0;
    Setup m_setup = Setup::None;
    std::uint8_t m_pendingTarget = 0;
    std::uint8_t m_selected = 0;
    std::vector<std::uint8_t> m_forward;
    std::uint32_t m_forwardReply = 0;
    // What 0x63 reads: the selection's two bytes or a forwarded reply with its check byte.
    std::vector<std::uint8_t> m_result;
    bool m_forwardResult = false;
    std::uint8_t m_status = 0;
    std::uint64_t m_busyUntil = 0;
    int m_forwards = 0;
    int m_selections = 0;
    int m_protocolErrors = 0;
};

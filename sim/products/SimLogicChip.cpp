/*
 * Simulates a programmable logic chip on an I2C bus: transaction() looks at the target address and
 * either serves the soft processor's version registers or passes the rest to configCommand().
 * Programming runs as enable, erase, set address, write pages, set done, restart; m_enabled,
 * m_addressSet and m_page carry that order from one command to the next, and a command out of
 * place is counted as an error. Slow commands set m_busyUntil, which the status read reports and
 * later commands respect. Public methods lock m_mutex; the private ones rely on it being held.
 */
#include "sim/products/SimLogicChip.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"

#include <cstring>

namespace {

constexpr std::uint64_t kNsPerMs = 1000000;

// The length must match exactly, so a known head with extra bytes is not recognised. The test of
// head.size() keeps the loop inside the command.
bool is(const std::uint8_t* command, std::size_t length, std::initializer_list<std::uint8_t> head,
        std::size_t wanted) {
    if (length != wanted || head.size() > length) {
        return false;
    }
    std::size_t i = 0;
    for (std::uint8_t byte : head) {
        if (command[i++] != byte) {
            return false;
        }
    }
    return true;
}

} // namespace

SimLogicChip::SimLogicChip(std::uint8_t configAddress, std::uint8_t softProcessorAddress,
                           const std::uint8_t version[4])
    : m_configAddress(configAddress), m_softProcessorAddress(softProcessorAddress) {
    std::memcpy(m_version, version, 4);
    // The configuration it came with ends in its version, as every image's does.
    m_cfg.assign(16, 0x5A);
    // Bytes 12 to 15, the last four, are what a restart copies into m_version, so a restart with
    // nothing programmed reports the same version again.
    std::memcpy(m_cfg.data() + 12, version, 4);
}

// This also overwrites the done bit with doneAtStart, whatever programming had made of it.
void SimLogicChip::setSwitches(const Switches& switches) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_switches = switches;
    m_done = switches.doneAtStart;
}

// pageFailures is counted down in m_switches itself, so the copy shows the refusals still to come.
SimLogicChip::Switches SimLogicChip::switches() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_switches;
}

void SimLogicChip::error() {
    ++m_protocolErrors;
    OutputDebugStringA("SimLogicChip: protocol error");
}

bool SimLogicChip::busy() const {
    return m_switches.busyForever || KxClock::now() < m_busyUntil;
}

// The span begins anew from now: busyMs = 150 gives 150,000,000 ns of platform time, and 0 leaves
// the chip idle at once.
void SimLogicChip::startBusy() {
    m_busyUntil = KxClock::now() + std::uint64_t(m_switches.busyMs) * kNsPerMs;
}

bool SimLogicChip::transaction(const std::uint8_t* write, std::size_t writeLength, std::uint8_t* reply,
                               std::size_t replyLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested before the arguments, so a silent chip counts no protocol errors.
    if (m_switches.silent) {
        return false;
    }
    if (write == nullptr || writeLength < 2 || (reply == nullptr && replyLength != 0)) {
        error();
        return false;
    }
    if (write[0] == m_softProcessorAddress) {
        if (writeLength == 2 && write[1] == 0x1F && replyLength == 0) {
            m_quiet = true;
            return true;
        }
        if (writeLength == 2 && (write[1] == 0x20 || write[1] == 0x21) && replyLength == 2) {
            // The version's registers, low byte first: 0x21 holds bytes 1 and 0, 0x20 bytes 3 and 2.
            const std::size_t at = write[1] == 0x21 ? 0 : 2;
            // With version {1, 2, 3, 4}, register 0x21 answers 2, 1 and register 0x20 answers 4,
            // 3.
            reply[0] = m_version[at + 1];
            reply[1] = m_version[at];
            return true;
        }
        error();
        return false;
    }
    if (write[0] != m_configAddress) {
        // Nobody answers at that address.
        error();
        return false;
    }
    return configCommand(write + 1, writeLength - 1, reply, replyLength);
}

bool SimLogicChip::configCommand(const std::uint8_t* c, std::size_t n, std::uint8_t* reply,
                                 std::size_t replyLength) {
    // The host must ask for exactly as many bytes as the command yields; otherwise an error is
    // counted and the reply buffer stays untouched.
    const auto answer = [&](std::initializer_list<std::uint8_t> bytes) {
        if (replyLength != bytes.size()) {
            error();
            return false;
        }
        std::size_t i = 0;
        for (std::uint8_t byte : bytes) {
            reply[i++] = byte;
        }
        return true;
    };
    const bool takesReply = replyLength != 0;
    // Reads come before the busy check below, which lets the host poll the status while a command
    // runs. Done and enabled on an idle chip give 0x300, sent high byte first as 00 00 03 00.
    if (is(c, n, {0x3C, 0, 0, 0}, 4)) {
        ++m_statusReads;
        const std::uint32_t status = (m_done ? 1u << 8 : 0) | (m_enabled ? 1u << 9 : 0) |
                                     (busy() ? 1u << 12 : 0) | (m_switches.failBit ? 1u << 13 : 0);
        return answer({0, 0, std::uint8_t(status >> 8), std::uint8_t(status)});
    }
    if (is(c, n, {0xE0, 0, 0, 0}, 4)) {
        return answer({std::uint8_t(kDefaultId >> 24), std::uint8_t(kDefaultId >> 16),
                       std::uint8_t(kDefaultId >> 8), std::uint8_t(kDefaultId)});
    }
    if (is(c, n, {0xE7, 0, 0, 0}, 4)) {
        if (replyLength != 8) {
            error();
            return false;
        }
        std::memcpy(reply, m_featureRow, 8);
        return true;
    }
    if (is(c, n, {0xFB, 0, 0, 0}, 4)) {
        return answer({m_featureBits[0], m_featureBits[1]});
    }
    // No command past this point returns data, so asking for a reply is an error.
    if (takesReply) {
        error();
        return false;
    }
    // Commands other than reads need the chip idle; all but enabling, the bypass byte and the
    // restart need it enabled.
    const bool enabling = is(c, n, {0x74, 0x08, 0, 0}, 4);
    const bool anyTime = (n == 1 && c[0] == 0xFF) || is(c, n, {0x79, 0, 0}, 3);
    // With busyForever the chip still takes commands while its status goes on showing busy. The
    // anyTime commands skip only the enable test: during a timed busy span they are errors too.
    if ((busy() && !m_switches.busyForever) || (!enabling && !anyTime && !m_enabled)) {
        error();
        return false;
    }
    if (enabling) {
        m_enabled = true;
        startBusy();
        return true;
    }
    if (n == 4 && c[0] == 0x0E && c[2] == 0 && c[3] == 0 &&
        (c[1] == 0x0E || c[1] == 0x0C || c[1] == 0x02 || c[1] == 0x04)) {
        // Bit 0x04 clears the CFG and the done bit, bit 0x08 the UFM. So 0x0E and 0x0C clear both
        // arrays, 0x04 the CFG alone, and 0x02 neither, though it still takes busy time.
        m_lastErase = c[1];
        if ((c[1] & 0x04) != 0) {
            m_cfg.clear();
            m_done = false;
        }
        if ((c[1] & 0x08) != 0) {
            m_ufm.clear();
        }
        // Pages after an erase need a new address command first.
        m_addressSet = false;
        startBusy();
        return true;
    }
    // The last four bytes are accepted unread. Which array gets the pages is decided by each page
    // command's opcode, 0x70 for the CFG and 0xC9 for the UFM.
    if (n == 8 && c[0] == 0xB4 && c[1] == 0 && c[2] == 0 && c[3] == 0) {
        m_addressSet = true;
        m_page = 0;
        startBusy();
        return true;
    }
    if (n == 20 && (c[0] == 0x70 || c[0] == 0xC9) && c[1] == 0 && c[2] == 0 && c[3] == 1) {
        if (!m_addressSet) {
            error();
            return false;
        }
        // A refused page counts no error and does not advance m_page, so the same page sent again
        // lands in the same place.
        if (m_switches.pageFailures > 0) {
            --m_switches.pageFailures;
            return false;
        }
        std::vector<std::uint8_t>& array = c[0] == 0x70 ? m_cfg : m_ufm;
        // The first page after an address starts the array afresh.
        if (m_page == 0) {
            array.clear();
        }
        // Four command bytes precede 16 of data, so three pages after an address make an array of
        // 48 bytes.
        array.insert(array.end(), c + 4, c + 20);
        ++m_page;
        ++m_pageWrites;
        return true;
    }
    if (n == 12 && c[0] == 0xE4 && c[1] == 0 && c[2] == 0 && c[3] == 0) {
        std::memcpy(m_featureRow, c + 4, 8);
        return true;
    }
    // The all-zero value is the one feature-bits write taken; others fall through to the error at
    // the end.
    if (is(c, n, {0xF8, 0, 0, 0, 0, 0}, 6)) {
        m_featureBits[0] = 0;
        m_featureBits[1] = 0;
        return true;
    }
    if (is(c, n, {0x5E, 0x08, 0, 0}, 4)) {
        // Setting done after an erase with no page written leaves the bit clear, as an empty CFG
        // has nothing to run.
        m_done = !m_switches.failBit && !m_cfg.empty();
        startBusy();
        return true;
    }
    if (is(c, n, {0x7D, 0x08, 0}, 3)) {
        startBusy();
        return true;
    }
    if (is(c, n, {0x26, 0, 0}, 3)) {
        m_enabled = false;
        return true;
    }
    if (n == 1 && c[0] == 0xFF) {
        return true;
    }
    if (is(c, n, {0x79, 0, 0}, 3)) {
        // The new configuration runs: its soft processor reports the CFG's last four bytes.
        if (m_cfg.size() >= 4) {
            std::memcpy(m_version, m_cfg.data() + m_cfg.size() - 4, 4);
        }
        m_quiet = false;
        m_addressSet = false;
        return true;
    }
    error();
    return false;
}

std::vector<std::uint8_t> SimLogicChip::cfg() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cfg;
}

std::vector<std::uint8_t> SimLogicChip::ufm() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ufm;
}

bool SimLogicChip::done() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
}

// m_cfg is not changed, so the next restart replaces this version with the CFG's last four bytes.
void SimLogicChip::setVersion(const std::uint8_t version[4]) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(m_version, version, 4);
}

void SimLogicChip::version(std::uint8_t out[4]) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(out, m_version, 4);
}

int SimLogicChip::protocolErrors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_protocolErrors;
}

int SimLogicChip::pageWrites() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pageWrites;
}

std::uint8_t SimLogicChip::lastEraseOperand() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastErase;
}

std::uint32_t SimLogicChip::statusReads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statusReads;
}

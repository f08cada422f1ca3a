/*
 * Simulates a radio module that is driven by short command writes and reaches a transmitter on the
 * far side. transaction() checks each command against m_setup: a selection must pass through its
 * port, width and ready steps in order before 0x6B starts it, while a forwarded transaction starts
 * by itself. run() works out status and result at once and then only pretends to be busy, so the
 * host polls 0x64 and fetches the result with 0x63. Switches bend the answers, and m_mutex guards
 * all of this state.
 */
#include "sim/products/SimRadioModule.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"

#include <algorithm>

namespace {
constexpr std::uint64_t kNsPerMs = 1000000;
// Bits of the 0x64 status byte. run() stores the other two in m_status, while kBusy is added at
// each read because it depends on the clock.
constexpr std::uint8_t kBusy = 0x01;
constexpr std::uint8_t kFailed = 0x02;
constexpr std::uint8_t kNoAck = 0x80;
} // namespace

SimRadioModule::SimRadioModule(const std::uint8_t transmitterVersion[4])
    : m_transmitter(kTransmitterConfig, kTransmitterSoftProcessor, transmitterVersion) {}

void SimRadioModule::setSwitches(const Switches& switches) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_switches = switches;
    // Restarts the count behind notReadyReads, so new switches apply from the next ready read.
    m_readyReads = 0;
}

std::vector<SimRadioModule::Command> SimRadioModule::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void SimRadioModule::clearCommands() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.clear();
}

int SimRadioModule::forwards() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_forwards;
}

int SimRadioModule::selections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_selections;
}

int SimRadioModule::protocolErrors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_protocolErrors + m_transmitter.protocolErrors();
}

void SimRadioModule::error() {
    ++m_protocolErrors;
    OutputDebugStringA("SimRadioModule: protocol error");
}

// The comparison is strict, so a busyMs of 0 leaves the module free at once.
bool SimRadioModule::busy() const {
    return KxClock::now() < m_busyUntil;
}

// Needs m_mutex held and m_setup at Ready or Forward. The kind of run is saved in m_forwardResult
// before m_setup is cleared, because the later 0x63 read depends on it.
void SimRadioModule::run() {
    m_busyUntil = KxClock::now() + std::uint64_t(m_switches.busyMs) * kNsPerMs;
    m_status =
        static_cast<std::uint8_t>((m_switches.errorBit ? kFailed : 0) | (m_switches.noAckBit ? kNoAck : 0));
    m_result.clear();
    m_forwardResult = m_setup == Setup::Forward;
    if (m_setup == Setup::Ready) {
        ++m_selections;
        m_selected = m_pendingTarget;
        const bool linked = !m_switches.transmitterAbsent && !m_switches.selectionAnswersZero;
        // The target is selected even when the answer is zero, so a nonzero target can still be
        // forwarded to afterwards.
        m_result = {m_pendingTarget, linked ? m_switches.answer : std::uint8_t(0)};
        m_setup = Setup::None;
        return;
    }
    ++m_forwards;
    m_setup = Setup::None;
    if (m_switches.transmitterAbsent) {
        m_status |= kFailed;
        return;
    }
    std::vector<std::uint8_t> frame(1, m_selected);
    frame.insert(frame.end(), m_forward.begin(), m_forward.end());
    std::vector<std::uint8_t> reply(m_forwardReply);
    // The module's own lock is held: the far side is reached only through it.
    if (!m_transmitter.transaction(frame.data(), frame.size(), reply.empty() ? nullptr : reply.data(),
                                   reply.size())) {
        // A failed write-only forward reports a missing acknowledge, and one that expected a reply
        // reports failure. In both cases m_result stays empty, so a following 0x63 read is
        // refused.
        m_status |= m_forwardReply == 0 ? kNoAck : kFailed;
        return;
    }
    if (m_forwardReply > 0) {
        m_result = reply;
        // The check byte counts the forwarded bytes plus the reply bytes, without the leading
        // target. Two bytes forwarded and four returned give 3 + 4 - 1 = 6, and the host must then
        // read five bytes.
        m_result.push_back(static_cast<std::uint8_t>(frame.size() + m_forwardReply - 1));
    }
}

bool SimRadioModule::transaction(const std::uint8_t* write, std::size_t writeLength, std::uint8_t* reply,
                                 std::size_t replyLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (write == nullptr || writeLength < 2 || write[0] != kAddress ||
        (reply == nullptr && replyLength != 0)) {
        error();
        return false;
    }
    const std::uint8_t* c = write + 1;
    const std::size_t n = writeLength - 1;
    // Logged before the command is checked, so commands() also lists refused ones, apart from
    // those that failed the address and pointer test above.
    m_commands.push_back({std::vector<std::uint8_t>(c, c + n), static_cast<std::uint32_t>(replyLength)});
    const auto plain = [&](std::initializer_list<std::uint8_t> bytes) {
        return n == bytes.size() && std::equal(bytes.begin(), bytes.end(), c) && replyLength == 0;
    };
    // Only the status reads may come while a run is under way.
    if (c[0] != 0x60 && c[0] != 0x64 && busy()) {
        error();
        return false;
    }
    switch (c[0]) {
    case 0x60:
        if (n != 1 || replyLength != 1) {
            break;
        }
        // With notReadyReads at 2, the first two reads answer 0 and the third answers kReady.
        if (m_switches.neverReady || m_readyReads < m_switches.notReadyReads) {
            ++m_readyReads;
            reply[0] = 0;
        } else {
            reply[0] = kReady;
        }
        return true;
    case 0x64:
        if (n != 1 || replyLength != 1) {
            break;
        }
        reply[0] = static_cast<std::uint8_t>(m_status | (busy() || m_switches.alwaysBusy ? kBusy : 0));
        return true;
    case 0x67:
        if (!plain({0x67, 0x00})) {
            break;
        }
        return true;
    case 0x62:
        if (n == 5 && c[1] == 0x03 && c[2] == 0x00 && c[3] == 0x02 && replyLength == 2) {
            // Accepted from any setup step, so a new selection replaces a half-finished one.
            m_setup = Setup::Selection;
            m_pendingTarget = c[4];
            reply[0] = 0x62;
            reply[1] = 0x03;
            return true;
        }
        // A forwarded transaction: 62, a + 1, a - 1, r, the a - 1 bytes, 6B.
        if (n >= 5 && replyLength == 0 && c[n - 1] == 0x6B && c[2] == n - 5 && c[1] == n - 3 &&
            m_selected != 0 && m_setup == Setup::None) {
            m_forward.assign(c + 4, c + n - 1);
            m_forwardReply = c[3];
            m_setup = Setup::Forward;
            run();
            return true;
        }
        break;
    case 0x65:
        if (!plain({0x65, 0x03}) || m_setup != Setup::Selection) {
            break;
        }
        m_setup = Setup::Port;
        return true;
    case 0x66:
        if (!plain({0x66, 0x02}) || m_setup != Setup::Port) {
            break;
        }
        m_setup = Setup::Width;
        return true;
    case 0x69:
        if (!plain({0x69, 0x01}) || m_setup != Setup::Width) {
            break;
        }
        m_setup = Setup::Ready;
        return true;
    case 0x6B:
        if (!plain({0x6B}) || m_setup != Setup::Ready) {
            break;
        }
        run();
        return true;
    case 0x63:
        // The host must ask for exactly the stored length. The result is not cleared by reading,
        // so it can be fetched again.
        if (n != 1 || replyLength == 0 || replyLength != m_result.size()) {
            break;
        }
        std::copy(m_result.begin(), m_result.end(), reply);
        if (m_forwardResult && m_switches.wrongCheckReads > 0) {
            --m_switches.wrongCheckReads;
            // Only the copy in reply is inverted, 6 becoming 0xF9, so a repeated read returns the
            // right check byte once wrongCheckReads is used up.
            reply[replyLength - 1] ^= 0xFF;
        }
        return true;
    default:
        break;
    }
    error();
    // A refused command also abandons the selection in progress, which must then start again from
    // 0x62.
    m_setup = Setup::None;
    return false;
}

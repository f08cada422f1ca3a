/*
 * Plays the amp's end of USB endpoint 0: control() logs each setup packet, then answers the
 * firmware word or hands update pieces to updateOut() and updateIn(). Bytes from the host go into
 * a SimUpdateCore made on a session's first OUT piece, and the core's answers wait in m_reply
 * until IN requests drain them. endSession() closes a session and, when an image was started, sets
 * m_left, after which control() refuses everything until arrive(). One mutex guards the state:
 * public methods take it, private ones expect it held.
 */
#include "sim/products/SimAmpControl.h"

#include "platform/win32/WinDebug.h"

#include <algorithm>
#include <string>

namespace {

constexpr std::uint8_t kVendorIn = 0xC0;
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kChunkCommand = 7;

// Lowest byte first, so 03 00 02 01 gives 0x01020003. The four bytes are read unchecked;
// endSession() tests the size before calling.
std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

} // namespace

void SimAmpControl::arrive(std::uint32_t firmware, bool bootloader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware = firmware;
    m_bootloader = bootloader;
    m_left = false;
    // The core's count is folded in before the core goes, or protocolErrors() would drop back.
    // m_lastCore is left alone, so lastUpdate() still shows the update from before the arrival.
    if (m_core) {
        m_pastCoreErrors += m_core->protocolErrors();
    }
    m_core.reset();
    m_reply.clear();
    m_replyCut = false;
}

void SimAmpControl::setLeaveHandler(LeaveHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_leaveHandler = std::move(handler);
}

// declineNegotiation and corruptChunk are copied into the core's Config when a session starts, so
// changing them in mid-session waits for the next one; the others are read at each use.
void SimAmpControl::setSwitches(const Switches& switches) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_switches = switches;
}

void SimAmpControl::error(const char* what) {
    ++m_errors;
    OutputDebugStringA((std::string("SimAmpControl - ") + what).c_str());
}

void SimAmpControl::protocolError(const char* what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    error(what);
}

bool SimAmpControl::control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Logged as stalled before anything is checked, so the early return below leaves a true entry.
    // The end of the method corrects it through back(), still this entry because the lock is held
    // throughout.
    m_requests.push_back(
        Request{setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength, true});
    // Gone from the machine: nothing answers, and nothing the host sends now is its fault.
    if (m_left) {
        return false;
    }
    bool answered = false;
    if (setup.wValue != 0 || setup.wIndex != 0) {
        error("a vendor request with a value or an index");
    } else if (setup.bRequest == kVersionRequest && setup.bmRequestType == kVendorIn && setup.wLength == 4) {
        // Firmware 0x01020003 is answered as 03 00 02 01, and versionReplyBytes = 2 cuts that to
        // 03 00. The min keeps a larger switch value from padding the answer.
        const std::uint32_t word = m_bootloader ? 0 : m_firmware;
        data.assign({std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
                     std::uint8_t(word >> 24)});
        data.resize(std::min<std::size_t>(m_switches.versionReplyBytes, 4));
        answered = true;
    } else if (setup.bRequest == kUpdateRequest && setup.wLength >= 1 && setup.wLength <= kLargestPiece &&
               (setup.bmRequestType == kVendorOut || setup.bmRequestType == kVendorIn)) {
        ++m_updateRequests;
        answered = setup.bmRequestType == kVendorOut ? updateOut(data) : updateIn(setup.wLength, data);
    } else {
        error("a vendor request the amp does not know");
    }
    m_requests.back().stalled = !answered;
    return answered;
}

bool SimAmpControl::updateOut(const std::vector<std::uint8_t>& data) {
    // Leftover bytes are dropped so that the host cannot read them as the start of the next reply.
    if (!m_reply.empty()) {
        error("a command before the last reply was read");
        m_reply.clear();
    }
    // Made here and not in arrive(), so a session exists only once the host sends an update piece.
    if (!m_core) {
        SimUpdateCore::Image main;
        main.state = 1;
        main.version = m_bootloader ? 0 : m_firmware;
        main.wordSize = 4;
        SimUpdateCore::Image second;
        second.state = 1;
        second.version = 0x00010000;
        second.wordSize = 2;
        SimUpdateCore::Config config;
        config.images = {main, second};
        config.maxChunkSize = kMaxChunkWords;
        config.declineNegotiation = m_switches.declineNegotiation;
        config.corruptChunk = m_switches.corruptChunk;
        m_core = std::make_shared<SimUpdateCore>(config);
        m_lastCore = m_core;
        m_replies = 0;
        ++m_sessions;
    }
    m_core->write(data.data(), static_cast<std::uint32_t>(data.size()));
    const auto& commands = m_core->commands();
    // The count includes a chunk command just written, so cutAtChunk = 0 cuts at the first chunk
    // and 2 at the third. The piece itself is acknowledged, but no reply is queued for it.
    if (m_switches.cutAtChunk >= 0 &&
        std::count(commands.begin(), commands.end(), kChunkCommand) > m_switches.cutAtChunk) {
        endSession(true);
        return true;
    }
    std::uint8_t out[4096];
    bool queued = false;
    // The core is drained until it gives nothing more; however many reads that takes, the bytes
    // count as one reply.
    for (std::int32_t n = m_core->read(out, sizeof out); n > 0; n = m_core->read(out, sizeof out)) {
        m_reply.insert(m_reply.end(), out, out + n);
        queued = true;
    }
    // The default of -1 never matches. With shortReplyAt = 0 a first reply of 12 bytes keeps 11,
    // so a read of 12 stalls, and m_replyCut tells updateIn() not to count that against the host.
    if (queued && m_replies++ == m_switches.shortReplyAt) {
        m_reply.pop_back();
        m_replyCut = true;
    }
    return true;
}

bool SimAmpControl::updateIn(std::uint16_t length, std::vector<std::uint8_t>& data) {
    if (m_reply.size() < length) {
        if (!m_replyCut) {
            error("a reply read beyond what is queued");
        }
        // The session cannot go on: the next command starts another.
        m_reply.clear();
        m_replyCut = false;
        if (m_core) {
            m_pastCoreErrors += m_core->protocolErrors();
        }
        m_core.reset();
        return false;
    }
    data.assign(m_reply.begin(), m_reply.begin() + length);
    m_reply.erase(m_reply.begin(), m_reply.begin() + length);
    // The end waits until the host has taken the last queued byte: ending as soon as the core
    // closes would clear m_reply and lose the final answer.
    if (m_reply.empty() && m_core && (m_core->sessionClosed() || m_core->failedReplies() > 0)) {
        endSession(false);
    }
    return true;
}

void SimAmpControl::endSession(bool cut) {
    // The copy lets the rest of the method read the session's results after m_core is reset.
    const std::shared_ptr<SimUpdateCore> core = m_core;
    m_pastCoreErrors += core->protocolErrors();
    m_core.reset();
    m_reply.clear();
    if (!core->commits().empty()) {
        m_endedCores.push_back(core);
    }
    if (core->startedImages() == 0) {
        return;
    }
    // With two images started and one committed the session is not whole: the handler is told
    // bootloader, with the old firmware word.
    const bool whole = !cut && core->failedReplies() == 0 &&
                       core->commits().size() == static_cast<std::size_t>(core->startedImages());
    std::uint32_t firmware = m_firmware;
    for (const SimUpdateCore::Commit& commit : core->commits()) {
        if (whole && commit.id == 0 && commit.words.size() >= 4) {
            firmware = wordAt(commit.words);
        }
    }
    m_left = true;
    // m_mutex is held here, so a handler that called back into this object would lock it twice.
    // m_firmware stays as it is until arrive() brings the new word.
    if (m_leaveHandler) {
        m_leaveHandler(!whole, firmware);
    }
}

void SimAmpControl::noteMessage(const std::uint8_t* message, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.emplace_back(message, message + size);
}

void SimAmpControl::noteBlockAudio() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockAudioAt.push_back(m_updateRequests);
}

std::uint32_t SimAmpControl::firmware() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware;
}

bool SimAmpControl::isBootloader() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bootloader;
}

std::vector<SimAmpControl::Request> SimAmpControl::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<Request>(m_requests.begin(), m_requests.end());
}

std::vector<std::vector<std::uint8_t>> SimAmpControl::messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<std::size_t> SimAmpControl::blockAudioAt() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blockAudioAt;
}

// Oldest session first. Images of a session still running appear only once endSession() has stored
// its core.
std::vector<SimUpdateCore::Commit> SimAmpControl::commits() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SimUpdateCore::Commit> commits;
    for (const std::shared_ptr<const SimUpdateCore>& core : m_endedCores) {
        commits.insert(commits.end(), core->commits().begin(), core->commits().end());
    }
    return commits;
}

std::shared_ptr<const SimUpdateCore> SimAmpControl::lastUpdate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastCore;
}

int SimAmpControl::sessions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessions;
}

bool SimAmpControl::left() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_left;
}

int SimAmpControl::protocolErrors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors + m_pastCoreErrors + (m_core ? m_core->protocolErrors() : 0);
}

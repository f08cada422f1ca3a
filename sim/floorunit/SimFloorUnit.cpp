/*
 * Plays the unit's end of the bus. Host transfers enter at receiveFromHost, pass through m_bus and
 * surface in endpointChanged, which collects a connection's first bytes into handshake frames and
 * then hands the rest to an update core or to the frame layer. Replies go out through m_bus, whose
 * transport is sendToHost; what USB does not take waits in a queue. m_lock guards connections,
 * faults and logs, while m_inboundLock guards the queue and its listener. When an update session
 * that started images ends, the unit counts as gone and the leave handler learns what it comes
 * back as.
 */
#include "sim/floorunit/SimFloorUnit.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinTime.h"
#include "sim/floorunit/internal/SimLocked.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint32_t kFrameHeader = 8;
// Includes the header, so a collected frame's payload may be at most 4088 bytes.
constexpr std::uint32_t kLargestFrame = 4096;
constexpr std::size_t kUpdateRequestSize = 10;
const std::uint8_t kUpdateRequest[kUpdateRequestSize] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0};
// 32 KB chunks of either word size.
constexpr std::uint32_t kMaxChunkWords = 16384;

void putU16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint32_t getU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// FNV-1a in 32 bits; the multiplication wraps by design, and empty text gives the starting value.
std::uint32_t hashOf(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

// The mode a handshake {kind, channel, 1, channel} asks of the endpoint, 0 when it takes none.
int modeOf(std::uint16_t endpoint, std::uint16_t kind, std::uint16_t channel) {
    struct Entry {
        std::uint16_t endpoint;
        std::uint16_t kind;
        std::uint16_t channel;
        int mode;
    };
    // All three keys must match: kind 1, channel 5 gives mode 4 on the librarian endpoint and 0 on
    // the editor endpoint. Mode 1 leads to the update core, the other modes to the frame layer.
    static const Entry kTable[] = {
        {SimFloorUnitBus::kEditorEndpoint, 1, 6, 2},    {SimFloorUnitBus::kLibrarianEndpoint, 0, 3, 1},
        {SimFloorUnitBus::kLibrarianEndpoint, 1, 2, 3}, {SimFloorUnitBus::kLibrarianEndpoint, 1, 5, 4},
        {SimFloorUnitBus::kNotifyEndpoint, 1, 4, 5},
    };
    for (const Entry& entry : kTable) {
        if (entry.endpoint == endpoint && entry.kind == kind && entry.channel == channel) {
            return entry.mode;
        }
    }
    return 0;
}

} // namespace

std::vector<SimUpdateCore::Image> SimFloorUnit::defaultUpdateImages(std::uint32_t firmware) {
    SimUpdateCore::Image main;
    main.state = 1;
    main.version = firmware;
    main.wordSize = 4;
    SimUpdateCore::Image second;
    second.state = 1;
    second.version = 0x00010000;
    second.wordSize = 2;
    return {main, second};
}

SimFloorUnit::SimFloorUnit(const Identity& identity)
    : m_identity(identity), m_services(new SimUnitServices(m_frames, identity.unit)) {
    // The locks are set up before the hooks below are installed, because those hooks end in
    // methods that take them.
    InitializeCriticalSection(&m_lock);
    InitializeCriticalSection(&m_inboundLock);
    m_usb->setBusReceiver(
        [this](const std::uint8_t* data, std::size_t size) { receiveFromHost(data, size); });
    m_bus.addEndpoint(kSinkEndpoint);
    m_bus.setTransport([this](const std::uint8_t* data, std::size_t size) { sendToHost(data, size); });
    m_bus.setListener([this](std::uint16_t address) { endpointChanged(address); });
    // Called from endpointChanged, with the unit's lock held.
    m_frames.setHandshaker([this](std::uint16_t address, const std::vector<std::uint8_t>& frame) {
        // Handshakes that the frame layer meets take the same route as the first one, so they are
        // logged and answered under the connection's fault as well.
        return takeHandshake(address, frame, m_connections[address].fault);
    });
    m_frames.setSender([this](std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
        m_bus.write(address, bytes.data(), bytes.size());
    });
}

SimFloorUnit::~SimFloorUnit() {
    // These hooks capture this and lead to code that takes the locks, so they are cleared before
    // the critical sections are deleted. The receiver goes first because it is where new host
    // transfers enter.
    m_usb->setBusReceiver(nullptr);
    m_frames.setSender(nullptr);
    m_bus.setListener(nullptr);
    m_bus.setTransport(nullptr);
    DeleteCriticalSection(&m_inboundLock);
    DeleteCriticalSection(&m_lock);
}

void SimFloorUnit::sendToHost(const std::uint8_t* data, std::size_t size) {
    SimLocked lock(&m_inboundLock);
    if (m_usb->sendBusIn(data, size)) {
        return;
    }
    m_inbound.emplace_back(data, data + size);
    // The listener runs with m_inboundLock held. A critical section admits its own thread again,
    // so the listener may call takeInbound, but it must not wait for another thread that needs the
    // queue.
    if (m_inboundListener) {
        m_inboundListener();
    }
}

void SimFloorUnit::receiveFromHost(const std::uint8_t* data, std::size_t size) {
    bool echo = false;
    {
        // The flag is copied out so that neither the echo nor the bus runs under m_lock from here.
        SimLocked lock(&m_lock);
        echo = m_transferEcho;
    }
    if (echo) {
        sendToHost(data, size);
        return;
    }
    m_bus.receiveTransfer(data, size);
}

void SimFloorUnit::setTransferEcho(bool on) {
    SimLocked lock(&m_lock);
    m_transferEcho = on;
}

bool SimFloorUnit::takeInbound(std::size_t maxSize, std::vector<std::uint8_t>& out) {
    SimLocked lock(&m_inboundLock);
    // A transfer larger than maxSize stays at the front and holds back those behind it, which
    // keeps the order; the caller gets the same false as for an empty queue.
    if (m_inbound.empty() || m_inbound.front().size() > maxSize) {
        return false;
    }
    out = std::move(m_inbound.front());
    m_inbound.pop_front();
    return true;
}

std::size_t SimFloorUnit::inboundCount() {
    SimLocked lock(&m_inboundLock);
    return m_inbound.size();
}

void SimFloorUnit::setInboundListener(std::function<void()> listener) {
    SimLocked lock(&m_inboundLock);
    m_inboundListener = std::move(listener);
}

bool SimFloorUnit::mtuQuery(std::uint32_t& mtu) {
    SimLocked lock(&m_lock);
    // Filled in even when the query reports failure.
    mtu = m_identity.mtu;
    return !m_mtuQueryFails;
}

void SimFloorUnit::setMtuQueryFails(bool fails) {
    SimLocked lock(&m_lock);
    m_mtuQueryFails = fails;
}

void SimFloorUnit::countBlockAudio() {
    SimLocked lock(&m_lock);
    ++m_blockAudio;
}

int SimFloorUnit::blockAudioCount() {
    SimLocked lock(&m_lock);
    return m_blockAudio;
}

void SimFloorUnit::setReplyFault(std::uint16_t endpoint, ReplyFault fault) {
    SimLocked lock(&m_lock);
    // The fault belongs to the endpoint: a new open resets the connection's other state but keeps
    // this.
    m_connections[endpoint].fault = fault;
    // This fault has to act at the SYN, before any handshake bytes reach the unit, so the bus
    // carries it out. Setting any other fault switches it off again.
    m_bus.setCloseOnSyn(endpoint, fault == ReplyFault::FinBeforeHandshake);
}

std::vector<SimFloorUnit::Handshake> SimFloorUnit::handshakes() {
    SimLocked lock(&m_lock);
    return m_handshakes;
}

void SimFloorUnit::noteHostCall(const std::string& call) {
    SimLocked lock(&m_lock);
    m_hostCalls.push_back(call);
}

std::vector<std::string> SimFloorUnit::hostCalls() {
    SimLocked lock(&m_lock);
    return m_hostCalls;
}

int SimFloorUnit::protocolErrors() {
    SimLocked lock(&m_lock);
    return m_errors + m_bus.protocolErrors() + m_frames.protocolErrors();
}

void SimFloorUnit::problem(const std::string& text) {
    // Callers hold m_lock, which guards the count.
    ++m_errors;
    OutputDebugStringA(("SimFloorUnit - " + text).c_str());
}

// Runs on the thread that handed in the host's transfer, outside the bus's lock.
void SimFloorUnit::endpointChanged(std::uint16_t address) {
    SimLocked lock(&m_lock);
    if (address == kSinkEndpoint) {
        // Drains the endpoint until a read comes back empty; the bytes are counted and dropped.
        for (std::size_t n = m_bus.read(address, kLargestFrame).size(); n != 0;
             n = m_bus.read(address, kLargestFrame).size()) {
            m_sinkBytes += n;
        }
        return;
    }
    Connection& connection = m_connections[address];
    const std::uint32_t opens = m_bus.stats(address).opens;
    // Comparing open counts shows a new connection even when the close and the reopen both
    // happened since the last call.
    if (opens != connection.opens) {
        connection.opens = opens;
        connection.collected.clear();
        connection.done = false;
        // The bus side closed it with its SYN.
        connection.done = connection.fault == ReplyFault::FinBeforeHandshake;
        connection.framed = false;
        connection.ignored = false;
        // A session still running on the old connection is ended before the core is reset below,
        // because endSession judges the outcome from that core.
        if (connection.update && !connection.sessionEnded) {
            endSession(connection, false);
        }
        connection.update = false;
        connection.exchanged = false;
        connection.sessionEnded = false;
        connection.sentBytes = 0;
        connection.core.reset();
        m_frames.connectionChanged(address, 0);
    }
    // Read before the state is examined, so bytes for an ignored or finished connection are still
    // taken off the bus.
    std::vector<std::uint8_t> bytes = m_bus.read(address, kLargestFrame);
    if (connection.update) {
        updateBytes(address, connection, bytes);
        // Checked after the bytes are handled, so data that arrived together with the close still
        // reaches the core.
        if (!connection.sessionEnded && !m_bus.isOpen(address)) {
            endSession(connection, false);
        }
        return;
    }
    if (connection.ignored) {
        return;
    }
    if (connection.framed) {
        m_frames.receive(address, bytes.data(), bytes.size());
        return;
    }
    if (connection.done) {
        // With FinBeforeHandshake the host's handshake may already be on its way when the close
        // reaches it, so those bytes are no error.
        if (!bytes.empty() && connection.fault != ReplyFault::FinBeforeHandshake) {
            problem("bytes on endpoint " + std::to_string(address) + " after an update handshake");
        }
        return;
    }
    connection.collected.insert(connection.collected.end(), bytes.begin(), bytes.end());
    // Frames {u16 kind, u16 channel, u32 length, payload}; no service of the unit takes any but
    // the handshakes yet.
    while (!connection.done && connection.collected.size() >= kFrameHeader) {
        const std::uint32_t length = getU32(connection.collected.data() + 4);
        // Tested before the size sum: a length of 0xFFFFFFFC plus 8 would wrap to 4 and pass as
        // complete. It also keeps the loop from waiting for a frame that is too large.
        if (length > kLargestFrame - kFrameHeader) {
            problem("a frame of " + std::to_string(length) + " bytes on endpoint " + std::to_string(address));
            connection.collected.clear();
            connection.done = true;
            break;
        }
        // A partial frame stays in collected until a later call brings the rest.
        if (connection.collected.size() < kFrameHeader + length) {
            break;
        }
        std::vector<std::uint8_t> frame(connection.collected.begin(),
                                        connection.collected.begin() + kFrameHeader + length);
        // Removed before the handshake is judged, so that collected then holds only what follows
        // it.
        connection.collected.erase(connection.collected.begin(), connection.collected.begin() + frame.size());
        const int mode = takeHandshake(address, frame, connection.fault);
        if (mode == 1) {
            // The update protocol follows on this connection.
            connection.update = true;
            m_updateHandshakeTick = GetTickCount64();
            std::vector<std::uint8_t> rest;
            // updateBytes gathers its own request in collected, so that must be empty first; bytes
            // that came along with the handshake are passed on as new input.
            rest.swap(connection.collected);
            updateBytes(address, connection, rest);
            break;
        }
        // The bootloader has already answered the handshake at this point but drops all that
        // follows it. Mode 1 was handled above, so updates still work in this state.
        if (mode != 0 && m_identity.bootloader) {
            connection.ignored = true;
            connection.collected.clear();
            break;
        }
        if (mode != 0) {
            // Service frames follow; the frame layer reads the rest of the connection.
            connection.framed = true;
            // The frame layer learns the mode before it gets the leftover bytes. A mode of 0 skips
            // this block, and the loop tries the next frame.
            m_frames.connectionChanged(address, mode);
            m_frames.receive(address, connection.collected.data(), connection.collected.size());
            connection.collected.clear();
            break;
        }
    }
}

int SimFloorUnit::takeHandshake(std::uint16_t address, const std::vector<std::uint8_t>& frame,
                                ReplyFault fault) {
    const std::uint16_t kind = static_cast<std::uint16_t>(frame[0] | frame[1] << 8);
    const std::uint16_t channel = static_cast<std::uint16_t>(frame[2] | frame[3] << 8);
    const std::uint32_t length = getU32(frame.data() + 4);
    // Logged before it is judged, so refused handshakes show up in the log too.
    m_handshakes.push_back(Handshake{address, m_bus.stats(address).host, frame});
    m_hostCalls.push_back("handshake " + std::to_string(address));
    // The length is tested first because frame[8] exists only with a payload. The payload is one
    // byte, so a channel above 255 cannot match.
    const int mode = length == 1 && frame[8] == channel ? modeOf(address, kind, channel) : 0;
    if (mode == 0) {
        char text[120];
        std::snprintf(text, sizeof text, "endpoint %u takes no handshake {%u, %u, %u}", address, kind,
                      channel, length);
        problem(text);
    } else if (mode != 1) {
        // Mode 1 gets no answer here; its reply is sent in updateBytes once the update-mode
        // request has arrived.
        answer(address, frame, fault);
    }
    return mode;
}

// Works in whole words: 16 bytes give the first four, 24 give all six, and a larger length adds
// nothing. A bootloader reports its own firmware number and a build hash of 0.
std::vector<std::uint8_t> SimFloorUnit::deviceInformation(std::uint32_t length) const {
    const std::uint32_t firmware = m_identity.bootloader ? kBootloaderFirmware : m_identity.firmware;
    const std::uint32_t words[6] = {m_identity.productId,
                                    hashOf(m_identity.serial),
                                    kHardwareRevision,
                                    0,
                                    firmware,
                                    m_identity.bootloader ? 0 : m_identity.buildHash};
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < length / 4 && i < 6; ++i) {
        putU32(bytes, words[i]);
    }
    return bytes;
}

void SimFloorUnit::answer(std::uint16_t address, const std::vector<std::uint8_t>& handshake,
                          ReplyFault fault) {
    const std::uint16_t channel = static_cast<std::uint16_t>(handshake[2] | handshake[3] << 8);
    std::vector<std::uint8_t> payload;
    if (channel == 5) {
        payload = deviceInformation(fault == ReplyFault::WrongInfoLength ? 16 : 24);
        // The 24 bytes lose their last one or gain a zero.
        if (fault == ReplyFault::InfoLength23 || fault == ReplyFault::InfoLength25) {
            payload.resize(fault == ReplyFault::InfoLength23 ? 23 : 25, 0);
        }
    } else {
        // Kind 1 suits every handshake that gets here, since the table's one kind 0 entry is mode
        // 1, which is not answered.
        payload.push_back(static_cast<std::uint8_t>(modeOf(address, 1, channel)));
    }
    if (fault == ReplyFault::EmptyReply) {
        payload.clear();
    } else if (fault == ReplyFault::LongReply) {
        // Makes the payload longer than kLargestFrame by repeating its first byte.
        payload.resize(5000, payload.empty() ? 0 : payload[0]);
    }
    std::vector<std::uint8_t> reply;
    putU16(reply, 1);
    putU16(reply, channel);
    // Taken after the payload faults, so the header states the changed size, such as 0 or 5000.
    putU32(reply, static_cast<std::uint32_t>(payload.size()));
    reply.insert(reply.end(), payload.begin(), payload.end());
    switch (fault) {
    case ReplyFault::NoReply:
        m_bus.setEndpointSilent(address, true);
        break;
    case ReplyFault::ShortHeader:
        // Five of the eight header bytes, then the close. The reply has at least its header, so
        // the read stays in range.
        m_bus.write(address, reply.data(), 5);
        m_bus.sendFin(address);
        break;
    default:
        m_bus.write(address, reply.data(), reply.size());
        break;
    }
}

void SimFloorUnit::setLeaveHandler(LeaveHandler handler) {
    SimLocked lock(&m_lock);
    m_leaveHandler = std::move(handler);
}

void SimFloorUnit::setExchangeFault(ExchangeFault fault) {
    SimLocked lock(&m_lock);
    m_exchangeFault = fault;
}

void SimFloorUnit::setUpdateConfigEdit(std::function<void(SimUpdateCore::Config&)> edit) {
    SimLocked lock(&m_lock);
    m_updateEdit = std::move(edit);
}

void SimFloorUnit::setCutAtChunk(std::int64_t chunk) {
    SimLocked lock(&m_lock);
    m_cutAtChunk = chunk;
}

std::shared_ptr<const SimUpdateCore> SimFloorUnit::lastUpdate() {
    SimLocked lock(&m_lock);
    // Shared ownership keeps the core alive for the caller after its connection is reset.
    return m_lastUpdate;
}

int SimFloorUnit::updateSessions() {
    SimLocked lock(&m_lock);
    return m_updateSessions;
}

std::uint64_t SimFloorUnit::exchangeDelayMs() {
    SimLocked lock(&m_lock);
    return m_exchangeDelay;
}

// Called with the unit's lock held.
void SimFloorUnit::updateBytes(std::uint16_t address, Connection& connection,
                               const std::vector<std::uint8_t>& bytes) {
    if (connection.sessionEnded || m_left) {
        return;
    }
    std::size_t used = 0;
    if (!connection.exchanged) {
        // The request may arrive in pieces. With 4 bytes held and 8 arriving, 6 complete it and
        // the other 2 go to the core below.
        const std::size_t wanted = kUpdateRequestSize - connection.collected.size();
        const std::size_t taken = std::min(wanted, bytes.size());
        connection.collected.insert(connection.collected.end(), bytes.begin(), bytes.begin() + taken);
        used = taken;
        if (connection.collected.size() < kUpdateRequestSize) {
            return;
        }
        // There is no core yet, so marking the session ended is enough and the unit does not
        // leave.
        if (!std::equal(connection.collected.begin(), connection.collected.end(), kUpdateRequest)) {
            problem("endpoint " + std::to_string(address) + " takes no such update-mode request");
            connection.sessionEnded = true;
            return;
        }
        connection.collected.clear();
        connection.exchanged = true;
        m_exchangeDelay = GetTickCount64() - m_updateHandshakeTick;
        m_hostCalls.push_back("update mode " + std::to_string(address));
        // The fault changes just the reply: the core is created and the session counted in each
        // case.
        switch (m_exchangeFault) {
        case ExchangeFault::None: {
            const std::uint8_t reply[10] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0};
            m_bus.write(address, reply, sizeof reply);
            break;
        }
        case ExchangeFault::WrongReply: {
            const std::uint8_t reply[11] = {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0};
            m_bus.write(address, reply, sizeof reply);
            break;
        }
        case ExchangeFault::NoReply:
            m_bus.setEndpointSilent(address, true);
            break;
        }
        SimUpdateCore::Config config;
        config.images = m_identity.updateImages.empty() ? defaultUpdateImages(m_identity.firmware)
                                                        : m_identity.updateImages;
        config.maxChunkSize = kMaxChunkWords;
        // Runs last, so the edit can override the images and the chunk size set above.
        if (m_updateEdit) {
            m_updateEdit(config);
        }
        connection.core = std::make_shared<SimUpdateCore>(config);
        m_lastUpdate = connection.core;
        ++m_updateSessions;
    }
    SimUpdateCore& core = *connection.core;
    if (used < bytes.size()) {
        core.write(bytes.data() + used, static_cast<std::uint32_t>(bytes.size() - used));
    }
    // Counts command 7 from zero: a setting of 2 cuts at the third one. The check sits before the
    // read loop, so replies still in the core are not sent.
    if (m_cutAtChunk >= 0 && std::count(core.commands().begin(), core.commands().end(), 7) > m_cutAtChunk) {
        endSession(connection, true);
        return;
    }
    std::uint8_t out[4096];
    for (std::int32_t n = core.read(out, sizeof out); n > 0; n = core.read(out, sizeof out)) {
        m_bus.write(address, out, static_cast<std::size_t>(n));
        connection.sentBytes += n;
    }
    const std::int64_t cutAfter = core.config().cutAfterBytes;
    // The loop above has already written all pending output, so the close can come later than
    // cutAfter bytes. A value of 0 still waits for the first command.
    if (cutAfter >= 0 && connection.sentBytes >= cutAfter && !core.commands().empty()) {
        m_bus.sendFin(address);
        endSession(connection, false);
        return;
    }
    // Comes after the read loop so that the session's last replies have been handed to the bus.
    if (core.sessionClosed() || core.failedReplies() > 0) {
        endSession(connection, false);
    }
}

// Called with the unit's lock held. A cut leaves at once, unanswered.
void SimFloorUnit::endSession(Connection& connection, bool cut) {
    // Set before the early return, so the session is over even when the unit stays.
    connection.sessionEnded = true;
    const std::shared_ptr<SimUpdateCore> core = connection.core;
    // The unit stays if no image was started, and it leaves only once.
    if (core == nullptr || core->startedImages() == 0 || m_left) {
        return;
    }
    Return back;
    back.firmware = m_identity.firmware;
    // With two images started, two commits and no failed reply bring back normal firmware; a
    // single commit brings back the bootloader.
    const bool whole = !cut && core->failedReplies() == 0 &&
                       core->commits().size() == static_cast<std::size_t>(core->startedImages());
    back.bootloader = !whole;
    for (const SimUpdateCore::Commit& commit : core->commits()) {
        if (whole && commit.id == 0 && commit.words.size() >= 4) {
            // The new firmware number is the little-endian word at the start of the commit with id
            // 0; without such a commit the old number stays.
            back.firmware = getU32(commit.words.data());
        }
    }
    m_left = true;
    if (cut) {
        // Silences the whole bus, not just this endpoint.
        m_bus.setSilent(true);
    }
    if (m_leaveHandler) {
        // Runs with m_lock held and while the callers still use the connection, so the handler
        // must neither destroy the unit nor wait for a thread that needs it.
        m_leaveHandler(back);
    }
}

std::uint64_t SimFloorUnit::sinkBytes() {
    SimLocked lock(&m_lock);
    return m_sinkBytes;
}

bool SimFloorUnit::delivered() {
    // Both parts count: the bus may hold unsent bytes, and transfers that USB refused wait in the
    // queue until takeInbound fetches them.
    return m_bus.unsent() == 0 && inboundCount() == 0;
}

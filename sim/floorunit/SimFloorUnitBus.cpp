/*
 * Plays the passive end of a credit-based record protocol, with one connection at a time on each
 * endpoint. Host transfers are parsed into records, checked, and their payload put in a ring for
 * read(); bytes given to write() wait in a queue that pump() cuts into records as the host's
 * credit allows. Records for the host leave through send(), which numbers them and adds the
 * current credit. One lock guards the endpoints, switches and counters, and a background thread
 * shares it to send keep-alives. The private helpers expect that lock to be held already; the
 * transport runs under it, the listener does not.
 */
#include "sim/floorunit/SimFloorUnitBus.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "sim/floorunit/internal/SimLocked.h"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace {

// Listening means no connection. FinSent means the unit's FIN is out and the host's is awaited:
// host records are still checked and stored, but queued bytes no longer leave.
enum class Phase { Listening, Open, FinSent };

// Takes only %u and %x style conversions, at most three, and cuts the text at 199 characters.
std::string format(const char* text, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
    char line[200];
    std::snprintf(line, sizeof line, text, a, b, c);
    return line;
}

} // namespace

// Outlives its connections: handleOpen() resets the sequence numbers, byte counters and queues,
// while the statistics and most switches carry over. The byte counters are running totals that may
// wrap at 32 bits, so they are compared by signed difference and not with a plain less-than.
struct SimFloorUnitBus::Endpoint {
    std::uint16_t address = 0;
    Phase phase = Phase::Listening;
    std::uint16_t host = 0;
    std::uint8_t expectedSequence = 0;
    std::uint8_t nextSequence = 0;
    std::uint8_t startSequence = 100;
    // Payload bytes the host sent since the open, and the most credit the unit granted.
    std::uint32_t hostSent = 0;
    // Never lowered within a connection, so credit once given stays valid for the host even when
    // noCredit later advertises 0.
    std::uint32_t granted = 0;
    // The host's credit and window, and the payload bytes the unit sent.
    std::uint32_t hostCredit = 0;
    std::uint16_t hostWindow = 0;
    std::uint32_t unitSent = 0;
    // Payload bytes the reader has taken since the open; each one moves the host's credit limit up
    // by one.
    std::uint32_t consumed = 0;
    // Keeps its bytes when the connection closes, so a reader can still fetch what came before or
    // with the FIN. The next open empties it.
    std::deque<std::uint8_t> ring;
    std::deque<std::uint8_t> outgoing;
    std::uint64_t lastSend = 0;
    bool noCredit = false;
    bool synWithoutHeartbeat = false;
    bool finOnSyn = false;
    bool closeOnSyn = false;
    bool skipNext = false;
    bool silent = false;
    Stats stats;
};

// The lock and the condition must exist before addEndpoint() and the thread use them, and the
// endpoints are in place before the thread starts to walk them.
SimFloorUnitBus::SimFloorUnitBus() {
    InitializeCriticalSection(&m_lock);
    InitializeConditionVariable(&m_changed);
    for (std::uint16_t address : {kEditorEndpoint, kLibrarianEndpoint, kNotifyEndpoint}) {
        addEndpoint(address);
    }
    m_thread = CreateThread(nullptr, 0, keepAliveThread, this, 0, nullptr);
}

SimFloorUnitBus::~SimFloorUnitBus() {
    {
        // The flag is set and signalled under the lock, so the keep-alive thread cannot miss it
        // between its test and its sleep, which may have no time limit. The thread must have ended
        // before the lock is deleted.
        SimLocked lock(&m_lock);
        m_stop = true;
        WakeAllConditionVariable(&m_changed);
    }
    if (m_thread != nullptr) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    DeleteCriticalSection(&m_lock);
}

// The transport is called with the bus lock held, so it must not wait for another thread that
// needs the bus.
void SimFloorUnitBus::setTransport(Transport transport) {
    SimLocked lock(&m_lock);
    m_transport = std::move(transport);
}

void SimFloorUnitBus::setListener(Listener listener) {
    SimLocked lock(&m_lock);
    m_listener = std::move(listener);
}

// Adding an address a second time replaces the endpoint, and its connection, queued bytes and
// statistics are lost.
void SimFloorUnitBus::addEndpoint(std::uint16_t address) {
    SimLocked lock(&m_lock);
    auto endpoint = std::make_unique<Endpoint>();
    endpoint->address = address;
    m_endpoints[address] = std::move(endpoint);
}

SimFloorUnitBus::Endpoint* SimFloorUnitBus::find(std::uint16_t address) {
    auto it = m_endpoints.find(address);
    return it == m_endpoints.end() ? nullptr : it->second.get();
}

// Only counts and logs; the caller decides whether the record is dropped. The wake-up lets a
// waitUntil() check that watches for errors see this one.
void SimFloorUnitBus::problem(const char* method, const std::string& text) {
    ++m_errors;
    std::string line = std::string("SimFloorUnitBus::") + method + "() - " + text;
    OutputDebugStringA(line.c_str());
    WakeAllConditionVariable(&m_changed);
}

// Credit is an absolute limit on the bytes sent since the open, not the free space now. With 1000
// bytes consumed it is 4096 + 1000 = 5096, however many bytes lie in the ring.
std::uint32_t SimFloorUnitBus::advertised(const Endpoint& endpoint) const {
    return endpoint.noCredit ? 0 : kReceiveRing + endpoint.consumed;
}

void SimFloorUnitBus::receiveTransfer(const std::uint8_t* data, std::size_t size) {
    std::vector<SimBusRecord> records;
    std::vector<std::string> problems;
    // Parsing touches only local data, so it needs no lock; its problems are counted below, before
    // the records are handled.
    SimBusParseTransfer(data, size, records, problems);
    std::vector<std::uint16_t> touched;
    Listener listener;
    {
        SimLocked lock(&m_lock);
        for (const std::string& text : problems) {
            problem("receiveTransfer", text);
        }
        for (const SimBusRecord& record : records) {
            handleRecord(record);
            // Each address is noted once, in order of first appearance, even when handleRecord()
            // refused the record. A listener therefore has to look at the endpoint's state and may
            // find nothing new.
            if (((record.flags & (kSimBusSyn | kSimBusFin)) != 0 || !record.payload.empty()) &&
                find(record.destination) != nullptr &&
                std::find(touched.begin(), touched.end(), record.destination) == touched.end()) {
                touched.push_back(record.destination);
            }
        }
        WakeAllConditionVariable(&m_changed);
        listener = m_listener;
    }
    // Called on a copy and without the lock, so the listener can use read() and write() freely. A
    // listener replaced meanwhile may still get these calls.
    if (listener) {
        for (std::uint16_t address : touched) {
            listener(address);
        }
    }
}

// Violations of form are counted and the record is still processed, so one record can add several
// errors. A record for an unknown address, a closed endpoint or from the wrong host is dropped.
void SimFloorUnitBus::handleRecord(const SimBusRecord& record) {
    Endpoint* endpoint = find(record.destination);
    if (endpoint == nullptr) {
        problem("handleRecord",
                format("record for address %u, which the unit does not have", record.destination));
        return;
    }
    std::uint8_t flags = record.flags;
    bool syn = (flags & kSimBusSyn) != 0;
    // The header takes 20 bytes in a kind 2 record and 16 otherwise, so a window of 512 leaves
    // room for 492 or 496 payload bytes.
    std::size_t size = (record.kind == 2 ? 20 : 16) + record.payload.size();
    if ((flags & 0xC0) != 0) {
        problem("handleRecord", format("unknown flags %02x", flags));
    }
    if ((record.kind == 2) != syn) {
        problem("handleRecord", format("kind %u record with flags %02x", record.kind, flags));
    }
    if (!syn && (flags & kSimBusHeartbeatRequest) != 0) {
        problem("handleRecord", "heartbeat request without SYN");
    }
    if (((flags & kSimBusData) != 0) != !record.payload.empty()) {
        problem("handleRecord", format("flags %02x with %u payload bytes", flags,
                                       static_cast<unsigned>(record.payload.size())));
    }
    if (size > kWindow) {
        problem("handleRecord",
                format("record of %u bytes beyond the window of %u", static_cast<unsigned>(size), kWindow));
    }
    // An opening record sets the host address and sequence that the checks below compare with, so
    // it has to branch off before them.
    if (syn) {
        handleOpen(*endpoint, record);
        return;
    }
    if (endpoint->phase == Phase::Listening) {
        problem("handleRecord", format("flags %02x for closed endpoint %u", flags, endpoint->address));
        return;
    }
    if (record.source != endpoint->host) {
        problem("handleRecord",
                format("record from %u on the connection of %u", record.source, endpoint->host));
        return;
    }
    // A gap is counted once and the expectation then follows the host: if 7 was expected and 9
    // comes, that is one error and 10 is next. The cast wraps 255 to 0.
    if (record.sequence != endpoint->expectedSequence) {
        problem("handleRecord",
                format("sequence %u, expected %u", record.sequence, endpoint->expectedSequence));
    }
    endpoint->expectedSequence = static_cast<std::uint8_t>(record.sequence + 1);
    endpoint->stats.lastHostSequence = record.sequence;
    // Credit in other records, such as a bare keep-alive, is not taken over.
    if ((flags & (kSimBusData | kSimBusWindowUpdate)) != 0) {
        endpoint->hostCredit = record.credit;
    }
    if ((flags & kSimBusWindowUpdate) != 0) {
        ++endpoint->stats.windowUpdatesIn;
    }
    if ((flags & kSimBusKeepAlive) != 0) {
        ++endpoint->stats.keepAlivesIn;
    }
    // Stored before the FIN is looked at, so payload in the closing record still reaches the
    // reader.
    store(*endpoint, record);
    if ((flags & kSimBusFin) != 0) {
        ++endpoint->stats.finsIn;
        // In FinSent the unit's own FIN has already gone, and the host's FIN just completes the
        // close. Bytes still queued for the host are dropped.
        if (endpoint->phase == Phase::Open) {
            send(*endpoint, 1, kSimBusFin, {});
        }
        endpoint->phase = Phase::Listening;
        endpoint->outgoing.clear();
        return;
    }
    // The record may have raised the credit, which can release bytes that write() had to leave
    // queued.
    pump(*endpoint);
}

void SimFloorUnitBus::handleOpen(Endpoint& endpoint, const SimBusRecord& record) {
    if (endpoint.phase != Phase::Listening) {
        problem("handleOpen", format("SYN on the open connection of endpoint %u", endpoint.address));
        return;
    }
    if ((record.flags & kSimBusFin) != 0) {
        problem("handleOpen", "SYN with FIN");
    }
    // A hung endpoint comes back with the next connection.
    endpoint.silent = false;
    endpoint.phase = Phase::Open;
    endpoint.host = record.source;
    endpoint.expectedSequence = static_cast<std::uint8_t>(record.sequence + 1);
    endpoint.nextSequence = endpoint.startSequence;
    endpoint.hostSent = 0;
    endpoint.consumed = 0;
    endpoint.granted = 0;
    endpoint.unitSent = 0;
    endpoint.hostCredit = record.credit;
    endpoint.hostWindow = record.window;
    endpoint.ring.clear();
    endpoint.outgoing.clear();
    endpoint.stats.lastHostSequence = record.sequence;
    endpoint.stats.hostAskedHeartbeat = (record.flags & kSimBusHeartbeatRequest) != 0;
    ++endpoint.stats.opens;
    endpoint.stats.host = record.source;
    // Comes after the resets, with granted still 0: payload in the opening record counts as sent
    // beyond the credit, yet it is kept in the ring.
    store(endpoint, record);
    // The host gets a plain FIN in place of the SYN answer and the endpoint listens again at once,
    // whereas closeOnSyn below answers with both flags and then waits for the host's FIN.
    if (endpoint.finOnSyn) {
        send(endpoint, 1, kSimBusFin, {});
        endpoint.phase = Phase::Listening;
        return;
    }
    std::uint8_t flags = kSimBusSyn;
    if (!endpoint.synWithoutHeartbeat) {
        flags |= kSimBusHeartbeatRequest;
    }
    if (endpoint.closeOnSyn) {
        flags |= kSimBusFin;
        endpoint.phase = Phase::FinSent;
    }
    // This answer carries the first credit, 4096 unless noCredit is on, and send() records it as
    // granted.
    send(endpoint, 2, flags, {});
}

void SimFloorUnitBus::store(Endpoint& endpoint, const SimBusRecord& record) {
    if (record.payload.empty()) {
        return;
    }
    ++endpoint.stats.dataRecords;
    std::uint32_t size = static_cast<std::uint32_t>(record.payload.size());
    endpoint.stats.largestPayload = std::max(endpoint.stats.largestPayload, size);
    endpoint.hostSent += size;
    // The signed difference stays right when the totals wrap. Granted 4096 against 4097 sent gives
    // -1, an error, but the bytes are still stored if the ring has room.
    if (static_cast<std::int32_t>(endpoint.granted - endpoint.hostSent) < 0) {
        problem("store",
                format("host sent %u bytes against a credit of %u", endpoint.hostSent, endpoint.granted));
    }
    // A payload that does not fit is dropped whole, never in part, though hostSent has already
    // counted it.
    if (endpoint.ring.size() + size > kReceiveRing) {
        problem("store", format("%u bytes do not fit the %u free bytes of the ring", size,
                                static_cast<unsigned>(kReceiveRing - endpoint.ring.size())));
        return;
    }
    endpoint.ring.insert(endpoint.ring.end(), record.payload.begin(), record.payload.end());
}

void SimFloorUnitBus::send(Endpoint& endpoint, std::uint8_t kind, std::uint8_t flags,
                           std::vector<std::uint8_t> payload) {
    // Returns before a sequence number is used, so a silent spell leaves no gap in the numbering.
    if (m_silent || endpoint.silent || !m_transport) {
        return;
    }
    SimBusRecord record;
    record.kind = kind;
    record.source = endpoint.address;
    record.destination = endpoint.host;
    record.window = kWindow;
    // Works once: with 105 next, the record goes out as 106 and the host sees a gap.
    if (endpoint.skipNext) {
        endpoint.skipNext = false;
        ++endpoint.nextSequence;
    }
    record.sequence = endpoint.nextSequence++;
    record.flags = flags;
    record.credit = advertised(endpoint);
    record.payload = std::move(payload);
    endpoint.unitSent += static_cast<std::uint32_t>(record.payload.size());
    // Keeps the highest credit advertised; a record with credit 0 after one with 4096 leaves
    // granted at 4096.
    if (static_cast<std::int32_t>(record.credit - endpoint.granted) > 0) {
        endpoint.granted = record.credit;
    }
    endpoint.lastSend = GetTickCount64();
    endpoint.stats.lastUnitSequence = record.sequence;
    std::vector<std::uint8_t> bytes = SimBusEncodeRecord(record);
    // Sending under the lock keeps the records leaving in the order of their sequence numbers.
    m_transport(bytes.data(), bytes.size());
}

// Sends until the queue is empty or the credit is used up. With 1000 bytes queued, a host window
// of 512 and 600 bytes of credit left, records of 496 and 104 bytes leave and 400 bytes wait for
// more credit. While m_silent is on, the bytes stay queued.
void SimFloorUnitBus::pump(Endpoint& endpoint) {
    while (endpoint.phase == Phase::Open && !endpoint.outgoing.empty() && !m_silent) {
        // Can be negative, as after sendOversized(), which ignores the credit; that counts as no
        // credit below.
        std::int32_t credit = static_cast<std::int32_t>(endpoint.hostCredit - endpoint.unitSent);
        std::uint32_t room = endpoint.hostWindow > 16 ? endpoint.hostWindow - 16u : 0u;
        std::size_t amount = std::min<std::size_t>(endpoint.outgoing.size(), room);
        amount = std::min<std::size_t>(amount, credit > 0 ? static_cast<std::uint32_t>(credit) : 0u);
        if (amount == 0) {
            return;
        }
        std::vector<std::uint8_t> payload(endpoint.outgoing.begin(), endpoint.outgoing.begin() + amount);
        endpoint.outgoing.erase(endpoint.outgoing.begin(), endpoint.outgoing.begin() + amount);
        send(endpoint, 1, kSimBusData, std::move(payload));
    }
}

bool SimFloorUnitBus::isOpen(std::uint16_t address) {
    SimLocked lock(&m_lock);
    Endpoint* endpoint = find(address);
    return endpoint != nullptr && endpoint->phase == Phase::Open;
}

// Bytes written while no connection is open do not wait for one: they are queued, and the next
// open clears them. An unknown address is ignored.
void SimFloorUnitBus::write(std::uint16_t address, const void* data, std::size_t size) {
    SimLocked lock(&m_lock);
    if (Endpoint* endpoint = find(address)) {
        const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
        endpoint->outgoing.insert(endpoint->outgoing.end(), bytes, bytes + size);
        pump(*endpoint);
    }
}

std::vector<std::uint8_t> SimFloorUnitBus::read(std::uint16_t address, std::size_t maxBytes) {
    SimLocked lock(&m_lock);
    std::vector<std::uint8_t> bytes;
    Endpoint* endpoint = find(address);
    if (endpoint == nullptr) {
        return bytes;
    }
    std::size_t amount = std::min(maxBytes, endpoint->ring.size());
    bytes.assign(endpoint->ring.begin(), endpoint->ring.begin() + amount);
    endpoint->ring.erase(endpoint->ring.begin(), endpoint->ring.begin() + amount);
    // Counted before the update is sent, so the new credit includes these bytes: after a full ring
    // of 4096, reading 500 raises the limit to 4596.
    endpoint->consumed += static_cast<std::uint32_t>(amount);
    if (amount != 0 && endpoint->phase != Phase::Listening && !endpoint->noCredit) {
        send(*endpoint, 1, kSimBusWindowUpdate, {});
    }
    return bytes;
}

std::size_t SimFloorUnitBus::available(std::uint16_t address) {
    SimLocked lock(&m_lock);
    Endpoint* endpoint = find(address);
    return endpoint != nullptr ? endpoint->ring.size() : 0;
}

SimFloorUnitBus::Stats SimFloorUnitBus::stats(std::uint16_t address) {
    SimLocked lock(&m_lock);
    Endpoint* endpoint = find(address);
    return endpoint != nullptr ? endpoint->stats : Stats{};
}

int SimFloorUnitBus::protocolErrors() {
    SimLocked lock(&m_lock);
    return m_errors;
}

// The check runs before the clock is looked at, so it is tried at least once even with a time-out
// of 0, and once more after the last sleep. write() and read() do not signal the condition, so a
// change they make is noticed only at the next wake-up.
bool SimFloorUnitBus::waitUntil(const std::function<bool()>& check, DWORD timeoutMs) {
    std::uint64_t deadline = GetTickCount64() + timeoutMs;
    SimLocked lock(&m_lock);
    for (;;) {
        if (check()) {
            return true;
        }
        std::uint64_t now = GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        SleepConditionVariableCS(&m_changed, &m_lock, static_cast<DWORD>(deadline - now));
    }
}

void SimFloorUnitBus::setSilent(bool silent) {
    SimLocked lock(&m_lock);
    m_silent = silent;
    // The keep-alive thread skips silent endpoints and may be sleeping without a limit; it has to
    // wake to work out its next due time when silence ends.
    WakeAllConditionVariable(&m_changed);
}

void SimFloorUnitBus::setEndpointSilent(std::uint16_t address, bool silent) {
    SimLocked lock(&m_lock);
    if (Endpoint* endpoint = find(address)) {
        endpoint->silent = silent;
    }
    WakeAllConditionVariable(&m_changed);
}

// Sends nothing itself; the host learns of the change from the credit in the next record.
void SimFloorUnitBus::setNoCredit(std::uint16_t address, bool on) {
    SimLocked lock(&m_lock);
    if (Endpoint* endpoint = find(address)) {
        endpoint->noCredit = on;
    }
}

void SimFloorUnitBus::setSynWithoutHeartbeat(std::uint16_t address, bool on) {
    SimLocked lock(&m_lock);
    if (Endpoint* endpoint = find(address)) {
        endpoint->synWithoutHeartbeat = on;
    }
}

void SimFloorUnitBus::setFinOnSyn(std::uint16_t address, bool on) {
    SimLocked lock(&m_lock);
    if (Endpoint* endpoint = find(address)) {
        endpoint->finOnSyn = on;
    }
}

void SimFloorUnitBus::setCloseOnSyn(std::uint16_t address, bool on) {
    SimLocked lock(&m_lock);
    if (Endpoint* endpoint = find(address)) {
        endpoint->closeOnSyn = on;
    }
}

void SimFloorUnitBus::setStartSequence(std::uint16_t address, std::uint8_t sequence) {
    SimLocked lock(&m_lock);
    if (Endpoint* endpoint = find(address)) {
        endpoint->startSequence = sequence;
    }
}

// The FIN overtakes bytes still queued. They no longer leave, and unsent() counts them until the
// host's FIN clears the queue.
void SimFloorUnitBus::sendFin(std::uint16_t address) {
    SimLocked lock(&m_lock);
    Endpoint* endpoint = find(address);
    if (endpoint != nullptr && endpoint->phase == Phase::Open) {
        send(*endpoint, 1, kSimBusFin, {});
        endpoint->phase = Phase::FinSent;
    }
}

void SimFloorUnitBus::skipSequence(std::uint16_t address) {
    SimLocked lock(&m_lock);
    if (Endpoint* endpoint = find(address)) {
        endpoint->skipNext = true;
    }
}

// Fills the host's window exactly, 496 payload bytes for a window of 512, without regard to credit
// or to bytes already queued.
void SimFloorUnitBus::sendOversized(std::uint16_t address) {
    SimLocked lock(&m_lock);
    Endpoint* endpoint = find(address);
    if (endpoint != nullptr && endpoint->phase == Phase::Open) {
        std::size_t size = endpoint->hostWindow > 16 ? endpoint->hostWindow - 16u : 1u;
        send(*endpoint, 1, kSimBusData, std::vector<std::uint8_t>(size, 0xEE));
    }
}

// Needs a connection past Listening, where a second SYN is out of place for the host.
void SimFloorUnitBus::sendStraySyn(std::uint16_t address) {
    SimLocked lock(&m_lock);
    Endpoint* endpoint = find(address);
    if (endpoint != nullptr && endpoint->phase != Phase::Listening) {
        send(*endpoint, 2, kSimBusSyn, {});
    }
}

DWORD SimFloorUnitBus::keepAliveThread(LPVOID self) {
    static_cast<SimFloorUnitBus*>(self)->keepAliveLoop();
    return 0;
}

// Holds the lock except while it sleeps. Any record sent moves lastSend, so after 5000 the next
// keep-alive is due at 6000, and waking early only recomputes that.
void SimFloorUnitBus::keepAliveLoop() {
    SimLocked lock(&m_lock);
    while (!m_stop) {
        std::uint64_t now = GetTickCount64();
        std::uint64_t next = UINT64_MAX;
        for (auto& entry : m_endpoints) {
            Endpoint& endpoint = *entry.second;
            if (endpoint.phase == Phase::Listening || m_silent || endpoint.silent) {
                continue;
            }
            if (now >= endpoint.lastSend + kKeepAliveMs) {
                send(endpoint, 1, kSimBusKeepAlive, {});
                ++endpoint.stats.keepAlivesOut;
            }
            // Read after the send above, which normally has just moved lastSend forward.
            next = std::min(next, endpoint.lastSend + kKeepAliveMs);
        }
        // With no endpoint to serve it sleeps until signalled, which receiveTransfer() does after
        // an open. The minimum of 1 ms keeps a due time already past from becoming a busy loop.
        DWORD wait = next == UINT64_MAX ? INFINITE : static_cast<DWORD>(next > now ? next - now : 1);
        SleepConditionVariableCS(&m_changed, &m_lock, wait);
    }
}

// Counts only bytes still held back here, not those already handed to the transport.
std::size_t SimFloorUnitBus::unsent() {
    SimLocked lock(&m_lock);
    std::size_t total = 0;
    for (const auto& entry : m_endpoints) {
        total += entry.second->outgoing.size();
    }
    return total;
}

#pragma once
// The floor unit's side of the device bus: it splits what the host sends, routes records by
// destination to its endpoints and accepts connections passively (it never opens one). Each
// endpoint has a 4096-byte receive ring whose credit goes back to the host as soon as the
// unit's reader takes bytes, answers FIN with FIN and sends a keep-alive after 1000 ms of its
// own silence. Every record is checked (source, sequence, credit, flags for the state, sizes);
// each violation is logged and counted. Fault switches make the unit misbehave on purpose.
// Runs on the platform clock.

#include "platform/win32/WinConditionVariable.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimBusRecord.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class SimFloorUnitBus {
public:
    static constexpr std::uint16_t kEditorEndpoint = 1005;
    static constexpr std::uint16_t kLibrarianEndpoint = 1007;
    static constexpr std::uint16_t kNotifyEndpoint = 1008;
    static constexpr std::uint32_t kReceiveRing = 4096;
    static constexpr std::uint16_t kWindow = 512;
    static constexpr std::uint32_t kKeepAliveMs = 1000;

    // What the unit counted on one endpoint since it was added.
    struct Stats {
        std::uint32_t opens = 0;
        std::uint32_t dataRecords = 0;
        std::uint32_t largestPayload = 0;
        std::uint32_t keepAlivesIn = 0;
        std::uint32_t windowUpdatesIn = 0;
        std::uint32_t finsIn = 0;
        std::uint32_t keepAlivesOut = 0;
        std::uint8_t lastHostSequence = 0;
        std::uint8_t lastUnitSequence = 0;
        bool hostAskedHeartbeat = false;
        // The host address of the last connection.
        std::uint16_t host = 0;
    };

    // Sends one transfer to the host.
    using Transport = std::function<void(const std::uint8_t* data, std::size_t size)>;
    // Told, after a transfer from the host was handled and outside the unit's lock, of each
    // endpoint that a record of it opened or brought bytes to.
    using Listener = std::function<void(std::uint16_t address)>;

    SimFloorUnitBus();
    ~SimFloorUnitBus();
    SimFloorUnitBus(const SimFloorUnitBus&) = delete;
    SimFloorUnitBus& operator=(const SimFloorUnitBus&) = delete;

    void setTransport(Transport transport);
    void setListener(Listener listener);
    void addEndpoint(std::uint16_t address);

    // One transfer from the host, padded to 4 bytes.
    void receiveTransfer(const std::uint8_t* data, std::size_t size);

    bool isOpen(std::uint16_t address);
    // Queues bytes for the host; they leave within the host's credit and window.
    void write(std::uint16_t address, const void* data, std::size_t size);
    // Takes up to maxBytes received bytes; the freed credit goes to the host at once.
    std::vector<std::uint8_t> read(std::uint16_t address, std::size_t maxBytes);
    std::size_t available(std::uint16_t address);
    // Bytes written for the host that have not left yet, on every endpoint.
    std::size_t unsent();
    Stats stats(std::uint16_t address);
    int protocolErrors();

    // Waits on the platform clock until check() holds (it runs under the unit's lock) or the
    // time-out passes.
    bool waitUntil(const std::function<bool()>& check, DWORD timeoutMs);

    // Fault switches.
    void setSilent(bool silent);
    // One endpoint sends nothing, keep-alives included, until its next connection opens.
    void setEndpointSilent(std::uint16_t address, bool silent);
    void setNoCredit(std::uint16_t address, bool on);
    void setSynWithoutHeartbeat(std::uint16_t address, bool on);
    void setFinOnSyn(std::uint16_t address, bool on);
    // Accepts a connection and closes it in the same record (SYN with FIN).
    void setCloseOnSyn(std::uint16_t address, bool on);
    void setStartSequence(std::uint16_t address, std::uint8_t sequence);
    void sendFin(std::uint16_t address);
    void skipSequence(std::uint16_t address);
    void sendOversized(std::uint16_t address);
    void sendStraySyn(std::uint16_t address);

private:
    struct Endpoint;

    Endpoint* find(std::uint16_t address);
    void problem(const char* method, const std::string& text);
    void handleRecord(const SimBusRecord& record);
    void handleOpen(Endpoint& endpoint, const SimBusRecord& record);
    void store(Endpoint& endpoint, const SimBusRecord& record);
    void send(Endpoint& endpoint, std::uint8_t kind, std::uint8_t flags, std::vector<std::uint8_t> payload);
    void pump(Endpoint& endpoint);
    std::uint32_t advertised(const Endpoint& endpoint) const;
    static DWORD keepAliveThread(LPVOID self);
    void keepAliveLoop();

    CRITICAL_SECTION m_lock;
    CONDITION_VARIABLE m_changed;
    HANDLE m_thread = nullptr;
    bool m_stop = false;
    bool m_silent = false;
    int m_errors = 0;
    Transport m_transport;
    Listener m_listener;
    std::map<std::uint16_t, std::unique_ptr<Endpoint>> m_endpoints;
};

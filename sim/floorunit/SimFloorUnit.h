#pragma once
// The simulated floor unit as the USB host sees it: its bus side (SimFloorUnitBus) behind the
// bulk endpoints, the queue of IN transfers waiting for the host, the bulk MTU, and the port
// handshakes of its Editor (1005), Librarian (1007) and Notify (1008) endpoints with the
// device-information reply. The first 9 bytes of every connection are its handshake {u16 kind,
// u16 channel, u32 length 1, the channel byte}; a handshake the endpoint does not take is a
// protocol error. Fault switches make the replies go wrong on purpose. The services answer the
// requests that no test scripted.
//
// The update side: a handshake {0, 3} on 1007 puts that connection into update mode. The host
// then sends exactly 01 00 00 00 02 00 00 00 00 00 and the unit answers {1, 0, length 2} 00 00;
// what follows is the update protocol, served by SimUpdateCore from the unit's image table. When
// a session that started an image ends (its close, its own failure reply, the connection's end),
// the unit leaves the machine (its leave handler) and comes back: with the firmware word its new
// main image begins with when every started image was committed, else in its bootloader
// (device-information word 0x00000020, handshakes answered, no services, updates accepted).

#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnitBus.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/floorunit/SimFrameLayer.h"
#include "sim/floorunit/SimUnitServices.h"
#include "sim/updatecore/SimUpdateCore.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class SimFloorUnit {
public:
    static constexpr std::uint32_t kDefaultMtu = 512;
    static constexpr std::uint32_t kDefaultFirmware = 0x02800020;
    static constexpr std::uint32_t kHardwareRevision = 1;
    // An endpoint that takes any bytes without a handshake and drops them, for measuring.
    static constexpr std::uint16_t kSinkEndpoint = 1009;

    struct Identity {
        std::uint16_t productId = 0x4241;
        std::string serial;
        std::uint32_t firmware = kDefaultFirmware;
        std::uint32_t buildHash = 0x1a2b;
        std::uint32_t mtu = kDefaultMtu;
        // The state folder, smaller counts and the blobs' symbol table.
        SimUnitServices::Options unit;
        // The update image table; empty: image 0 the main firmware (word size 4, version the
        // firmware word) and image 1 (word size 2).
        std::vector<SimUpdateCore::Image> updateImages;
        bool bootloader = false;
    };

    static constexpr std::uint32_t kBootloaderFirmware = 0x00000020;
    // The image table of a unit of that firmware word when none is given.
    static std::vector<SimUpdateCore::Image> defaultUpdateImages(std::uint32_t firmware);

    // What the unit comes back as after an update session that started an image.
    struct Return {
        bool bootloader = false;
        std::uint32_t firmware = 0;
    };
    // Called with the unit's lock held, on the thread that brought the host's bytes: it may only
    // schedule the leaving.
    using LeaveHandler = std::function<void(const Return&)>;

    enum class ExchangeFault {
        None,
        NoReply,
        // A reply of length 3.
        WrongReply,
    };

    // What an endpoint makes of a handshake it takes.
    enum class ReplyFault {
        None,
        // Neither the reply nor anything else on that connection (the endpoint hangs).
        NoReply,
        // A header with length 0.
        EmptyReply,
        // 5 bytes of the header, then FIN.
        ShortHeader,
        // A device-information reply of 16 bytes instead of 24, and one of 23 and 25.
        WrongInfoLength,
        InfoLength23,
        InfoLength25,
        // The connection closed as it opens (SYN with FIN), before any handshake.
        FinBeforeHandshake,
        // A reply payload of 5000 bytes, more than the host's reply buffer holds.
        LongReply,
    };

    // One handshake as it came in.
    struct Handshake {
        std::uint16_t endpoint;
        std::uint16_t host;
        std::vector<std::uint8_t> bytes;
    };

    explicit SimFloorUnit(const Identity& identity);
    ~SimFloorUnit();
    SimFloorUnit(const SimFloorUnit&) = delete;
    SimFloorUnit& operator=(const SimFloorUnit&) = delete;

    SimFloorUnitBus& bus() { return m_bus; }
    // The unit's USB face, the model behind its simulated USB device.
    const std::shared_ptr<SimFloorUnitUsb>& usb() const { return m_usb; }
    // The service frames of the connections past their handshakes.
    SimFrameLayer& frames() { return m_frames; }
    // The Editor and Librarian services over the unit's state, and its front panel.
    SimUnitServices& services() { return *m_services; }
    const Identity& identity() const { return m_identity; }

    // One OUT transfer from the host (padded to 4 bytes by the transport).
    void receiveFromHost(const std::uint8_t* data, std::size_t size);
    // Takes the oldest IN transfer when it is at most maxSize bytes; false when there is none or
    // it does not fit (it then stays queued).
    bool takeInbound(std::size_t maxSize, std::vector<std::uint8_t>& out);
    std::size_t inboundCount();
    // Called each time an IN transfer is queued, with the queue's lock held (so it takes no lock
    // that is held around a call into the unit); an empty function removes it. When this
    // returns, no call of the old listener runs any more.
    void setInboundListener(std::function<void()> listener);

    // Every OUT transfer comes straight back as an IN transfer instead of reaching the bus side
    // (a loopback of the transport, for measuring it).
    void setTransferEcho(bool on);

    // The bulk MTU the driver reports; false when the query is switched to fail.
    bool mtuQuery(std::uint32_t& mtu);
    void setMtuQueryFails(bool fails);
    void countBlockAudio();
    int blockAudioCount();

    void setReplyFault(std::uint16_t endpoint, ReplyFault fault);

    void setLeaveHandler(LeaveHandler handler);
    void setExchangeFault(ExchangeFault fault);
    // Changes each new session's core configuration (its switches: decline, corrupt chunk,
    // failing commands, chunk sizes; cut after bytes, when the unit closes the connection once
    // it has sent that many).
    void setUpdateConfigEdit(std::function<void(SimUpdateCore::Config&)> edit);
    // The unit leaves the machine, unanswered, as chunk k of a session arrives (-1: never).
    void setCutAtChunk(std::int64_t chunk);
    // The core of the last update session, null before the first.
    std::shared_ptr<const SimUpdateCore> lastUpdate();
    int updateSessions();
    // Platform milliseconds from the update-mode handshake to the update-mode request.
    std::uint64_t exchangeDelayMs();
    bool isBootloader() const { return m_identity.bootloader; }
    std::uint64_t sinkBytes();
    // Everything the unit wrote has left and the host took every IN transfer waiting for it.
    bool delivered();
    std::vector<Handshake> handshakes();
    // What the host's transport did with the unit, in order ("pipe open", "application id",
    // "mtu", "data callback", "data callback removed", "pipe close"), with each handshake
    // ("handshake 1007") among them.
    void noteHostCall(const std::string& call);
    std::vector<std::string> hostCalls();
    // The bus side's protocol errors and the handshake errors together.
    int protocolErrors();

private:
    struct Connection {
        std::uint32_t opens = 0;
        std::vector<std::uint8_t> collected;
        bool done = false;
        bool framed = false;
        // A bootloader takes the handshakes of the services and ignores what follows.
        bool ignored = false;
        ReplyFault fault = ReplyFault::None;
        // Update mode: the request collected, then the core's session.
        bool update = false;
        bool exchanged = false;
        bool sessionEnded = false;
        std::int64_t sentBytes = 0;
        std::shared_ptr<SimUpdateCore> core;
    };

    void updateBytes(std::uint16_t address, Connection& connection, const std::vector<std::uint8_t>& bytes);
    void endSession(Connection& connection, bool cut);

    // One IN transfer: on the USB face when it is on a bus, else queued for the stand-in library.
    void sendToHost(const std::uint8_t* data, std::size_t size);
    void endpointChanged(std::uint16_t address);
    // The mode the handshake frame asks for (answered unless 1), 0 when refused.
    int takeHandshake(std::uint16_t address, const std::vector<std::uint8_t>& frame, ReplyFault fault);
    void answer(std::uint16_t address, const std::vector<std::uint8_t>& handshake, ReplyFault fault);
    void problem(const std::string& text);
    std::vector<std::uint8_t> deviceInformation(std::uint32_t length) const;

    const Identity m_identity;
    SimFloorUnitBus m_bus;
    std::shared_ptr<SimFloorUnitUsb> m_usb = std::make_shared<SimFloorUnitUsb>();
    SimFrameLayer m_frames;
    std::unique_ptr<SimUnitServices> m_services;
    // Guards the handshake state, the switches and the counts.
    CRITICAL_SECTION m_lock;
    // Guards the IN queue and its listener.
    CRITICAL_SECTION m_inboundLock;
    std::deque<std::vector<std::uint8_t>> m_inbound;
    std::function<void()> m_inboundListener;
    std::map<std::uint16_t, Connection> m_connections;
    std::vector<Handshake> m_handshakes;
    std::vector<std::string> m_hostCalls;
    bool m_mtuQueryFails = false;
    bool m_transferEcho = false;
    int m_blockAudio = 0;
    int m_errors = 0;
    LeaveHandler m_leaveHandler;
    bool m_left = false;
    ExchangeFault m_exchangeFault = ExchangeFault::None;
    std::function<void(SimUpdateCore::Config&)> m_updateEdit;
    std::int64_t m_cutAtChunk = -1;
    std::shared_ptr<SimUpdateCore> m_lastUpdate;
    int m_updateSessions = 0;
    std::uint64_t m_updateHandshakeTick = 0;
    std::uint64_t m_exchangeDelay = 0;
    std::uint64_t m_sinkBytes = 0;
};

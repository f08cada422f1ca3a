#pragma once
// An in-memory channel for the bus tests. deliver gathers a packet's record, pads it to 4 bytes
// as the transport does and hands it to a thread of the channel, which passes it on to the
// floor unit (when there is one) and then completes the packet. The unit's transfers come in
// as type-2 buffers. Completions can be held to keep packets in flight.

#include "devlib/bus/MsgRouter.h"
#include "platform/win32/WinConditionVariable.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnitBus.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class BusTestChannel {
public:
    BusTestChannel(BspRouter* router, std::uint32_t mtu, SimFloorUnitBus* unit);
    ~BusTestChannel();
    BusTestChannel(const BusTestChannel&) = delete;
    BusTestChannel& operator=(const BusTestChannel&) = delete;

    MsgChannel* channel() { return &m_channel; }

    // Hands bytes to the router as one buffer from the device.
    void inject(const std::vector<std::uint8_t>& bytes, std::uint32_t type = kMsgBufferRecords);
    void holdCompletions(bool hold);

    // Waits on the platform clock until check() holds under the channel's lock.
    bool waitUntil(const std::function<bool()>& check, DWORD timeoutMs);
    // Every record delivered so far, padded as it left.
    std::vector<std::vector<std::uint8_t>> delivered();
    std::size_t deliveredCount();
    int inFlight();
    int mostInFlight();
    // Results of the buffers the router gave back, in order.
    std::vector<std::int32_t> releases();
    // The bytes of the last released buffer as the router left them.
    std::vector<std::uint8_t> lastReleased();

private:
    struct Pending {
        MsgPacket* packet;
        std::vector<std::uint8_t> bytes;
    };

    static std::int32_t deliver(MsgChannel* channel, MsgPacket* packet);
    static void release(MsgChannel* channel, MsgBuffer* buffer, std::int32_t result);
    static DWORD threadMain(LPVOID self);
    void run();

    MsgChannel m_channel;
    SimFloorUnitBus* m_unit;
    CRITICAL_SECTION m_lock;
    CONDITION_VARIABLE m_changed;
    HANDLE m_thread = nullptr;
    bool m_stop = false;
    bool m_hold = false;
    std::deque<Pending> m_pending;
    std::vector<std::vector<std::uint8_t>> m_delivered;
    int m_inFlight = 0;
    int m_mostInFlight = 0;
    int m_buffersOut = 0;
    std::vector<std::int32_t> m_releases;
    std::vector<std::uint8_t> m_lastReleased;
};

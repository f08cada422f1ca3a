#pragma once
// The application context of the channel device: besides the base's requests and notices it owns
// the application's port on the device's router ("APP", 4096 bytes, the 256 addresses of its id),
// through which the application's device-bus packets leave and the device's packets addressed to
// it arrive. Each arrived packet goes to a pending callback request as a type-5 record
// {n + 12, 5, 0, packet}, one per request: on the router's thread when a request waits, on the
// request's own thread when the packet waits, else on the context's thread (the end of callbacks
// goes first). Its port may still have packets in flight when its handle closes: the device then
// keeps it until the port is idle.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/lib/KxKernelEvent.h"
#include "drivers/usb/lib/KxMessagePort.h"

class KxRouterEngine;

class KxChannelAppContext : public KxAppContext {
public:
    static constexpr ULONG kRecordHeaderBytes = 12;
    static constexpr ULONG kChannelPacketType = 5;
    static constexpr ULONG kIdleMs = 1000;
    static constexpr NTSTATUS kNoBuffer = static_cast<NTSTATUS>(0x80000009);

    KxChannelAppContext(ULONG id, ULONG portBuffers);
    // Ends the thread, then closes the port.
    ~KxChannelAppContext() override;

    // Opens the port on the engine; on success the thread starts.
    LONG OpenPort(void* owner, KxRouterEngine* engine);
    // Hands a filled port buffer to the port; kNoBuffer without one.
    LONG SendPacket(UCHAR* buffer);
    // Every buffer of the port is back.
    bool IsPortIdle();
    void SignalPort();
    // Hands waiting packets to pending requests on the caller's thread, sparing the thread's
    // wake-up on the path of every packet. While the end of callbacks is due, or another
    // delivery runs, the thread (or that delivery) does it.
    void DeliverNow();
    KxAppMessagePort& Port() { return m_port; }

    // The base's end of callbacks first (tried 10 times 100 ms while no request is pending);
    // else one received packet to the oldest pending request. kNoPendingRequest when a packet
    // waits for a request.
    NTSTATUS DeliverTerminate() override;

protected:
    void ThreadMain() override;

private:
    // One received packet into the oldest request; false when there is none of either.
    bool DeliverPacket(NTSTATUS* status);
    bool DeliverOne(NTSTATUS* status);
    static void PacketArrived(void* context);
    LONGLONG LastActive() const { return __atomic_load_n(&m_lastActive, __ATOMIC_SEQ_CST); }

    // One delivery at a time keeps the packets in order across the threads that deliver.
    volatile LONG m_delivering = 0;
    // When a packet last arrived or waited for a new request: the idle time-out counts from it
    // as if it had woken the thread.
    LONGLONG m_lastActive = 0;

    KxKernelEvent m_portEvent;
    KxAppMessagePort m_port;
};

#pragma once
// An endpoint of a router engine: a fixed set of 4140-byte message buffers, an address range
// registered with the router, the packets it sends into the router and the packets routed to it.
//
// A buffer holds at bytes 32-43 the header of the message that carried its packet (zero for
// packets of the device) and from byte 44 the packet: an 8-byte header, whose first u16 is the
// data length and whose u16 at offset 6 is the destination, and at most 4088 data bytes. The
// router's record of a travelling buffer is kept beside it, not in its first bytes: with 64-bit
// pointers it does not fit in 28 bytes. A buffer comes back to its port's free list once every
// packet it carried has been completed by its receiver.

#include "drivers/usb/lib/KxKernelEvent.h"
#include "drivers/usb/lib/KxLink.h"
#include "drivers/usb/lib/KxLockHandle.h"
#include "drivers/usb/lib/KxMessageContainer.h"
#include "drivers/usb/lib/KxMessageRouter.h"
#include "platform/kernel/NtTypes.h"

class KxRouterEngine;

// Wakes the owner of a port when a packet arrives or a buffer returns.
using KxPortWake = void (*)(void* owner);

class KxMessagePort {
public:
    static constexpr ULONG kBufferBytes = 4140;
    static constexpr ULONG kHeaderOffset = 32;
    static constexpr ULONG kHeaderBytes = 12;
    static constexpr ULONG kPacketOffset = 44;
    static constexpr ULONG kMaxPacket = 4096;
    static constexpr ULONG kNameChars = 64;
    static constexpr LONG kOpen = 0;
    static constexpr LONG kClosed = static_cast<LONG>(0x80000000);
    static constexpr LONG kRefused = static_cast<LONG>(0x80000000);
    static constexpr LONG kMissingArgument = static_cast<LONG>(0x80000002);
    static constexpr LONG kDoesNotSend = static_cast<LONG>(0x80000005);
    static constexpr int kErrorTooLarge = -36;
    static constexpr int kErrorDoesNotReceive = -45;

    explicit KxMessagePort(ULONG bufferCount);
    virtual ~KxMessagePort();
    KxMessagePort(const KxMessagePort&) = delete;
    KxMessagePort& operator=(const KxMessagePort&) = delete;

    // 0; kMissingArgument without owner or engine; a registration's failure (closed again). When
    // the buffers cannot be had the port is open without buffers and without a router entry.
    virtual LONG Open(void* owner, KxRouterEngine* engine, ULONG maximumMessage, USHORT id, USHORT mask,
                      LONG reserved, const char* name);
    virtual void Close();
    // A packet routed here; a negative answer refuses it.
    virtual int OnReceive(KxMessageBlock* packet);
    // A buffer this port sent came back from the router.
    virtual void OnSendComplete(UCHAR* buffer, int result);
    // Posts the buffer's packet into the router: 0; kRefused (the buffer back on the free list).
    virtual LONG Send(UCHAR* buffer);
    // Hands a received packet back to the router, which returns its sender's buffer once all of
    // it is completed. kMissingArgument without a packet.
    LONG CompleteReceived(KxMessageBlock* packet, int result);

    // A free buffer while at least two are free (the last is never handed out); else null.
    UCHAR* GetFreeBuffer();
    void ReturnBuffer(UCHAR* buffer);
    bool HasReceived();
    // The oldest received packet, or null.
    KxMessageBlock* TakeReceived();
    void SignalIfReceived();

    bool IsOpen() const;
    ULONG BufferCount() const { return m_bufferCount; }
    ULONG FreeCount();
    // Every buffer is back on the free list.
    bool IsIdle() { return FreeCount() == (m_buffers != nullptr ? m_bufferCount : 0); }
    LONG OutstandingSends() const;
    ULONG MaximumMessage() const { return m_maximumMessage; }
    const char* Name() const { return m_name; }
    void* Owner() const { return m_owner; }
    KxKernelEvent& ReceiveEvent() { return m_receiveEvent; }
    // The packet's record length: its length field + 8, rounded up to a multiple of 4.
    static ULONG RecordLength(const UCHAR* packet);

protected:
    // The body of Send for the kinds that send.
    LONG PostBuffer(UCHAR* buffer);
    // The body of OnReceive: the size check, then the packet queued. True when queued.
    int QueuePacket(KxMessageBlock* packet);
    // The body of OnSendComplete: the buffer back on the free list.
    void TakeBack(UCHAR* buffer);

private:
    struct ReceiveRecord {
        KxHandlerRecord handler;
        KxRouterOwner owner;
        KxMessagePort* port;
    };
    struct Slot {
        KxMessageContainer container;
        KxMessagePort* port;
        UCHAR bytes[kBufferBytes];
    };
    static int ReceiveTrampoline(KxHandlerRecord* record, KxMessageBlock* block);
    static void SendCompleteTrampoline(KxRouterOwner* owner, KxMessageContainer* container, int status);
    static Slot* SlotOf(UCHAR* buffer);

    KxRouterEngine* m_engine = nullptr;
    void* m_owner = nullptr;
    volatile LONG m_status = kClosed;
    ReceiveRecord m_record{};
    ULONG m_maximumMessage = 0;
    KxLink m_received{};
    KxLink m_free{};
    ULONG m_bufferCount;
    ULONG m_freeCount = 0;
    KxLockHandle* m_lock = nullptr;
    UCHAR* m_scratch = nullptr;
    Slot* m_buffers = nullptr;
    LONG m_id = 0;
    LONG m_mask = 0;
    LONG m_reserved = -1;
    volatile LONG m_outstanding = 0;
    char m_name[kNameChars + 1] = {};
    KxKernelEvent m_receiveEvent;
    bool m_registered = false;
};

// The port of one application's channel context: "APP", maximum 4096, the application's 256
// addresses. A packet's arrival signals the context's port event.
class KxAppMessagePort : public KxMessagePort {
public:
    static constexpr ULONG kMaximumMessage = 4096;
    static constexpr USHORT kMask = 255;

    KxAppMessagePort(ULONG bufferCount, KxKernelEvent* portEvent)
        : KxMessagePort(bufferCount), m_portEvent(portEvent) {}
    // An owner that takes each arrival itself (on the router's thread) in place of the event.
    KxAppMessagePort(ULONG bufferCount, KxPortWake arrived, void* context)
        : KxMessagePort(bufferCount), m_portEvent(nullptr), m_arrived(arrived), m_arrivedContext(context) {}
    ~KxAppMessagePort() override;
    int OnReceive(KxMessageBlock* packet) override;
    LONG Send(UCHAR* buffer) override { return PostBuffer(buffer); }
    void OnSendComplete(UCHAR* buffer, int result) override;

private:
    KxKernelEvent* m_portEvent;
    KxPortWake m_arrived = nullptr;
    void* m_arrivedContext = nullptr;
};

// The channel device's outbound ports ("Bulk": 128 buffers, maximum 512, addresses 0-0xFFF; and
// a second one of 16 buffers no family opens). A packet's arrival signals the port's own event; a
// returned buffer wakes the owner's worker.
class KxChannelMessagePort : public KxMessagePort {
public:
    static constexpr ULONG kBuffers = 128;
    static constexpr ULONG kMaximumMessage = 512;
    static constexpr USHORT kId = 0;
    static constexpr USHORT kMask = 0xFFF;

    KxChannelMessagePort(ULONG bufferCount, KxPortWake wake) : KxMessagePort(bufferCount), m_wake(wake) {}
    ~KxChannelMessagePort() override;
    int OnReceive(KxMessageBlock* packet) override;
    LONG Send(UCHAR* buffer) override { return PostBuffer(buffer); }
    void OnSendComplete(UCHAR* buffer, int result) override;
    // Called with the owner for each packet received, in place of the receive event.
    void SetArrived(KxPortWake arrived) { m_arrived = arrived; }

private:
    KxPortWake m_wake;
    KxPortWake m_arrived = nullptr;
};

class KxAuxMessagePort : public KxChannelMessagePort {
public:
    static constexpr ULONG kBuffers = 16;
    explicit KxAuxMessagePort(KxPortWake wake) : KxChannelMessagePort(kBuffers, wake) {}
};

#pragma once
// The layer of the device classes that carries the device bus over the bulk pipes: applications
// send packets with IM_KX_TSL (1154) and receive the device's packets as type-5 callbacks. Every
// packet passes through a router engine: the device side is one outbound port ("Bulk", 128
// buffers, 512 bytes, addresses 0-0xFFF), each application's channel context has a port for the
// 256 addresses of its id.
//
// Outbound, the worker thread writes each packet that reaches the outbound port as one bulk
// transfer, in order, as many on the wire as there are packets. Inbound, the bulk IN reader
// splits each transfer into its 4-aligned packets and keeps them in a 0x10000-byte ring; the
// engine thread sends them through the outbound port to the applications' ports as outbound
// buffers are free. The channel contexts of closed handles stay until their ports are idle.

#include "drivers/usb/KxAppContextList.h"
#include "drivers/usb/KxUsbMessageDevice.h"
#include "drivers/usb/lib/KxMessagePort.h"
#include "drivers/usb/lib/KxOneAtATime.h"
#include "drivers/usb/lib/KxRingBuffer.h"
#include "drivers/usb/lib/KxRouterEngine.h"

class KxChannelAppContext;

class KxUsbChannelDevice : public KxUsbMessageDevice {
public:
    static constexpr ULONG kInboundRingBytes = 0x10000;
    static constexpr ULONG kDefaultAppBuffers = 64;
    static constexpr ULONG kMaxMessageBytes = 4096;
    static constexpr ULONG kMessageHeaderBytes = 12;
    static constexpr ULONG kPacketHeaderBytes = 8;
    static constexpr ULONG kThreadQuietMs = 10000;
    static constexpr ULONG kWriteTimeoutMs = 1000;

    explicit KxUsbChannelDevice(WDFDEVICE device);
    // Stops the reader and the threads, waits for the writes on the wire, closes the ports, stops
    // the engine and destroys every retired context.
    ~KxUsbChannelDevice() override;

    // The message device's start, the inbound ring, the engine and the outbound port; any failure
    // STATUS_UNSUCCESSFUL.
    NTSTATUS Start() override;
    NTSTATUS OpenAppContext(FILE_CONTEXT* file) override;
    NTSTATUS CloseAppContext(FILE_CONTEXT* file) override;
    // A new callback request may be the one a waiting packet needs.
    NTSTATUS OnCallback(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request) override;
    NTSTATUS OnImKxTsl(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T outputLength,
                       SIZE_T inputLength, ULONG_PTR* replyLength) override;
    // The inbound pump.
    NTSTATUS EngineThreadMain() override;

    // The continuous reader of the bulk IN pipe (nothing without its endpoint and pipe).
    NTSTATUS StartContinuousReader();
    NTSTATUS StartWorkerThread();
    void SignalWorker();
    void OnContinuousReadComplete(const UCHAR* data, SIZE_T length);
    // Destroys the retired contexts whose ports are idle, or all of them.
    void ReapRetiredAppContexts(bool force);

    WDFUSBPIPE BulkInPipe() const { return m_pipes[kBulkInSlot]; }
    WDFUSBPIPE BulkOutPipe() const { return m_pipes[kBulkOutSlot]; }
    ULONG BulkInMaxPacket() const;
    ULONG BulkOutMaxPacket() const;
    ULONG InboundBytes() const { return m_inbound.Count(); }
    void ClearInbound() { m_inbound.Clear(false); }
    ULONG RetiredContexts() { return m_retired.Count(false); }
    KxChannelMessagePort& OutboundPort() { return m_outbound; }
    KxRouterEngine& Engine() { return m_engine; }
    ULONG AppBufferCount() const { return m_appBuffers; }

protected:
    static constexpr ULONG kBulkInSlot = 0;
    static constexpr ULONG kBulkOutSlot = 1;

    // Selects the whole configuration with the given setting per interface (0 past the table)
    // and hands every configured pipe to TakePipe.
    NTSTATUS SelectConfiguration(const UCHAR* settings, ULONG count);
    // Iso pipes to the stream's slots, bulk and interrupt pipes to the message layer's.
    virtual void TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                          const WDF_USB_PIPE_INFORMATION& information);
    // The worker's body.
    NTSTATUS WorkerThreadMain();
    // Sets a thread's exit and waits until it has ended.

    ULONG m_appBuffers = kDefaultAppBuffers;
    KEVENT m_inboundEvent{};

private:
    static void KxChannelWorkerThreadProc(PVOID device);
    static void KxEvtChannelReadComplete(WDFUSBPIPE pipe, WDFMEMORY buffer, SIZE_T length,
                                         WDFCONTEXT context);
    static void KxEvtChannelWriteComplete(WDFREQUEST request, WDFIOTARGET target,
                                          PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context);
    static void WakeWorker(void* owner);
    void DrainInboundRing();
    // Each on whichever thread has work for it, one thread at a time.
    void DrainInbound();
    void WritePackets();
    static void PacketToWrite(void* owner);
    // One packet of the outbound port written to the bulk OUT pipe; false when none is left.
    bool WriteNextPacket();
    void OnPipeWriteComplete(WDFREQUEST request, KxMessageBlock* packet, NTSTATUS status);

    KxChannelMessagePort m_outbound;
    KxOneAtATime m_writing;
    KxOneAtATime m_draining;
    KxAuxMessagePort m_aux;
    KxRouterEngine m_engine;
    KxAppContextList m_retired;
    KxRingBuffer m_inbound;
    bool m_started = false;
};

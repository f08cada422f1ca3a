#pragma once
// The message layer of the device classes: it answers the capability record and the application
// id, and routes each message a family enabled to its message operation. Every message
// operation refuses here; a family replaces those it enables with forwarders to its handlers.
// It also brings the USB side up after the base (endpoint scan, the family's pipes, the
// transfers), keeps the four thread slots of the layer and its descendants, stamps the
// dashboard and sends control transfers on endpoint 0, one at a time.

#include "drivers/usb/KxUsbAudioDevice.h"
#include "platform/kernel/KeSync.h"
#include "platform/kernel/PsThread.h"

class KxUsbMessageDevice : public KxUsbAudioDevice {
public:
    using MessageOperation = NTSTATUS (KxUsbMessageDevice::*)(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST,
                                                              SIZE_T, SIZE_T, ULONG_PTR*);
    using StreamOperation = NTSTATUS (KxUsbMessageDevice::*)(DEVICE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T,
                                                             ULONG_PTR*);

    explicit KxUsbMessageDevice(WDFDEVICE device);
    // Waits for the control transfer in progress and for every thread of the slots to end,
    // however long (each traced once a second), then frees.
    ~KxUsbMessageDevice() override;

    // The base start, the engine thread's stop event, the endpoint scan and the family's pipes,
    // the control-transfer idle event, the transfers. The status of ConfigurePipes.
    NTSTATUS Start() override;
    virtual NTSTATUS ResetEndpointScan();
    // Stores the endpoints of one interface setting by type and direction.
    virtual NTSTATUS FindEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting);
    virtual NTSTATUS ConfigurePipes() { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS EngineThreadMain() { return STATUS_UNSUCCESSFUL; }
    virtual NTSTATUS StreamThreadMain() { return STATUS_UNSUCCESSFUL; }

    const USB_ENDPOINT_DESCRIPTOR* InterruptInEndpoint() const { return m_interruptInEndpoint; }
    const USB_ENDPOINT_DESCRIPTOR* InterruptOutEndpoint() const { return m_interruptOutEndpoint; }
    const USB_ENDPOINT_DESCRIPTOR* BulkInEndpoint() const { return m_bulkInEndpoint; }
    const USB_ENDPOINT_DESCRIPTOR* BulkOutEndpoint() const { return m_bulkOutEndpoint; }
    const USB_ENDPOINT_DESCRIPTOR* IsochInEndpoint() const { return m_isochInEndpoint; }
    const USB_ENDPOINT_DESCRIPTOR* IsochOutEndpoint() const { return m_isochOutEndpoint; }

    // The thread slots, started by the families and the channel device, stopped by the teardown.
    enum ThreadSlot { kStreamThread, kEngineThread, kChannelThread, kWriterThread, kThreadSlots };
    static constexpr LONG kThreadRunning = 1;
    static constexpr LONG kThreadEnded = 2;
    // The slot's thread running `routine` with this device; the routine ends with EndThread.
    NTSTATUS StartThreadInSlot(ThreadSlot slot, PKSTART_ROUTINE routine);
    LONG ThreadState(ThreadSlot slot) const;
    LONG WritesInFlight() const {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_writesInFlight), 0, 0);
    }
    PKEVENT ThreadStopEvent(ThreadSlot slot) { return &m_threads[slot].stopEvent; }
    // System-thread entries that run EngineThreadMain and StreamThreadMain.
    static void KxEngineThreadProc(PVOID device);
    static void KxStreamThreadProc(PVOID device);
    // The writer slot's entry: ServeWrites() each time the writer work event is set (cleared
    // first, so work that comes during it sets it again) or kWriterQuietMs pass, until the
    // slot's stop event.
    static void KxWriterThreadProc(PVOID device);

    // The dashboard of the shared block: the current entry takes the time and the frames; the
    // index moves on mod 1024, its new entry zeroed. Nothing without a dashboard.
    void StampDashboardEntry(ULONG frames);
    void AdvanceDashboardEntry();

    static constexpr ULONG kControlTimeoutMs = 500;
    static constexpr ULONG kControlTimeoutsAllowed = 10;
    static constexpr ULONG kControlEmptySuccessesAllowed = 60000;
    // A data stage repeats 1 ms apart until a byte moves: after 10 time-outs, 60000 empty
    // successes or another failure it answers STATUS_IO_TIMEOUT. A second transfer while one is
    // in progress gets STATUS_UNSUCCESSFUL.
    NTSTATUS SendControlTransferSync(WDF_USB_CONTROL_SETUP_PACKET* setup, PVOID buffer) override;
    // The same exchange in one request of its own, with the 500 ms time-out.
    NTSTATUS SendControlTransferWithTimer(WDF_USB_CONTROL_SETUP_PACKET* setup, PVOID buffer);
    LONG ControlTransfersInProgress() const;

    NTSTATUS PrepareMessageInCallerContext(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,
                                           SIZE_T inputLength) override;
    NTSTATUS OnInternalMessage(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,
                               SIZE_T inputLength, ULONG_PTR* replyLength) override;
    NTSTATUS OnMessage(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T outputLength,
                       SIZE_T inputLength, ULONG_PTR* replyLength) override;
    NTSTATUS OnGetDevCaps(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                          ULONG_PTR* replyLength) override;
    NTSTATUS OnCallback(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request) override;
    NTSTATUS OnGetAppContext(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                             SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) override;

    // Null for a code without an entry.
    static MessageOperation MessageOperationFor(ULONG code);
    static StreamOperation StreamOperationFor(ULONG code);

#define KX_MESSAGE_OPERATION(name)                                                                           \
    virtual NTSTATUS name(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {          \
        return STATUS_INVALID_DEVICE_REQUEST;                                                                \
    }
    KX_MESSAGE_OPERATION(OnImGetSharcFwVersion)
    KX_MESSAGE_OPERATION(OnImUsbControlPacket)
    KX_MESSAGE_OPERATION(OnImGetDriverVersion)
    KX_MESSAGE_OPERATION(OnImAudioGetFormat)
    KX_MESSAGE_OPERATION(OnImAudioGetPpq)
    KX_MESSAGE_OPERATION(OnImAudioSetPpq)
    KX_MESSAGE_OPERATION(OnImAudioSetDefaultFormat)
    KX_MESSAGE_OPERATION(OnImAudioGetDefaultFormat)
    KX_MESSAGE_OPERATION(OnImAudioSetForceFormat)
    KX_MESSAGE_OPERATION(OnImAudioGetForceFormat)
    KX_MESSAGE_OPERATION(OnImAsioGetClient)
    KX_MESSAGE_OPERATION(OnImAsioGetFormat)
    KX_MESSAGE_OPERATION(OnImAsioSetFormat)
    KX_MESSAGE_OPERATION(OnImAsioGetBufferBounds)
    KX_MESSAGE_OPERATION(OnImAsioGetLatencies)
    KX_MESSAGE_OPERATION(OnImAsioSetPreferredBufferSize)
    KX_MESSAGE_OPERATION(OnImAsioGetSharedBuffer)
    KX_MESSAGE_OPERATION(OnImAsioSharedBufferReady)
    KX_MESSAGE_OPERATION(OnImAsioStart)
    KX_MESSAGE_OPERATION(OnImAsioStop)
    KX_MESSAGE_OPERATION(OnImDebugLoopback)
    KX_MESSAGE_OPERATION(OnImSimulateCallback)
    KX_MESSAGE_OPERATION(OnImGenericDebug)
    KX_MESSAGE_OPERATION(OnImGetDriverDashboard)
    KX_MESSAGE_OPERATION(OnImBlockAudio)
    KX_MESSAGE_OPERATION(OnImHwcfgSetOnBoardMonitorGain)
    KX_MESSAGE_OPERATION(OnImHwcfgGetOnBoardMonitorGain)
    KX_MESSAGE_OPERATION(OnImHwcfgGetBspMtu)
    KX_MESSAGE_OPERATION(OnImKxTspl)
    KX_MESSAGE_OPERATION(OnImKxPellane)
    KX_MESSAGE_OPERATION(OnImKxTsl)
    KX_MESSAGE_OPERATION(OnImKxBspRaw)
    KX_MESSAGE_OPERATION(OnImKxCompletelyUnknown)
#undef KX_MESSAGE_OPERATION

#define KX_STREAM_OPERATION(name)                                                                            \
    virtual NTSTATUS name(DEVICE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {                         \
        return STATUS_INVALID_DEVICE_REQUEST;                                                                \
    }
    KX_STREAM_OPERATION(OnAvsmSetFormat)
    KX_STREAM_OPERATION(OnAvsmGetSharedBuffer)
    KX_STREAM_OPERATION(OnAvsmSharedBufferReady)
    KX_STREAM_OPERATION(OnAvsmStart)
    KX_STREAM_OPERATION(OnAvsmStop)
    KX_STREAM_OPERATION(OnAvsmGetPid)
#undef KX_STREAM_OPERATION

    // ---- The handlers (KxUsbMessageDeviceHandlers.cpp) ----
    // A family's forwarders call these. Each sets the byte count to 0 first; a reply starts with
    // {size, the request's code, 0}.
#define KX_MESSAGE_HANDLER(name)                                                                             \
    NTSTATUS name(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T outputLength,      \
                  SIZE_T inputLength, ULONG_PTR* replyLength);
    KX_MESSAGE_HANDLER(HandleUsbControlPacket)
    KX_MESSAGE_HANDLER(HandleAudioGetFormat)
    KX_MESSAGE_HANDLER(HandleAudioGetPpq)
    KX_MESSAGE_HANDLER(HandleAudioSetPpq)
    KX_MESSAGE_HANDLER(HandleAsioGetFormat)
    KX_MESSAGE_HANDLER(HandleAsioSetFormat)
    KX_MESSAGE_HANDLER(HandleAsioGetBufferBounds)
    KX_MESSAGE_HANDLER(HandleAsioGetLatencies)
    KX_MESSAGE_HANDLER(HandleAsioSetPreferredBufferSize)
    KX_MESSAGE_HANDLER(HandleAsioGetSharedBuffer)
    KX_MESSAGE_HANDLER(HandleAsioSharedBufferReady)
    KX_MESSAGE_HANDLER(HandleAsioStart)
    KX_MESSAGE_HANDLER(HandleAsioStop)
    KX_MESSAGE_HANDLER(HandleDebugLoopback)
    KX_MESSAGE_HANDLER(HandleSimulateCallback)
    KX_MESSAGE_HANDLER(HandleGenericDebug)
    KX_MESSAGE_HANDLER(HandleGetDriverDashboard)
    KX_MESSAGE_HANDLER(HandleBlockAudio)
#undef KX_MESSAGE_HANDLER
#define KX_STREAM_HANDLER(name)                                                                              \
    NTSTATUS name(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,      \
                  ULONG_PTR* replyLength);
    KX_STREAM_HANDLER(HandleAvsmSetFormat)
    KX_STREAM_HANDLER(HandleAvsmGetSharedBuffer)
    KX_STREAM_HANDLER(HandleAvsmSharedBufferReady)
    KX_STREAM_HANDLER(HandleAvsmStart)
    KX_STREAM_HANDLER(HandleAvsmStop)
    KX_STREAM_HANDLER(HandleAvsmGetPid)
#undef KX_STREAM_HANDLER
    // The internal codes of the AVStream driver; STATUS_PENDING keeps the request on its queue.
    NTSTATUS OnCaptureThreshold(WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                ULONG_PTR* replyLength);
    NTSTATUS OnRenderStreamPointer(WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                   ULONG_PTR* replyLength);
    NTSTATUS OnGetChannelParameters(WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                    ULONG_PTR* replyLength, bool render);
    NTSTATUS OnSetChannelParameters(WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                    ULONG_PTR* replyLength, bool render);
    NTSTATUS OnMidiActivate(WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                            ULONG_PTR* replyLength);
    NTSTATUS OnMidiDeactivate(WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                              ULONG_PTR* replyLength);
    NTSTATUS OnMidiRenderStreamPointer(WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                       ULONG_PTR* replyLength);
    NTSTATUS OnMidiRetrieve(WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                            ULONG_PTR* replyLength);
    // The two latencies IM_ASIO_GET_LATENCIES answers: the tables' at the active
    // packets-per-quantum; a family may compute its own.
    virtual void AsioLatencyReply(ULONG* input, ULONG* output);
    // Every internal code to its handler: a family's dispatcher of the whole set.
    NTSTATUS DispatchInternalCode(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                  ULONG_PTR* replyLength);

    virtual void MidiActivate(bool capture);
    void MidiDeactivate(bool capture);
    bool IsMidiActive(bool capture) const;
    // Signalled when a MIDI render stream-pointer or a MIDI retrieve request arrives.
    KxKernelEvent& MidiRenderEvent() {
        return m_events[0];
    }
    KxKernelEvent& MidiRetrieveEvent() {
        return m_events[1];
    }
    // The AVStream channel parameters of a direction.
    UCHAR ChannelMute(bool render, ULONG channel) const {
        return m_channelMute[render ? 1 : 0][channel];
    }
    LONG ChannelVolume(bool render, ULONG channel) const {
        return m_channelVolume[render ? 1 : 0][channel];
    }
    // The stop handlers' pause after the lock: 10 x 50 ms.
    static constexpr ULONG kStopWaits = 10;
    static constexpr ULONG kStopWaitMs = 50;

protected:
    static constexpr ULONG kWriterQuietMs = 10000;

    // Ends the calling slot thread: its state goes to ended, the last store it makes.
    void EndThread(ThreadSlot slot);
    // Sets the slot's stop event and waits until its thread has ended.
    void EndSlotThread(ThreadSlot slot);
    // Waits until no write is on the wire; `owner` names the waiter in a trace line each second.
    void WaitForWritesOnTheWire(const char* owner);
    // The writer thread's work; a family with a writer thread has its own.
    virtual void ServeWrites() {}

    const USB_ENDPOINT_DESCRIPTOR* m_interruptInEndpoint = nullptr;
    const USB_ENDPOINT_DESCRIPTOR* m_interruptOutEndpoint = nullptr;
    const USB_ENDPOINT_DESCRIPTOR* m_bulkInEndpoint = nullptr;
    const USB_ENDPOINT_DESCRIPTOR* m_bulkOutEndpoint = nullptr;
    WDFUSBINTERFACE m_configuredInterfaces[2] = {};
    UCHAR m_configuredPipes = 0;
    KEVENT m_streamEvents[4] = {};
    WDFQUEUE m_extraQueues[2] = {};
    volatile LONG m_writesInFlight = 0;
    KEVENT m_writerStopEvent{};
    KEVENT m_writerWorkEvent{};
    volatile LONG m_midiRenderUsers = 0;
    volatile LONG m_midiCaptureUsers = 0;
    UCHAR m_channelMute[2][KxChannelBufferRecord::kMaxChannels] = {};
    LONG m_channelVolume[2][KxChannelBufferRecord::kMaxChannels] = {};

private:
    ULONG ChannelCount(bool render) const;

    struct Thread {
        HANDLE handle;
        KEVENT stopEvent;
        volatile LONG state; // 0, kThreadRunning, kThreadEnded
    };

    // The part of the configuration descriptor the endpoint scan walks.
    const UCHAR* m_scanBegin = nullptr;
    const UCHAR* m_scanEnd = nullptr;
    Thread m_threads[kThreadSlots] = {};
    KEVENT m_controlIdleEvent{};
    volatile LONG m_controlTransfers = 0;
};

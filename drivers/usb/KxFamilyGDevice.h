#pragma once
// The device class of the floor unit (product ids 0x4241 and 0x4242), an audio-class-2 device of
// five interfaces: 0 the device bus (bulk), 1 audio control, 2 streaming OUT, 3 streaming IN, 4
// MIDI (bulk). It streams 8 capture and 8 render channels of 24 bits in 4-byte slots at 48 kHz,
// 5 to 7 frames of 32 bytes per microframe, with implicit feedback: every IN packet's length is
// recorded and the OUT packets take their lengths from that record.
//
// The device bus (IM 1155 and 646, type-5 notices) and USB MIDI run over the bulk pipes through
// a pool of 32 message buffers and the stream thread (KxFamilyGBulk.cpp).
//
// Starting and stopping the stream are deferred to the family's stream thread, which selects the
// streaming or idle settings; the caller gets STATUS_PENDING and waits for the thread, which
// hands back its own status: a failed start is reported as that failure, a start or stop not
// served within 5 s as STATUS_IO_TIMEOUT.

#include "drivers/usb/KxStreamFamilyDevice.h"
#include "drivers/usb/lib/KxLink.h"
#include "drivers/usb/lib/KxLockHandle.h"
#include "drivers/usb/lib/KxMidiRingBuffer.h"
#include "drivers/usb/lib/KxOneAtATime.h"
#include "platform/kernel/KeSync.h"

class KxAudioClient;

class KxFamilyGDevice : public KxStreamFamilyDevice {
public:
    static constexpr UCHAR kBusInterface = 0;
    static constexpr UCHAR kOutInterface = 2;
    static constexpr UCHAR kInInterface = 3;
    static constexpr UCHAR kIdleSetting = 0;
    static constexpr UCHAR kStreamingSetting = 1;
    static constexpr ULONG kChannels = 8;
    static constexpr ULONG kSlotBytes = 4;
    static constexpr ULONG kFrameBytes = kChannels * kSlotBytes;
    // One channel's work buffer of packed 24-bit samples.
    static constexpr ULONG kWorkBufferBytes = 3552;
    static constexpr ULONG kDefaultPacketsPerQuantum = 2;
    // The OUT packet size when no IN length is recorded, over a 1 ms frame (divided by 8 per
    // microframe at high speed).
    static constexpr ULONG kEmptyRingFrameBytes = 4 * 384;
    static constexpr ULONG kStreamThreadQuietMs = 5000;

    explicit KxFamilyGDevice(WDFDEVICE device);
    // Ends the stream thread (however long it takes), then stops the stream, before the
    // family's members go.
    ~KxFamilyGDevice() override;

    NTSTATUS Start() override;
    NTSTATUS EnableMessages() override;
    // The endpoints of both streaming settings; no configuration descriptor: refused.
    NTSTATUS ConfigurePipes() override;
    // 0x80002000 succeeds; the AVStream and MIDI codes go to their handlers.
    NTSTATUS OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                             ULONG_PTR* replyLength) override;

    // ---- The device-bus channel and USB MIDI (KxFamilyGBulk.cpp) ----
    static constexpr ULONG kBspBuffers = 32;
    static constexpr ULONG kBspBufferBytes = 1072;
    static constexpr ULONG kBspPoolBytes = 0x8600;
    static constexpr ULONG kBspPayloadBytes = 1028;
    static constexpr ULONG kMidiRingBytes = 1024;
    static constexpr ULONG kMidiEventBytes = 4;
    static constexpr LONGLONG kBulkSendTimeoutMs = 500;
    // D0 exit waits for the writes in flight: 100 x 50 ms.
    static constexpr ULONG kWriteDrainWaits = 100;
    static constexpr LONGLONG kWriteDrainWaitMs = 50;

    // 646: {16, 646, 0, the smaller of the device-bus OUT and IN maximum packets}.
    NTSTATUS OnImHwcfgGetBspMtu(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) override;
    // 1155: flags bit 0 reads one inbound message, else the payload is queued for the device.
    NTSTATUS OnImKxBspRaw(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                          SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) override;
    // The base, the MIDI ring cleared, the queues emptied and both IN pipes started.
    NTSTATUS OnD0Entry(WDF_POWER_DEVICE_STATE previous) override;
    // Both readers stopped, the writes in flight waited for, then the base.
    NTSTATUS OnD0Exit(WDF_POWER_DEVICE_STATE target) override;
    // The first context to open and the last to close empty both queues.
    NTSTATUS OpenAppContext(FILE_CONTEXT* file) override;
    NTSTATUS CloseAppContext(FILE_CONTEXT* file) override;
    // A capture activation clears the MIDI IN ring first.
    void MidiActivate(bool capture) override;

    NTSTATUS QueueBspWrite(const UCHAR* message, SIZE_T inputLength);
    NTSTATUS ReadBspMessage(WDFREQUEST request, SIZE_T outputLength, ULONG_PTR* replyLength);
    // The head message on the device-bus OUT pipe: the send status, or kNothingSent when it
    // cannot go now (two writes in flight, no request); a message not sent stays at the head.
    static constexpr NTSTATUS kNothingSent = static_cast<NTSTATUS>(0x80000011);
    NTSTATUS SendNextBspMessage();
    void NotifyBspInbound();
    // The continuous readers' data.
    NTSTATUS OnBspInReadComplete(const UCHAR* data, SIZE_T length);
    NTSTATUS OnMidiInReadComplete(const UCHAR* data, SIZE_T length);
    void DeliverMidiIn();
    NTSTATUS SendMidiOut();

    ULONG FreeBspBuffers();
    ULONG OutboundBspMessages();
    ULONG InboundBspMessages();
    LONG BspWritesInFlight() const;
    LONG MidiWritesInFlight() const;

    // Every interface at setting 0, the bulk and iso pipes by type and interface.
    NTSTATUS SelectInterfacePairs();
    // Setting 1 on interface 3, then 2; their iso pipes become the stream's.
    NTSTATUS SelectStreamingSettings();
    // Setting 0 on interface 3, then 2.
    NTSTATUS SelectIdleSettings();
    // Sampling-frequency CUR and RANGE of the clock source 0x10, logged.
    NTSTATUS GetClockFrequency();
    NTSTATUS GetClockFrequencyRange();
    NTSTATUS ClockStatus() const { return m_clockStatus; }

    WDFUSBPIPE BusInPipe() const { return m_pipes[kBusInPipe]; }
    WDFUSBPIPE BusOutPipe() const { return m_pipes[kBusOutPipe]; }
    WDFUSBPIPE MidiInPipe() const { return m_pipes[kMidiInPipe]; }
    WDFUSBPIPE MidiOutPipe() const { return m_pipes[kMidiOutPipe]; }

protected:
    // The message layer's four pipes: the device bus's pair, then MIDI's.
    static constexpr ULONG kBusInPipe = 0;
    static constexpr ULONG kBusOutPipe = 1;
    static constexpr ULONG kMidiInPipe = 2;
    static constexpr ULONG kMidiOutPipe = 3;

    // Setting 1 on interface 3, then 2; a unit whose clock failed does not start.
    NTSTATUS SelectStreamingConfiguration() override { return SelectStreamingSettings(); }
    NTSTATUS SelectIdleConfiguration() override { return SelectIdleSettings(); }
    NTSTATUS CheckStreamStart() override;
    ULONG ExtraStreamEvents(PVOID* objects, ULONG room) override;
    void OnExtraStreamEvent(ULONG index) override;
    void OnStreamThreadQuiet() override;
    void OnStreamStopped() override;
    // The AVStream client's 2-channel render plays on outputs 1-2.
    void OnStartStreaming() override;
    void OnRunStartRequest() override;

private:
    // One buffer of the device-bus pool: its links, then the message as applications see it.
    struct KxBspMessage {
        KxLink link;
        ULONG size;
        ULONG code;
        ULONG flags;
        UCHAR payload[kBspPayloadBytes];
    };
    static_assert(sizeof(KxBspMessage) <= kBspBufferBytes, "a message fits its buffer");

    NTSTATUS CreateBspPool();
    void FreeBspPool();
    // Under the queue lock.
    KxBspMessage* TakeFreeBuffer();
    void ReturnBuffer(KxBspMessage* message);
    void FlushQueuesToFreeList();
    // The outbound loop, on the stream thread or, once a message is queued, on the queuing thread.
    void SendBspMessages();
    // Each on whichever thread has the work, one thread at a time, so messages keep their order.
    void SendQueuedBspMessages();
    void NotifyInbound();
    NTSTATUS StartReaders();
    void StopReaders();
    // Waits 50 ms at a time while any bulk write is in flight; false after `waits` waits.
    bool WaitForWrites(ULONG waits);
    // A write request on the pipe with its memory of `length` bytes (a child of the request).
    NTSTATUS CreateBulkWrite(WDFUSBPIPE pipe, ULONG length, WDFREQUEST* request, WDFMEMORY* memory,
                             UCHAR** bytes);
    // Sends it with the 0.5 s time-out, counted in `inFlight` until it completes; the request is
    // deleted when the framework does not take it.
    NTSTATUS SendBulkWrite(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory, volatile LONG* inFlight);
    static void OnBulkWriteComplete(WDFREQUEST request, WDFIOTARGET target,
                                    PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context);
    static void OnBusReaderData(WDFUSBPIPE pipe, WDFMEMORY buffer, SIZE_T length, WDFCONTEXT context);
    static void OnMidiReaderData(WDFUSBPIPE pipe, WDFMEMORY buffer, SIZE_T length, WDFCONTEXT context);
    ULONG PipeMaxPacket(ULONG slot) const;

    // The pipes configured on the interface at its current setting, stored by type.
    void TakePipes(WDFUSBINTERFACE usbInterface, bool isochOnly);
    NTSTATUS SelectSetting(UCHAR interfaceNumber, UCHAR setting, bool takePipes);
    NTSTATUS SendClockRequest(UCHAR request, USHORT length, const char* what);
    NTSTATUS m_clockStatus = STATUS_SUCCESS;
    // Stream-thread events of the device bus; MIDI's are the message device's.
    KEVENT m_outboundQueued{};
    KEVENT m_inboundReady{};
    KxOneAtATime m_sending;
    KxOneAtATime m_notifying;
    // The device-bus pool: its block, the free list and both queues under the queue lock.
    UCHAR* m_bspPool = nullptr;
    KxLockHandle* m_queueLock = nullptr;
    KxLink m_freeList{};
    KxLink m_outbound{};
    KxLink m_inbound{};
    ULONG m_freeCount = 0;
    ULONG m_totalCount = 0;
    ULONG m_outboundCount = 0;
    ULONG m_inboundCount = 0;
    KxMidiRingBuffer m_midiIn;
    volatile LONG m_midiWritesInFlight = 0;
    // Device-bus write completions still running.
    volatile LONG m_bspCompleting = 0;
};

KxUsbAudioDevice* KxMakeFamilyGDevice(WDFDEVICE device);

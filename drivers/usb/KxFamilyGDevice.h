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

#include "drivers/usb/KxUsbMessageDevice.h"
#include "drivers/usb/lib/KxLink.h"
#include "drivers/usb/lib/KxLockHandle.h"
#include "drivers/usb/lib/KxMidiRingBuffer.h"
#include "drivers/usb/lib/KxSharedRingBuffer.h"
#include "platform/kernel/KeSync.h"

class KxAudioClient;

class KxFamilyGDevice : public KxUsbMessageDevice {
public:
    static constexpr UCHAR kBusInterface = 0;
    static constexpr UCHAR kOutInterface = 2;
    static constexpr UCHAR kInInterface = 3;
    static constexpr UCHAR kIdleSetting = 0;
    static constexpr UCHAR kStreamingSetting = 1;
    static constexpr ULONG kChannels = 8;
    static constexpr ULONG kSlotBytes = 4;
    static constexpr ULONG kFrameBytes = kChannels * kSlotBytes;
    static constexpr ULONG kSampleBytes = 3;
    // One channel's work buffer of packed 24-bit samples.
    static constexpr ULONG kWorkBufferBytes = 3552;
    static constexpr ULONG kDefaultPacketsPerQuantum = 2;
    // The OUT packet size when no IN length is recorded, over a 1 ms frame (divided by 8 per
    // microframe at high speed).
    static constexpr ULONG kEmptyRingFrameBytes = 4 * 384;
    static constexpr NTSTATUS kBadTransfer = static_cast<NTSTATUS>(0x80000002);
    static constexpr ULONG kDebugTestTone = 0x1;
    // Deferred start and stop: 5 waits of 1 s.
    static constexpr ULONG kDoneWaits = 5;
    static constexpr LONGLONG kDoneWaitMs = 1000;
    static constexpr ULONG kStreamThreadQuietMs = 5000;

    explicit KxFamilyGDevice(WDFDEVICE device);
    // Ends the stream thread (however long it takes), then stops the stream, before the
    // family's members go.
    ~KxFamilyGDevice() override;

    NTSTATUS Start() override;
    // The base reader; an absent value (1) counts as success.
    NTSTATUS LoadRegistrySettings() override;
    NTSTATUS EnableMessages() override;
    // The endpoints of both streaming settings; no configuration descriptor: refused.
    NTSTATUS ConfigurePipes() override;
    // The iso pipes exist only in the streaming settings: the transfers are made at the first
    // stream start, on the stream thread, once those are selected. The clients are made here, so
    // that messages can start them before that.
    NTSTATUS AllocateTransfers() override;
    // The AVStream client's 2-channel render plays on outputs 1-2. Idle: STATUS_PENDING, the
    // stream thread starts. Otherwise the base start (one more user).
    NTSTATUS StartStreaming() override;
    // The base stop; when no user is left, STATUS_PENDING and the stream thread selects the
    // idle settings.
    NTSTATUS StopStreaming(bool alreadyLocked) override;
    NTSTATUS StreamThreadMain() override;
    // 0x80002000 succeeds; the AVStream and MIDI codes go to their handlers.
    NTSTATUS OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                             ULONG_PTR* replyLength) override;
    // 588 over ComputeAsioLatencies.
    void AsioLatencyReply(ULONG* input, ULONG* output) override;

    // The enabled messages go to the message device's handlers. A start or stop the handler
    // defers is waited for; a failed start stops the client again.
#define KX_FAMILY_G_FORWARDER(operation)                                                                     \
    NTSTATUS operation(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T outputLength, \
                       SIZE_T inputLength, ULONG_PTR* replyLength) override;
    KX_FAMILY_G_FORWARDER(OnImUsbControlPacket)
    KX_FAMILY_G_FORWARDER(OnImAudioGetFormat)
    KX_FAMILY_G_FORWARDER(OnImAudioGetPpq)
    KX_FAMILY_G_FORWARDER(OnImAudioSetPpq)
    KX_FAMILY_G_FORWARDER(OnImAsioGetFormat)
    KX_FAMILY_G_FORWARDER(OnImAsioSetFormat)
    KX_FAMILY_G_FORWARDER(OnImAsioGetBufferBounds)
    KX_FAMILY_G_FORWARDER(OnImAsioGetLatencies)
    KX_FAMILY_G_FORWARDER(OnImAsioSetPreferredBufferSize)
    KX_FAMILY_G_FORWARDER(OnImAsioGetSharedBuffer)
    KX_FAMILY_G_FORWARDER(OnImAsioSharedBufferReady)
    KX_FAMILY_G_FORWARDER(OnImAsioStart)
    KX_FAMILY_G_FORWARDER(OnImAsioStop)
    KX_FAMILY_G_FORWARDER(OnImDebugLoopback)
    KX_FAMILY_G_FORWARDER(OnImSimulateCallback)
    KX_FAMILY_G_FORWARDER(OnImGenericDebug)
    KX_FAMILY_G_FORWARDER(OnImGetDriverDashboard)
    KX_FAMILY_G_FORWARDER(OnImBlockAudio)
#undef KX_FAMILY_G_FORWARDER
#define KX_FAMILY_G_STREAM_FORWARDER(operation)                                                              \
    NTSTATUS operation(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength, \
                       ULONG_PTR* replyLength) override;
    KX_FAMILY_G_STREAM_FORWARDER(OnAvsmSetFormat)
    KX_FAMILY_G_STREAM_FORWARDER(OnAvsmGetSharedBuffer)
    KX_FAMILY_G_STREAM_FORWARDER(OnAvsmSharedBufferReady)
    KX_FAMILY_G_STREAM_FORWARDER(OnAvsmStart)
    KX_FAMILY_G_STREAM_FORWARDER(OnAvsmStop)
    KX_FAMILY_G_STREAM_FORWARDER(OnAvsmGetPid)
#undef KX_FAMILY_G_STREAM_FORWARDER
    // The next recorded IN length, or 192 (high speed) / 1536 bytes with none.
    ULONG GetOutPacketSize(ULONG packet) override;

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
    void ProcessTransfer(KxTransferSlot* slot, bool error) override;
    // Whole 32-byte frames of every IN packet; each slot's upper three bytes to its channel.
    NTSTATUS DemuxCapture(KxTransferSlot* slot, KxChannelBufferRecord* record) override;
    // Per frame and channel one 0 byte, then the channel's three sample bytes.
    NTSTATUS MuxPlayback(UCHAR* outBuffer, KxChannelBufferRecord* record) override;
    // Every IN packet's length into the ring (dropped when it is full); a length other than
    // 160, 192 or 224 is recorded all the same and answers kBadTransfer.
    virtual NTSTATUS RecordCapturePacketSizes(KxTransferSlot* slot);

    // Every interface at setting 0, the bulk and iso pipes by type and interface.
    NTSTATUS SelectInterfacePairs();
    // Setting 1 on interface 3, then 2; their iso pipes become the stream's.
    NTSTATUS SelectStreamingSettings();
    // Setting 0 on interface 3, then 2.
    NTSTATUS SelectIdleSettings();
    // The stream thread's side of a start: the settings, the transfers, the base start.
    virtual NTSTATUS RunStartRequest();
    NTSTATUS RunStopRequest();
    // The stream thread's status, or STATUS_IO_TIMEOUT after 5 waits of 1 s.
    NTSTATUS WaitStartDone();
    NTSTATUS WaitStopDone();
    // Sampling-frequency CUR and RANGE of the clock source 0x10, logged.
    NTSTATUS GetClockFrequency();
    NTSTATUS GetClockFrequencyRange();
    NTSTATUS ClockStatus() const {
        return m_clockStatus;
    }

    // The ASIO latencies in frames for the client's rate, its buffer frames at the packets per
    // quantum in use, its expected output latency, the transfer slots and that packets-per-quantum.
    struct Latencies {
        ULONG input;
        ULONG output;
    };
    Latencies ComputeAsioLatencies(float clientRate, float bufferFrames, float expectedOutputLatency,
                                   ULONG slots, ULONG packetsPerQuantum) const;

    // The IN lengths waiting in the ring.
    ULONG RecordedPacketSizes();
    WDFUSBPIPE BusInPipe() const {
        return m_pipes[kBusInPipe];
    }
    WDFUSBPIPE BusOutPipe() const {
        return m_pipes[kBusOutPipe];
    }
    WDFUSBPIPE MidiInPipe() const {
        return m_pipes[kMidiInPipe];
    }
    WDFUSBPIPE MidiOutPipe() const {
        return m_pipes[kMidiOutPipe];
    }

protected:
    // The message layer's four pipes: the device bus's pair, then MIDI's.
    static constexpr ULONG kBusInPipe = 0;
    static constexpr ULONG kBusOutPipe = 1;
    static constexpr ULONG kMidiInPipe = 2;
    static constexpr ULONG kMidiOutPipe = 3;

    // Sets the stream thread's exit and waits until it has ended, however long (traced each
    // second). A derived class whose members the thread reaches calls it first.
    void EndStreamThread();

    PKEVENT StartRequestEvent() {
        return &m_streamEvents[0];
    }
    PKEVENT StartDoneEvent() {
        return &m_streamEvents[1];
    }
    PKEVENT StopRequestEvent() {
        return &m_streamEvents[2];
    }
    PKEVENT StopDoneEvent() {
        return &m_streamEvents[3];
    }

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
    // The outbound loop of the stream thread.
    void SendBspMessages();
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
    NTSTATUS WaitDone(PKEVENT done, const volatile LONG* status, const char* what);
    // A start the handler deferred: its waited status; a failure stops the client again.
    NTSTATUS FinishClientStart(NTSTATUS status, KxAudioClient* client, ULONG pinKind);
    NTSTATUS FinishClientStop(NTSTATUS status);
    void SetRepositionDefeat();
    // One client's transfer: its capture pairs converted from the raw capture, its exchange, its
    // render pairs converted back at the device rate into `render`. False (nothing converted)
    // when the client's frames of this transfer would not fit its buffers.
    bool ProcessClient(KxAudioClient* client, ULONG kind, UCHAR (*capture)[kWorkBufferBytes],
                       UCHAR (*clientRender)[kWorkBufferBytes], UCHAR (*render)[kWorkBufferBytes],
                       ULONG frames);

    KxSharedRingBuffer m_inLengths;
    bool m_transfersMade = false;
    NTSTATUS m_clockStatus = STATUS_SUCCESS;
    // A deferred start between its request and its waiter: pending, done by the thread, or
    // abandoned by a waiter that timed out.
    static constexpr LONG kStartPending = 1;
    static constexpr LONG kStartDone = 2;
    static constexpr LONG kStartAbandoned = 3;
    volatile LONG m_startTicket = 0;
    volatile LONG m_startStatus = STATUS_SUCCESS;
    volatile LONG m_stopStatus = STATUS_SUCCESS;
    // Stream-thread events of the device bus; MIDI's are the message device's.
    KEVENT m_outboundQueued{};
    KEVENT m_inboundReady{};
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
    float m_secondTonePhase = 0.0f;
    UCHAR m_rawCapture[kChannels][kWorkBufferBytes] = {};
    UCHAR m_asioCapture[kChannels][kWorkBufferBytes] = {};
    UCHAR m_avstreamCapture[kChannels][kWorkBufferBytes] = {};
    UCHAR m_asioRender[kChannels][kWorkBufferBytes] = {};
    UCHAR m_avstreamRender[kChannels][kWorkBufferBytes] = {};
    UCHAR m_avstreamAtDeviceRate[kChannels][kWorkBufferBytes] = {};
    UCHAR m_deviceMix[kChannels][kWorkBufferBytes] = {};
};

KxUsbAudioDevice* KxMakeFamilyGDevice(WDFDEVICE device);

#pragma once
// The stream side the later device families share: per isochronous transfer the capture is
// split into channel buffers, converted for the ASIO and AVStream clients in channel pairs, their
// render converted back and mixed, and multiplexed into the OUT packets; implicit feedback records
// every IN packet's length for the OUT side.
//
// Starting and stopping are deferred to the family's stream thread, which selects the streaming
// or idle configuration: the caller gets STATUS_PENDING and waits for the thread (or, for a
// family that waits itself, the start and stop wait inside), and the thread hands back its own
// status: a failed start is reported as that failure, a start or stop not served within 5 s as
// STATUS_IO_TIMEOUT, and in either case the client stays stopped. A family that streams without a
// thread turns the deferral off and starts and stops through the base.

#include "drivers/usb/KxUsbMessageDevice.h"
#include "drivers/usb/lib/KxSharedRingBuffer.h"
#include "platform/kernel/KeSync.h"

class KxAudioClient;

class KxStreamFamilyDevice : public KxUsbMessageDevice {
public:
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kSampleBytes = 3;
    // The largest per-channel work buffer of packed 24-bit samples; a family uses a part.
    static constexpr ULONG kMaxWorkBufferBytes = 3552;
    static constexpr NTSTATUS kBadTransfer = static_cast<NTSTATUS>(0x80000002);
    static constexpr ULONG kDebugTestTone = 0x1;
    // Deferred start and stop: 5 waits of 1 s.
    static constexpr ULONG kDoneWaits = 5;
    static constexpr LONGLONG kDoneWaitMs = 1000;

    // What sets one family's stream apart.
    struct Geometry {
        ULONG channels;
        // Bytes of one channel's sample on the wire: 4 (a 0 byte, then the 24-bit sample) or 3.
        ULONG slotBytes;
        ULONG workBufferBytes;
        // ASIO render added into the mix with the render channel gains, as AVStream's is, instead
        // of written in directly.
        bool asioRenderWithGain;
        // The IN frame counts a packet may carry, bit n for n frames; 0 checks nothing.
        ULONG expectedInFrames;
        // The OUT packet when no IN length is recorded (before the high-speed division), and
        // whether it is divided by 8 at high speed.
        ULONG emptyRingBytes;
        bool emptyRingPerMicroframe;
        // The 80 Hz test tone on capture channels 0 and 1 when DebugFlags bit 0 is set.
        bool testTone;
        // A transfer with no IN frame still sends this many silent frames.
        ULONG emptyTransferFrames;
        ULONG packetsPerQuantum;
        // The stream thread's quiet time-out; 0: no stream thread, start and stop go to the base.
        ULONG streamThreadQuietMs;
        // The start and stop wait for the thread inside themselves instead of answering
        // STATUS_PENDING.
        bool waitsInside;
    };

    KxStreamFamilyDevice(WDFDEVICE device, const Geometry& geometry);
    // Ends the stream thread (however long it takes), then stops the stream, before the
    // family's members go.
    ~KxStreamFamilyDevice() override;

    // The base reader; an absent value (1) counts as success.
    NTSTATUS LoadRegistrySettings() override;
    // With a stream thread the iso pipes exist only in the streaming settings: the transfers are
    // made at the first stream start, on the stream thread, once those are selected. The clients
    // are made here, so that messages can start them before that.
    NTSTATUS AllocateTransfers() override;
    // Idle: the stream thread starts (STATUS_PENDING, or its status when the family waits
    // itself). Otherwise the base start (one more user).
    NTSTATUS StartStreaming() override;
    // The base stop; when no user is left the stream thread selects the idle configuration
    // (STATUS_PENDING, or its status when the family waits itself; every hold of the stream
    // lock is let go for that wait).
    NTSTATUS StopStreaming(bool alreadyLocked) override;
    NTSTATUS StreamThreadMain() override;
    // 0x80002000 succeeds; the AVStream codes go to their handlers, the MIDI codes are refused.
    NTSTATUS OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                             ULONG_PTR* replyLength) override;
    // 588 over ComputeAsioLatencies.
    void AsioLatencyReply(ULONG* input, ULONG* output) override;

    // The enabled messages go to the message device's handlers. A start or stop the handler
    // defers is waited for; a failed start stops the client again.
#define KX_STREAM_FAMILY_FORWARDER(operation)                                                                \
    NTSTATUS operation(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T outputLength, \
                       SIZE_T inputLength, ULONG_PTR* replyLength) override;
    KX_STREAM_FAMILY_FORWARDER(OnImUsbControlPacket)
    KX_STREAM_FAMILY_FORWARDER(OnImAudioGetFormat)
    KX_STREAM_FAMILY_FORWARDER(OnImAudioGetPpq)
    KX_STREAM_FAMILY_FORWARDER(OnImAudioSetPpq)
    KX_STREAM_FAMILY_FORWARDER(OnImAsioGetFormat)
    KX_STREAM_FAMILY_FORWARDER(OnImAsioSetFormat)
    KX_STREAM_FAMILY_FORWARDER(OnImAsioGetBufferBounds)
    KX_STREAM_FAMILY_FORWARDER(OnImAsioGetLatencies)
    KX_STREAM_FAMILY_FORWARDER(OnImAsioSetPreferredBufferSize)
    KX_STREAM_FAMILY_FORWARDER(OnImAsioGetSharedBuffer)
    KX_STREAM_FAMILY_FORWARDER(OnImAsioSharedBufferReady)
    KX_STREAM_FAMILY_FORWARDER(OnImAsioStart)
    KX_STREAM_FAMILY_FORWARDER(OnImAsioStop)
    KX_STREAM_FAMILY_FORWARDER(OnImDebugLoopback)
    KX_STREAM_FAMILY_FORWARDER(OnImSimulateCallback)
    KX_STREAM_FAMILY_FORWARDER(OnImGenericDebug)
    KX_STREAM_FAMILY_FORWARDER(OnImGetDriverDashboard)
    KX_STREAM_FAMILY_FORWARDER(OnImBlockAudio)
#undef KX_STREAM_FAMILY_FORWARDER
#define KX_STREAM_FAMILY_STREAM_FORWARDER(operation)                                                         \
    NTSTATUS operation(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength, \
                       ULONG_PTR* replyLength) override;
    KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmSetFormat)
    KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmGetSharedBuffer)
    KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmSharedBufferReady)
    KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmStart)
    KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmStop)
    KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmGetPid)
#undef KX_STREAM_FAMILY_STREAM_FORWARDER

    // The next recorded IN length (never past the OUT packet's room), else the family's size.
    ULONG GetOutPacketSize(ULONG packet) override;
    void ProcessTransfer(KxTransferSlot* slot, bool error) override;
    // Whole frames of every IN packet, each channel's sample to its buffer (4-byte slots: the
    // upper three bytes), bounded by the work buffer.
    NTSTATUS DemuxCapture(KxTransferSlot* slot, KxChannelBufferRecord* record) override;
    // Per frame and channel the sample (4-byte slots: a 0 byte first); an empty record gives the
    // family's silent frames.
    NTSTATUS MuxPlayback(UCHAR* outBuffer, KxChannelBufferRecord* record) override;
    // Every IN packet's length into the ring (dropped when it is full); a length of a frame count
    // the family does not expect is recorded all the same and answers kBadTransfer.
    virtual NTSTATUS RecordCapturePacketSizes(KxTransferSlot* slot);
    // The IN lengths waiting in the ring.
    ULONG RecordedPacketSizes();

    // The stream thread's side of a start: the configuration, the transfers, the base start.
    virtual NTSTATUS RunStartRequest();
    virtual NTSTATUS RunStopRequest();
    // The stream thread's status, or STATUS_IO_TIMEOUT after 5 waits of 1 s.
    NTSTATUS WaitStartDone();
    NTSTATUS WaitStopDone();

    // The ASIO latencies in frames for the client's rate, its buffer frames at the packets per
    // quantum in use, its expected output latency, the transfer slots and that packets-per-quantum.
    struct Latencies {
        ULONG input;
        ULONG output;
    };
    Latencies ComputeAsioLatencies(float clientRate, float bufferFrames, float expectedOutputLatency,
                                   ULONG slots, ULONG packetsPerQuantum) const;

    const Geometry& StreamGeometry() const {
        return m_geometry;
    }
    ULONG FrameBytes() const {
        return m_geometry.channels * m_geometry.slotBytes;
    }

protected:
    // The selections of the stream thread's start and stop.
    virtual NTSTATUS SelectStreamingConfiguration() = 0;
    virtual NTSTATUS SelectIdleConfiguration() = 0;
    // Checked on the stream thread before the streaming selection; a failure is the start's.
    virtual NTSTATUS CheckStreamStart() {
        return STATUS_SUCCESS;
    }
    // Further objects the stream thread waits on after its three, and what each does.
    virtual ULONG ExtraStreamEvents(PVOID* objects, ULONG room) {
        (void)objects;
        (void)room;
        return 0;
    }
    virtual void OnExtraStreamEvent(ULONG index) {
        (void)index;
    }
    virtual void OnStreamThreadQuiet() {}
    virtual void OnStreamStopped() {}
    virtual void OnStartStreaming() {}
    virtual void OnRunStartRequest() {}

    // Sets the stream thread's exit and waits until it has ended, however long (traced each
    // second). A derived class whose members the thread reaches calls it first.
    void EndStreamThread();
    // Selects the whole configuration with one setting per reported interface (the table's, 0
    // past it) and hands every configured pipe to TakePipe.
    NTSTATUS SelectConfiguration(const UCHAR* settings, ULONG count);
    // A configured pipe of the interface: iso pipes become the stream's; the family keeps others.
    virtual void TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                          const WDF_USB_PIPE_INFORMATION& information);
    // Clears the iso pipes after the idle configuration.
    void DropIsochPipes();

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
    // A work buffer of one channel.
    using WorkBuffers = UCHAR (*)[kMaxWorkBufferBytes];

    KxSharedRingBuffer m_inLengths;

private:
    NTSTATUS WaitDone(PKEVENT done, const volatile LONG* status, const char* what);
    // A start the handler deferred: its waited status; a failure stops the client again.
    NTSTATUS FinishClientStart(NTSTATUS status, KxAudioClient* client, ULONG pinKind);
    NTSTATUS FinishClientStop(NTSTATUS status);
    // Waits for the start or stop with every hold the caller has of `lock` (the stream lock as it
    // was before the request: the thread makes it on the first start) let go.
    NTSTATUS WaitUnlocked(KxKernelMutex* lock, bool start);
    // One client's transfer: its capture pairs converted from the raw capture, its exchange, its
    // render pairs converted back at the device rate into `render`. False (nothing converted)
    // when the client's frames of this transfer would not fit its buffers.
    bool ProcessClient(KxAudioClient* client, ULONG kind, WorkBuffers capture, WorkBuffers clientRender,
                       WorkBuffers render, ULONG frames);
    bool ExpectedInLength(ULONG length) const;

    Geometry m_geometry;
    bool m_transfersMade = false;
    // A deferred start between its request and its waiter: pending, done by the thread, or
    // abandoned by a waiter that timed out.
    static constexpr LONG kStartPending = 1;
    static constexpr LONG kStartDone = 2;
    static constexpr LONG kStartAbandoned = 3;
    volatile LONG m_startTicket = 0;
    volatile LONG m_startStatus = STATUS_SUCCESS;
    volatile LONG m_stopStatus = STATUS_SUCCESS;
    float m_secondTonePhase = 0.0f;
    UCHAR m_rawCapture[kMaxChannels][kMaxWorkBufferBytes] = {};
    UCHAR m_asioCapture[kMaxChannels][kMaxWorkBufferBytes] = {};
    UCHAR m_avstreamCapture[kMaxChannels][kMaxWorkBufferBytes] = {};
    UCHAR m_asioRender[kMaxChannels][kMaxWorkBufferBytes] = {};
    UCHAR m_avstreamRender[kMaxChannels][kMaxWorkBufferBytes] = {};
    UCHAR m_atDeviceRate[kMaxChannels][kMaxWorkBufferBytes] = {};
    UCHAR m_deviceMix[kMaxChannels][kMaxWorkBufferBytes] = {};
};

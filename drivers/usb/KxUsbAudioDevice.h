#pragma once
// The root of the driver's device classes: every framework callback of the shell ends in one of
// these operations. It keeps the capability record and the device state, routes the user and
// internal control codes to their operations and answers the USB-library codes. One object per
// started device, from the driver's allocation operator.

#include "drivers/usb/KxAppContextList.h"
#include "drivers/usb/KxChannelBufferRecord.h"
#include "drivers/usb/KxTransferSlot.h"
#include "drivers/usb/lib/KxAudioFormat.h"
#include "drivers/usb/lib/KxKernelEvent.h"
#include "drivers/usb/lib/KxKernelMutex.h"
#include "drivers/usb/lib/KxPoolObject.h"
#include "drivers/usb/lib/KxSrcInput.h"
#include "drivers/usb/lib/KxSrcOutput.h"
#include "platform/kernel/Usb.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/kernel/WdfIoQueue.h"
#include "platform/kernel/WdfUsb.h"
#include "vaderadado/common/VaderadadoDevCaps.h"

#include <atomic>

struct DEVICE_CONTEXT;
struct FILE_CONTEXT;
class KxAsioClient;
class KxAvstreamClient;

class KxUsbAudioDevice : public KxPoolObject {
public:
    // The device state: user control codes are served only while started.
    static constexpr ULONG kStateStarted = 1;
    static constexpr ULONG kStateStopped = 5;

    // Application ids run 32..255.
    static constexpr ULONG kFirstAppContextId = 32;
    static constexpr ULONG kAppContextIdLimit = 256;

    explicit KxUsbAudioDevice(WDFDEVICE device);
    // Ends the application contexts still listed (their handles outlive a restart of the device).
    virtual ~KxUsbAudioDevice();
    KxUsbAudioDevice(const KxUsbAudioDevice&) = delete;
    KxUsbAudioDevice& operator=(const KxUsbAudioDevice&) = delete;

    // The message set and the registry, the USB target with its descriptors and traits, the
    // power policy of a remote-wake device, the two events.
    virtual NTSTATUS Start();
    virtual NTSTATUS OnD0Entry(WDF_POWER_DEVICE_STATE previous);
    virtual NTSTATUS OnD0Exit(WDF_POWER_DEVICE_STATE target);
    // Every application gets the end of callbacks and the clients stop; the state stays.
    virtual void OnSurpriseRemoval();
    // User mode, through the default queue.
    virtual void OnIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength,
                                   SIZE_T inputLength, ULONG controlCode);
    // The stream driver; not bound to the device state.
    virtual void OnIoInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength,
                                           SIZE_T inputLength, ULONG controlCode);
    virtual void OnIoInCallerContext(WDFREQUEST request);
    // From the create of an application handle: a context with the next free id, started and
    // listed. With all 224 ids in use the handle gets none (traced).
    virtual NTSTATUS OpenAppContext(FILE_CONTEXT* file);
    virtual NTSTATUS CloseAppContext(FILE_CONTEXT* file);
    virtual void RequestReset() { NotifyClients(2); }
    // Posts the code to every application; 2 also counts a reset request.
    virtual void NotifyClients(ULONG code);
    // The current id, the counter moved on past it; ids in use are skipped. 0 when all are in use.
    ULONG NextAppContextId();
    KxAppContextList& AppContexts() { return m_appContexts; }
    ULONG ResetRequests() const { return m_resetRequests; }

    // Sets the family's codes in the capability record, once while starting.
    virtual NTSTATUS EnableMessages() { return STATUS_SUCCESS; }
    void EnableMessage(ULONG code) { m_caps.enable(code); }
    // Success when enabled, else 0x80000000; codes outside 0..1215 have no bit.
    NTSTATUS IsMessageEnabled(ULONG code) const;
    ULONG DeviceState() const { return m_deviceState; }

    // The handler slots. The request is completed by the routing unless STATUS_PENDING is
    // returned; the reply length is set to 0 before each call.
    virtual NTSTATUS PrepareMessageInCallerContext(DEVICE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnInternalMessage(DEVICE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnMessage(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnGetDevCaps(WDFQUEUE, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnCallback(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnGetAppContext(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnInternalIoctl(ULONG, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnUsbLibIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                   ULONG_PTR* replyLength);
    virtual NTSTATUS OnGetDeviceDescriptor(WDFREQUEST request, SIZE_T outputLength, ULONG_PTR* replyLength);
    // The two status bytes that fit the output, and their count.
    virtual NTSTATUS OnGetDeviceStatus(WDFREQUEST request, SIZE_T outputLength, ULONG_PTR* replyLength);
    // The message device performs control transfers; on success wLength becomes the bytes moved.
    virtual NTSTATUS SendControlTransferSync(WDF_USB_CONTROL_SETUP_PACKET*, PVOID) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A standard GET_DESCRIPTOR in US English; `length` in, bytes moved out.
    NTSTATUS GetDescriptor(UCHAR type, UCHAR index, PVOID data, USHORT* length);

    // Registry parameters and statistics, in the driver's Parameters key.
    static constexpr NTSTATUS kValueAbsent = 1;
    static constexpr ULONG kMaxPacketsPerQuantum = 6;
    // The statistics, in order; the result is the status of the last write.
    virtual NTSTATUS SaveRegistrySettings();
    // The parameters; "PacketsPerQuantum" and "TolerateShortTakeoff" are written back when
    // absent. The last status, an absent value counted as success.
    virtual NTSTATUS LoadRegistrySettings();
    ULONG GetPacketsPerQuantum() const { return m_activePacketsPerQuantum; }
    ULONG GetConfiguredPacketsPerQuantum() const { return m_configuredPacketsPerQuantum; }
    // 1..6 as IM_AUDIO_SET_PPQ takes it: above 6 is 6, 0 or negative is 1.
    static ULONG ClampPacketsPerQuantum(ULONG value);
    ULONG DebugFlags() const { return m_debugFlags; }
    ULONG SawStep() const { return m_sawStep; }
    ULONG HoldOffPeriod() const { return m_holdOffPeriod; }
    ULONG HoldOffMs() const { return m_holdOffMs; }
    ULONG TolerateShortTakeoff() const { return m_tolerateShortTakeoff; }
    // IM_ASIO_START's setting from the ASIO buffer size; the next start of the engine takes it.
    void SetConfiguredPacketsPerQuantum(ULONG value) {
        m_configuredPacketsPerQuantum = ClampPacketsPerQuantum(value);
    }
    // The active value while the engine streams, else the configured one.
    ULONG ReportedPacketsPerQuantum() const {
        return StreamState() > kStreamIdle ? m_activePacketsPerQuantum : m_configuredPacketsPerQuantum;
    }
    // One value of the driver's Parameters key, for the device and its clients. kValueAbsent
    // leaves `value` as it was.
    NTSTATUS ReadRegistryValue(const char16_t* name, ULONG* value);
    NTSTATUS WriteRegistryValue(const char16_t* name, ULONG value);

    // The audio clients, made with the transfers; null before.
    KxAsioClient* AsioClient() const { return m_asioClient; }
    KxAvstreamClient* AvstreamClient() const { return m_avstreamClient; }
    ULONG InputChannels() const { return m_inputChannels; }
    ULONG OutputChannels() const { return m_outputChannels; }
    // The performance-counter time of the last completed transfer.
    LONGLONG LastTransferTime() const { return m_lastCompletion; }
    KxKernelMutex* ClientLock() const { return m_clientLock; }

    // The requests the AVStream driver leaves pending on the manual queues.
    static constexpr ULONG kCaptureThresholdQueue = 0;
    static constexpr ULONG kRenderPositionQueue = 1;
    static constexpr ULONG kMidiRenderQueue = 2;
    static constexpr ULONG kMidiRetrieveQueue = 3;
    // The next capture-threshold request completes with success; the retrieval's status.
    NTSTATUS CompleteCaptureThresholdRequest();
    // Played bytes complete whole render stream-pointer requests in order; a partial amount
    // lowers the head request's count, which goes back to the head of the queue.
    void AdvanceRenderPosition(ULONG bytes);
    // Every request of the queue completes with STATUS_UNSUCCESSFUL.
    NTSTATUS FlushCaptureThresholdRequests() { return FlushQueue(kCaptureThresholdQueue); }
    NTSTATUS FlushRenderPositionRequests() { return FlushQueue(kRenderPositionQueue); }
    NTSTATUS FlushMidiRenderRequests() { return FlushQueue(kMidiRenderQueue); }
    NTSTATUS FlushMidiRetrieveRequests() { return FlushQueue(kMidiRetrieveQueue); }
    NTSTATUS FlushQueue(ULONG index);

    // Client kinds of the converters.
    static constexpr ULONG kClientAsio = 0;
    static constexpr ULONG kClientAvstream = 1;
    static constexpr ULONG kClientSilent = 2;
    static constexpr ULONG kClientKinds = 3;
    static constexpr ULONG kPairsPerClient = 10;
    // Formats the ten converter pairs of the kind between the device's format and the client's.
    virtual NTSTATUS SetClientFormat(ULONG kind, const KxAudioFormat& format);
    const KxAudioFormat& DeviceFormat() const { return m_deviceFormat; }
    KxSrcInput& SrcInput(ULONG kind, ULONG pair) { return m_srcInputs[kind * kPairsPerClient + pair]; }
    KxSrcOutput& SrcOutput(ULONG kind, ULONG pair) { return m_srcOutputs[kind * kPairsPerClient + pair]; }
    float FramesForDuration(float value, float factor) const {
        return value / m_deviceFormat.sampleRate * factor;
    }

    // Latencies in frames by [packets-per-quantum - 1][buffer-size column].
    static constexpr ULONG kLatencyRows = 6;
    static constexpr ULONG kLatencyColumns = 7;
    static constexpr ULONG kDefaultInputLatency = 661;
    static constexpr ULONG kDefaultOutputLatency = 1322;
    ULONG InputLatency(ULONG row, ULONG column) const { return m_inputLatency[row][column]; }
    ULONG OutputLatency(ULONG row, ULONG column) const { return m_outputLatency[row][column]; }

    // Four manual queues the message layer pends requests on.
    static constexpr ULONG kQueueCount = 4;
    virtual NTSTATUS CreateQueues();
    WDFQUEUE Queue(ULONG index) const { return m_queues[index]; }

    // Pipes: four for the message layer, then the isochronous IN and OUT pipes.
    static constexpr ULONG kPipeCount = 6;
    static constexpr ULONG kIsochInPipe = 4;
    static constexpr ULONG kIsochOutPipe = 5;
    static constexpr NTSTATUS kResetNoPipe = static_cast<NTSTATUS>(0x80000002);
    static constexpr NTSTATUS kResetTimedOut = static_cast<NTSTATUS>(0x8000000A);
    static constexpr NTSTATUS kResetFailed = static_cast<NTSTATUS>(0x80007000);
    virtual NTSTATUS StartPipes();
    virtual NTSTATUS StopPipes();
    // Stop, reset (10 ms), restart: 0, kResetTimedOut or kResetFailed.
    virtual NTSTATUS ResetPipe(WDFUSBPIPE pipe);
    virtual NTSTATUS SelectAlternateSetting(WDFUSBINTERFACE usbInterface, UCHAR settingIndex);
    WDFUSBPIPE Pipe(ULONG index) const { return m_pipes[index]; }
    void SetPipe(ULONG index, WDFUSBPIPE pipe);

    // The isochronous engine's locks, buffers and 16 requests with their URB memories; both iso
    // pipes and both channel counts are required.
    virtual NTSTATUS AllocateTransfers();
    // Stops streaming and frees what AllocateTransfers made.
    virtual void FreeTransfers();

    // Selective suspend and wake; not owning the power policy counts as success.
    virtual NTSTATUS ApplyPowerPolicy();
    bool IsHighSpeed() const { return m_highSpeed; }
    bool IsRemoteWakeCapable() const { return m_remoteWake; }
    const USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor() const { return m_configuration; }
    WDFUSBDEVICE UsbDevice() const { return m_usbDevice; }

protected:
    static bool IsInternalIoctl(ULONG code);

    WDFDEVICE m_device;
    WDFUSBDEVICE m_usbDevice = nullptr;
    USB_DEVICE_DESCRIPTOR m_deviceDescriptor{};
    VaderadadoDevCaps m_caps;
    // Read by every request on its sender's thread while the power path writes it.
    std::atomic<ULONG> m_deviceState{kStateStopped};
    KxAppContextList m_appContexts;
    bool m_appContextsReady = false;
    ULONG m_nextAppContextId = kFirstAppContextId;
    volatile LONG m_resetRequests = 0;

    // The USB side, from Start.
    WDFMEMORY m_configurationMemory = nullptr;
    USB_CONFIGURATION_DESCRIPTOR* m_configuration = nullptr;
    bool m_remoteWake = false;
    bool m_highSpeed = false;
    KxKernelEvent m_events[2];
    WDFQUEUE m_queues[kQueueCount] = {};
    WDFUSBPIPE m_pipes[kPipeCount] = {};
    WDF_USB_PIPE_INFORMATION m_pipeInfo[kPipeCount] = {};
    // Endpoints of the isochronous pair, from the message layer's endpoint scan.
    const USB_ENDPOINT_DESCRIPTOR* m_isochInEndpoint = nullptr;
    const USB_ENDPOINT_DESCRIPTOR* m_isochOutEndpoint = nullptr;

    // Formats, converters and latencies.
    KxAudioFormat m_deviceFormat{48000.0f, 1, 24, 0, 3, 1, 1, 0};
    ULONG m_inputChannels = 2;
    ULONG m_outputChannels = 2;
    KxSrcInput m_srcInputs[kClientKinds * kPairsPerClient];
    KxSrcOutput m_srcOutputs[kClientKinds * kPairsPerClient];
    ULONG m_inputLatency[kLatencyRows][kLatencyColumns];
    ULONG m_outputLatency[kLatencyRows][kLatencyColumns];

    // Registry parameters; the statistics are counted by the isochronous engine.
    ULONG m_configuredPacketsPerQuantum = 1;
    ULONG m_activePacketsPerQuantum = 1;
    ULONG m_debugFlags = 0;
    ULONG m_sawStep = 32;
    ULONG m_holdOffPeriod = 60000;
    ULONG m_holdOffMs = 1;
    ULONG m_tolerateShortTakeoff = 0;
    float m_measuredMaxIsocInterruptTime = 0.0f;
    ULONG m_lateInterrupts = 0;
    ULONG m_veryLateInterrupts = 0;

    // The ASIO and AVStream clients, once; the clients need the channel counts.
    virtual NTSTATUS CreateClients();
    // Running ASIO and AVStream clients stop and let go of their shared memory.
    void StopClients();

    KxAsioClient* m_asioClient = nullptr;
    KxAvstreamClient* m_avstreamClient = nullptr;

private:
    // Marks every application context device-gone (or back), which wakes its thread.
    void SetAppContextsTerminate(bool terminate);
    NTSTATUS ReadConfigurationDescriptor();

    // ---- The isochronous streaming engine (KxUsbAudioDeviceEngine.cpp) ----
public:
    static constexpr ULONG kTransferSlots = 8;
    static constexpr LONG kStreamIdle = 0;
    static constexpr LONG kStreamStarting = 1;
    static constexpr LONG kStreamStreaming = 2;
    static constexpr LONG kStreamFailure = 3;
    static constexpr ULONG kTestToneFrequency = 80;
    static constexpr ULONG kDebugHoldOff = 0x10;
    static constexpr ULONG kDebugResetOnVeryLate = 0x20;

    virtual NTSTATUS AllocateTransferBuffers();
    virtual void FreeTransferBuffers();
    // The first user starts the slots; later users are only counted.
    virtual NTSTATUS StartStreaming();
    // The last user stops the stream and waits (at most about 2 s) for the URBs in flight.
    virtual NTSTATUS StopStreaming(bool alreadyLocked);
    ULONG GetTransferSlotCount() const;
    NTSTATUS GetCurrentFrameNumber(ULONG* frameNumber);
    virtual void SubmitTransferPair(KxTransferSlot* slot);
    virtual void SubmitIsochOut(KxTransferSlot* slot, ULONG startFrame);
    virtual void SubmitIsochIn(KxTransferSlot* slot, ULONG startFrame);
    virtual ULONG GetOutPacketSize(ULONG packet);
    // Base: counts the transfer and writes the test tone into the OUT buffer.
    virtual void ProcessTransfer(KxTransferSlot* slot, bool error);
    virtual void OnIsochTransferComplete(WDFREQUEST request, WDFIOTARGET target,
                                         PWDF_REQUEST_COMPLETION_PARAMS params, KxTransferSlot* slot);
    // Writes one 24-bit sample of the tone at `phase` and moves the phase on; returns the value.
    virtual LONG GenerateTestToneSample(UCHAR* sample, float* phase, ULONG frequency);
    virtual NTSTATUS DemuxCapture(KxTransferSlot* slot, KxChannelBufferRecord* record);
    virtual NTSTATUS MuxPlayback(UCHAR* outBuffer, KxChannelBufferRecord* record);

    LONG StreamState() const {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_streamState), 0, 0);
    }
    LONG OutstandingUrbs() const {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_outstandingUrbs), 0, 0);
    }
    ULONG StreamingUsers() const { return m_streamingUsers; }
    ULONG InFlightSlots() const { return m_inFlightSlots; }
    ULONG ProcessedTransfers() const {
        return static_cast<ULONG>(
            InterlockedCompareExchange(const_cast<volatile LONG*>(&m_processedTransfers), 0, 0));
    }
    ULONG LateInterrupts() const { return m_lateInterrupts; }
    ULONG VeryLateInterrupts() const { return m_veryLateInterrupts; }
    float MeasuredMaxIsocInterruptTime() const { return m_measuredMaxIsocInterruptTime; }
    const KxTransferSlot& TransferSlot(ULONG index) const { return m_slots[index]; }
    // The start frame the next pair will carry.
    ULONG NextStartFrame() const {
        return static_cast<ULONG>(
            InterlockedCompareExchange(const_cast<volatile LONG*>(&m_startFrame), 0, 0));
    }

protected:
    // Packets of one URB: the active packets-per-quantum, times 8 microframes at high speed.
    ULONG PacketsPerUrb() const { return m_activePacketsPerQuantum * (m_highSpeed ? 8 : 1); }
    ULONG PacketsPerBuffer() const { return m_highSpeed ? 48 : 6; }
    // The IN packets of a slot's transfer: PacketsPerUrb, or fewer when the URB has fewer.
    ULONG CapturePacketCount(const KxTransferSlot* slot) const;
    // IN packet `index`: its bytes and its length, which the device's length is not trusted past
    // the packet's room in the buffer; null for a packet placed past the buffer's end.
    const UCHAR* CapturePacket(const KxTransferSlot* slot, ULONG index, ULONG* length) const;
    // Both halves of the slot are back while streaming: hold-off, timing, processing, next send.
    void CompleteTransferPair(KxTransferSlot* slot, ULONG completion, bool error);

    KxKernelMutex* m_streamingLock = nullptr;
    KxKernelMutex* m_clientLock = nullptr;
    volatile LONG m_startFrame = 0;
    volatile LONG m_streamState = kStreamIdle;
    volatile LONG m_outstandingUrbs = 0;
    KxTransferSlot m_slots[kTransferSlots];
    ULONG m_inFlightSlots = 0;
    UCHAR* m_inBuffers[kTransferSlots] = {};
    UCHAR* m_outBuffers[kTransferSlots] = {};
    PMDL m_inMdls[kTransferSlots] = {};
    PMDL m_outMdls[kTransferSlots] = {};
    LARGE_INTEGER m_performanceFrequency{};
    LONGLONG m_previousCompletion = 0;
    LONGLONG m_lastCompletion = 0;
    UCHAR m_firstCompletion = 1;
    volatile LONG m_completionCounter = 0;
    ULONG m_streamingUsers = 0;
    volatile LONG m_processedTransfers = 0;
    KxChannelBufferRecord m_channelBuffers;
    float m_testTonePhase = 0.0f;
};

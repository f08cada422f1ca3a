#pragma once
// The device class of product id 0x5059: 20 capture and 2 render channels of packed 24-bit
// samples at 48 kHz, six packets per quantum, its own latency tables, on two interfaces (0 with
// the device bus's bulk pair at setting 0, 1 with the iso pair at setting 1), and the device bus
// of the channel device (IM_KX_TSL, type-5 callbacks, 646 the smaller bulk maximum).
//
// A stream start from idle tells the unit to stream (vendor request 2, wValue 1) and the last stop
// tells it to stop (wValue 0); the OUT packets follow the lengths of the IN packets received.
// Its stream thread reaps the channel contexts of closed handles once their ports are idle.

#include "drivers/usb/KxFauxClient.h"
#include "drivers/usb/KxUsbChannelDevice.h"
#include "drivers/usb/lib/KxSharedRingBuffer.h"

class KxFamilyBDevice : public KxUsbChannelDevice {
public:
    static constexpr ULONG kCaptureChannels = 20;
    static constexpr ULONG kRenderChannels = 2;
    static constexpr ULONG kPacketsPerQuantum = 6;
    static constexpr ULONG kCaptureLengthRingBytes = 193;
    static constexpr UCHAR kVendorRequestType = 0x40;
    static constexpr UCHAR kStreamRequest = 2;
    static constexpr ULONG kRestartCountdown = 5;
    static constexpr ULONG kRecoveryStepMs = 50;

    explicit KxFamilyBDevice(WDFDEVICE device);
    ~KxFamilyBDevice() override;

    // The message device's values, then the family's: EngineRecoveryDelay, ShouldIForceUnderflow,
    // ShouldIAllowStreamRestarts, ShouldIFaux, NumPacketsForAppChannel (at least 64).
    NTSTATUS LoadRegistrySettings() override;
    // The queues, the channel device, the stream thread, the engine thread, the bulk IN reader,
    // the channel worker.
    NTSTATUS Start() override;
    NTSTATUS EnableMessages() override;
    // Interface 0 at setting 0 and interface 1 at setting 1; interface 0 alternate 1 and interface
    // 1 alternate 0 scanned.
    NTSTATUS ConfigurePipes() override;
    // The base, the inbound ring cleared and the bulk IN pipe started.
    NTSTATUS OnD0Entry(WDF_POWER_DEVICE_STATE previous) override;
    NTSTATUS OnD0Exit(WDF_POWER_DEVICE_STATE target) override;
    // 646: {16, 646, 0, the smaller of the bulk OUT and IN maximum packets}.
    NTSTATUS OnImHwcfgGetBspMtu(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) override;
    // From idle: the capture-length ring cleared, the countdown at 5, the unit told to stream;
    // then the base start.
    NTSTATUS StartStreaming() override;
    // The base stop; the last one tells the unit to stop (that request's status).
    NTSTATUS StopStreaming(bool alreadyLocked) override;
    // The next recorded IN length n > 1 gives n / 60 frames of 6 bytes; else 288 at 48 kHz.
    ULONG GetOutPacketSize(ULONG packet) override;
    // Every non-empty IN packet's length into the capture-length ring.
    void RecordCapturePacketSizes(const ULONG* lengths, ULONG count);
    NTSTATUS StreamThreadMain() override;
    // The base's transfers; with ShouldIFaux the faux client, which keeps the stream running.
    NTSTATUS AllocateTransfers() override;
    // Per transfer: the capture split into its 20 channels, the stream supervised by the frames
    // it carried, the IN lengths recorded, the running clients served in channel pairs, the
    // render mixed and multiplexed; a failed stream signals the restart.
    void ProcessTransfer(KxTransferSlot* slot, bool error) override;

#define KX_FAMILY_B_FORWARDER(operation)                                                                     \
    NTSTATUS operation(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T outputLength, \
                       SIZE_T inputLength, ULONG_PTR* replyLength) override;
    KX_FAMILY_B_FORWARDER(OnImAudioGetFormat)
    KX_FAMILY_B_FORWARDER(OnImAudioGetPpq)
    KX_FAMILY_B_FORWARDER(OnImAudioSetPpq)
    KX_FAMILY_B_FORWARDER(OnImAsioGetFormat)
    KX_FAMILY_B_FORWARDER(OnImAsioSetFormat)
    KX_FAMILY_B_FORWARDER(OnImAsioGetBufferBounds)
    KX_FAMILY_B_FORWARDER(OnImAsioGetLatencies)
    KX_FAMILY_B_FORWARDER(OnImAsioSetPreferredBufferSize)
    KX_FAMILY_B_FORWARDER(OnImAsioGetSharedBuffer)
    KX_FAMILY_B_FORWARDER(OnImAsioSharedBufferReady)
    KX_FAMILY_B_FORWARDER(OnImAsioStart)
    KX_FAMILY_B_FORWARDER(OnImAsioStop)
    KX_FAMILY_B_FORWARDER(OnImDebugLoopback)
    KX_FAMILY_B_FORWARDER(OnImSimulateCallback)
    KX_FAMILY_B_FORWARDER(OnImGenericDebug)
    KX_FAMILY_B_FORWARDER(OnImGetDriverDashboard)
    KX_FAMILY_B_FORWARDER(OnImBlockAudio)
#undef KX_FAMILY_B_FORWARDER
#define KX_FAMILY_B_STREAM_FORWARDER(operation)                                                              \
    NTSTATUS operation(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength, \
                       ULONG_PTR* replyLength) override;
    KX_FAMILY_B_STREAM_FORWARDER(OnAvsmSetFormat)
    KX_FAMILY_B_STREAM_FORWARDER(OnAvsmGetSharedBuffer)
    KX_FAMILY_B_STREAM_FORWARDER(OnAvsmSharedBufferReady)
    KX_FAMILY_B_STREAM_FORWARDER(OnAvsmStart)
    KX_FAMILY_B_STREAM_FORWARDER(OnAvsmStop)
    KX_FAMILY_B_STREAM_FORWARDER(OnAvsmGetPid)
#undef KX_FAMILY_B_STREAM_FORWARDER
    // The audio codes to their handlers, the MIDI codes refused.
    NTSTATUS OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                             ULONG_PTR* replyLength) override;

    ULONG Restarts() const {
        return static_cast<ULONG>(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_restarts), 0, 0));
    }
    ULONG RestartCountdown() const {
        return m_restartCountdown;
    }
    KxFauxClient* FauxClient() const {
        return m_fauxClient;
    }

    // The vendor stream request: wValue 1 or 0; the streaming flag follows a success.
    NTSTATUS SendDeviceStreamRequest(bool on);
    bool DeviceStreaming() const {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_deviceStreaming), 0, 0) != 0;
    }
    ULONG EngineRecoveryDelay() const {
        return m_engineRecoveryDelay;
    }
    ULONG AllowStreamRestarts() const {
        return m_allowStreamRestarts;
    }
    ULONG ShouldFaux() const {
        return m_faux;
    }
    ULONG ForceUnderflow() const {
        return m_forceUnderflow;
    }

private:
    static constexpr ULONG kWorkBytes = 4096;
    using WorkBuffers = UCHAR (*)[kWorkBytes];
    // One client's transfer: capture pairs converted, its exchange, its render pair converted back.
    bool ProcessClient(KxAudioClient* client, ULONG kind, WorkBuffers capture, ULONG frames);
    // The stream thread's restart: the clients stopped, idle, the recovery delay, started again.
    void RestartEngine();

    KxSharedRingBuffer m_captureLengths;
    KxFauxClient* m_fauxClient = nullptr;
    volatile LONG m_restarts = 0;
    UCHAR m_rawCapture[kCaptureChannels][kWorkBytes] = {};
    UCHAR m_clientCapture[kCaptureChannels][kWorkBytes] = {};
    UCHAR m_clientRender[kRenderChannels][kWorkBytes] = {};
    UCHAR m_atDeviceRate[kRenderChannels][kWorkBytes] = {};
    UCHAR m_deviceMix[kRenderChannels][kWorkBytes] = {};
    volatile LONG m_deviceStreaming = 0;
    KEVENT m_restartEvent{};
    ULONG m_allowStreamRestarts = 1;
    ULONG m_faux = 0;
    ULONG m_forceUnderflow = 0;
    ULONG m_engineRecoveryDelay = 10;
    ULONG m_restartCountdown = kRestartCountdown;
    ULONG m_transferCount = 0;
};

KxUsbAudioDevice* KxMakeFamilyBDevice(WDFDEVICE device);

#pragma once
// The device class of the two-channel units of product ids 0x414D, 0x4156 and 0x4157: 2 capture
// and 2 render channels of packed 24-bit samples at 48 kHz (6 frames of 6 bytes per microframe),
// one packet per quantum, on interface 0 (setting 1, selected once at start-up) with a bulk pipe
// pair on interface 1 that carries a stream of device messages {u16 word count, type, routing,
// payload} cut into packets.
//
// Applications write device messages (1152) and Pellane bytes (1153); the writer thread sends
// them one at a time in chunks of the OUT maximum packet. The bulk IN pipe is read continuously;
// the engine thread reassembles the packets, keeps what is addressed to the driver (the DSP
// firmware version, Pellane bytes) and hands the rest to every application as type-0 records and
// Pellane messages as type-4 records, once every open application has a callback request
// pending. The on-board monitor level (640, 641) is kept in "OnBoardMonitorLevel" and sent to
// the unit. Streaming starts and stops directly through the base.

#include "drivers/usb/KxPipePieceWriter.h"
#include "drivers/usb/KxStreamFamilyDevice.h"
#include "drivers/usb/lib/KxMidiRingBuffer.h"
#include "drivers/usb/lib/KxRingBuffer.h"
#include "drivers/usb/lib/KxSharedRingBuffer.h"

class KxFamilyDDevice : public KxStreamFamilyDevice {
public:
    static constexpr ULONG kChannels = 2;
    static constexpr ULONG kSampleBytes = 3;
    static constexpr ULONG kWorkBufferBytes = 2928;
    static constexpr ULONG kEmptyRingPacketBytes = 36;
    static constexpr ULONG kRingBytes = 0x10000;
    static constexpr ULONG kDriverMessageBytes = 24;
    static constexpr ULONG kDriverMessages = 32;
    static constexpr ULONG kVersionRequestType = 0x02;
    static constexpr ULONG kMonitorLevelType = 0x04;
    static constexpr ULONG kPellaneType = 0x81;
    static constexpr ULONG kMonitorLevelWord = 0x00130004;
    static constexpr ULONG kVersionMark = 0xFF000000;
    static constexpr ULONG kPellaneDelayMs = 1;
    static constexpr ULONG kLongPellaneDelayMs = 200;
    static constexpr ULONG kLongPellaneBytes = 128;
    static constexpr ULONG kThreadQuietMs = 10000;
    // A chunk the unit does not take within this fails its message.
    static constexpr ULONG kWriteTimeoutMs = 500;

    explicit KxFamilyDDevice(WDFDEVICE device);
    // Stops the reader and both threads and waits for the write on the wire before the rings go.
    ~KxFamilyDDevice() override;

    // The writer ring, the message device's queues, then the manual write queue.
    NTSTATUS CreateQueues() override;
    // The queues, the message device's start, the packetizing buffer and the rings, the engine and
    // writer threads, the bulk IN reader, then the version request.
    NTSTATUS Start() override;
    NTSTATUS EnableMessages() override;
    // Interface 0 at setting 1 and interface 1 at setting 0; every pipe to the base's slot.
    NTSTATUS ConfigurePipes() override;
    NTSTATUS SaveRegistrySettings() override;
    NTSTATUS LoadRegistrySettings() override;
    // The base, the inbound rings cleared and the bulk IN pipe started.
    NTSTATUS OnD0Entry(WDF_POWER_DEVICE_STATE previous) override;
    NTSTATUS OnD0Exit(WDF_POWER_DEVICE_STATE target) override;
    // A callback request may be the one a held record waits for.
    NTSTATUS OnCallback(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request) override;
    // The tables of the family, by the ASIO client's buffer column.
    void AsioLatencyReply(ULONG* input, ULONG* output) override;
    NTSTATUS EngineThreadMain() override;

#define KX_FAMILY_D_OPERATION(operation)                                                                     \
    NTSTATUS operation(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T outputLength, \
                       SIZE_T inputLength, ULONG_PTR* replyLength) override;
    // 517: the DSP firmware version, asked of the unit first (STATUS_MORE_PROCESSING_REQUIRED).
    KX_FAMILY_D_OPERATION(OnImGetSharcFwVersion)
    KX_FAMILY_D_OPERATION(OnImHwcfgSetOnBoardMonitorGain)
    KX_FAMILY_D_OPERATION(OnImHwcfgGetOnBoardMonitorGain)
    KX_FAMILY_D_OPERATION(OnImKxTspl)
    KX_FAMILY_D_OPERATION(OnImKxPellane)
#undef KX_FAMILY_D_OPERATION

    ULONG DspFirmwareVersion() const {
        return static_cast<ULONG>(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_version), 0, 0));
    }
    float MonitorLevel() const;
    // The bytes each ring holds.
    ULONG InboundBytes() const {
        return m_inbound.Count();
    }
    ULONG ReassembledBytes() const {
        return m_reassembly.Count();
    }
    // The continuous reader's data: kept when it fits the endpoint's packet.
    void OnContinuousReadComplete(const UCHAR* data, SIZE_T length);
    void ParseInboundPackets();
    // True when a message addressed to the driver was taken.
    bool HandleDriverMessage();
    // True when a record was delivered (or a ring cleared).
    bool DeliverInbound();

protected:
    NTSTATUS SelectStreamingConfiguration() override {
        return STATUS_SUCCESS;
    }
    NTSTATUS SelectIdleConfiguration() override {
        return STATUS_SUCCESS;
    }
    void TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                  const WDF_USB_PIPE_INFORMATION& information) override;

private:
    // Serves the writer until a write is on the wire or nothing waits.
    void ServeWrites() override;
    // Starts one message: the application's request or the driver's message.
    void WriteDeviceMessage(WDFREQUEST request, const UCHAR* driverMessage);
    void FinishWriteRequest(NTSTATUS status);
    static void KxEvtFamilyDReadComplete(WDFUSBPIPE pipe, WDFMEMORY buffer, SIZE_T length,
                                         WDFCONTEXT context);
    NTSTATUS StartBulkInReader();
    void RequestDspVersion();
    void SendMonitorLevel();
    void QueueDriverMessage(ULONG type, ULONG routing, ULONG first, ULONG second);
    // A record of `type` and the `length` bytes at the read position of `ring` for every open
    // context; the last one in the list consumes them.
    bool DeliverRecord(KxRingBuffer& ring, ULONG type, ULONG length);
    bool AllContextsPending();
    WDFUSBPIPE BulkInPipe() const;
    WDFUSBPIPE BulkOutPipe() const;
    ULONG BulkOutMaxPacket() const;

    KxSharedRingBuffer m_writerRing;
    volatile LONG m_version = 0;
    // The monitor level's bit pattern: handlers, the engine thread and the registry reach it.
    volatile LONG m_monitorBits = 0;
    ULONG MonitorBits() const {
        return static_cast<ULONG>(
            InterlockedCompareExchange(const_cast<volatile LONG*>(&m_monitorBits), 0, 0));
    }
    void SetMonitorBits(ULONG bits) {
        InterlockedExchange(&m_monitorBits, static_cast<LONG>(bits));
    }
    UCHAR* m_packetBuffer = nullptr;
    KxRingBuffer m_inbound;
    KEVENT m_inboundEvent{};
    KxRingBuffer m_reassembly;
    KxMidiRingBuffer m_pellane;
    // A message is being written: the application's request, or null for the driver's message.
    bool m_writing = false;
    WDFREQUEST m_writeRequest = nullptr;
    KxPipePieceWriter m_writer;
    // A whole record for a callback request: at most what the reassembly ring holds.
    UCHAR m_record[12 + kRingBytes] = {};
};

KxUsbAudioDevice* KxMakeFamilyDDevice(WDFDEVICE device);

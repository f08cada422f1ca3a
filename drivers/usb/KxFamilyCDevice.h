#pragma once
// The device class of product ids 0x5057 and 0x5058: 2 capture and 2 render channels of packed
// 24-bit samples at 48 kHz, one packet per quantum, on one interface selected at setting 5 (iso
// IN and OUT, interrupt IN and OUT). Streaming starts and stops directly through the base.
//
// MIDI: the interrupt IN pipe is read continuously; its raw bytes (running status written out in
// full) go to a raw ring, from which the engine thread moves one whole message at a time to a
// message ring and hands it to the next MIDI read request (the stream driver's retrieve), once
// MIDI capture is active. MIDI render requests are written to the interrupt OUT pipe by the
// writer thread, in pieces of its maximum packet, one transfer at a time.

#include "drivers/usb/KxPipePieceWriter.h"
#include "drivers/usb/KxStreamFamilyDevice.h"
#include "drivers/usb/lib/KxMidiRingBuffer.h"

class KxFamilyCDevice : public KxStreamFamilyDevice {
public:
    static constexpr ULONG kChannels = 2;
    static constexpr ULONG kSampleBytes = 3;
    static constexpr ULONG kWorkBufferBytes = 2928;
    static constexpr ULONG kEmptyRingPacketBytes = 36;
    static constexpr UCHAR kSetting = 5;
    static constexpr ULONG kRingBytes = 0x10000;
    static constexpr ULONG kThreadQuietMs = 10000;
    static constexpr ULONG kWriteTimeoutMs = 500;

    explicit KxFamilyCDevice(WDFDEVICE device);
    // Stops the reader and both threads and waits for the write on the wire before the rings go.
    ~KxFamilyCDevice() override;

    // The message device's queues, then the MIDI read and write queues (manual, power-managed).
    NTSTATUS CreateQueues() override;
    // The queues, the message device's start, the rings, the engine and writer threads, then
    // the interrupt IN reader.
    NTSTATUS Start() override;
    NTSTATUS EnableMessages() override;
    // Interface 0 at setting 5, every pipe by type; its endpoints scanned.
    NTSTATUS ConfigurePipes() override;
    // The base, the rings cleared and the interrupt IN pipe started.
    NTSTATUS OnD0Entry(WDF_POWER_DEVICE_STATE previous) override;
    NTSTATUS OnD0Exit(WDF_POWER_DEVICE_STATE target) override;
    // MIDI activation and deactivation, the MIDI read (retrieve) and write (render stream
    // pointer) requests to the family's queues, the audio codes to their handlers.
    NTSTATUS OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                             ULONG_PTR* replyLength) override;
    NTSTATUS OnImKxCompletelyUnknown(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                     SIZE_T outputLength, SIZE_T inputLength,
                                     ULONG_PTR* replyLength) override;
    NTSTATUS EngineThreadMain() override;

    // The interrupt IN reader's bytes.
    void OnInterruptReadComplete(const UCHAR* data, SIZE_T length);
    // The message device's deactivation; the last capture user's also fails every waiting read.
    void FamilyMidiDeactivate(bool capture);

    ULONG RawBytes() const { return m_raw.Count(); }
    ULONG MessageBytes() const { return m_messages.Count(); }
    WDFUSBPIPE InterruptInPipe() const { return m_pipes[kInterruptInSlot]; }
    WDFUSBPIPE InterruptOutPipe() const { return m_pipes[kInterruptOutSlot]; }
    // The largest number of MIDI writes on the wire at once so far.
    LONG PeakWritesInFlight() const { return m_peakWrites; }

protected:
    NTSTATUS SelectStreamingConfiguration() override;
    NTSTATUS SelectIdleConfiguration() override;
    void TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                  const WDF_USB_PIPE_INFORMATION& information) override;

private:
    static constexpr ULONG kInterruptInSlot = 2;
    static constexpr ULONG kInterruptOutSlot = 3;
    static constexpr ULONG kReadQueue = 0;
    static constexpr ULONG kWriteQueue = 1;

    static void KxEvtFamilyCReadComplete(WDFUSBPIPE pipe, WDFMEMORY buffer, SIZE_T length,
                                         WDFCONTEXT context);
    NTSTATUS StartInterruptInReader();
    // Raw bytes to messages; a message to a read request.
    void Pump();
    // False when a message waits and no read request takes it.
    bool Deliver();
    void FailWaitingReads();
    // The writer's work: the current request's next piece, or the next request.
    void ServeWrites() override;
    void StartWrite(WDFREQUEST request);
    void FinishWrite(NTSTATUS status);
    ULONG InterruptOutMaxPacket() const;

    KEVENT m_midiInEvent{};
    KxMidiRingBuffer m_raw;
    KxMidiRingBuffer m_messages;
    KEVENT m_pumpEvent{};
    KEVENT m_spareEvent{};
    // The running status of the interrupt IN stream: the last channel status, the data bytes
    // its message still needs, and whether a system-exclusive message is open.
    UCHAR m_runningStatus = 0;
    ULONG m_dataLeft = 0;
    bool m_inSysEx = false;

    // The MIDI write request on the wire, or null.
    WDFREQUEST m_writeRequest = nullptr;
    KxPipePieceWriter m_writer;
    volatile LONG m_peakWrites = 0;
};

KxUsbAudioDevice* KxMakeFamilyCDevice(WDFDEVICE device);

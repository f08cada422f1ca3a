#pragma once
// The kernel's end of one audio path between the isochronous engine and a consumer. Each client
// has a format of its own; for every completed transfer the family converts the device's
// channels into the client's format and hands the client the per-channel buffers (Process).
// Clients start and stop the device's engine; a start from a message is serialised by the
// device's client lock, the flags and formats change under the client's spin lock.

#include "drivers/usb/KxChannelBufferRecord.h"
#include "drivers/usb/lib/KxAudioFormat.h"
#include "drivers/usb/lib/KxPoolObject.h"
#include "drivers/usb/lib/KxSpinLock.h"

class KxUsbAudioDevice;

class KxAudioClient : public KxPoolObject {
public:
    static constexpr NTSTATUS kBadParameter = static_cast<NTSTATUS>(0x80000009);
    static constexpr NTSTATUS kBlocked = static_cast<NTSTATUS>(0x80000006);
    // The client formats the converters can take: 16, 24 and 32 bits from 44.1 to 96 kHz.
    static constexpr ULONG kMinClientRate = 44100;
    static constexpr ULONG kMaxClientRate = 96000;

    KxAudioClient(KxUsbAudioDevice* device, ULONG kind, const KxAudioFormat& format);
    virtual ~KxAudioClient() = default;
    KxAudioClient(const KxAudioClient&) = delete;
    KxAudioClient& operator=(const KxAudioClient&) = delete;

    virtual NTSTATUS SaveRegistrySettings() { return STATUS_SUCCESS; }
    virtual NTSTATUS LoadRegistrySettings() { return STATUS_SUCCESS; }
    virtual bool IsRunning();
    // One transfer of record->frameCount frames in this client's format; at dispatch level.
    virtual bool Process(KxChannelBufferRecord* record) = 0;
    // Clears the running flag, then stops the device's engine (which waits, with no lock held).
    virtual NTSTATUS Stop();
    // Starts the engine when not running; success or STATUS_PENDING marks the client running.
    virtual NTSTATUS Start();
    virtual void RequestReset() {}
    // A non-zero value becomes the pending one; one the converters cannot take is refused with
    // kBadParameter.
    virtual NTSTATUS SetBitDepth(ULONG bits);
    virtual NTSTATUS SetSampleRate(ULONG rate);
    virtual void DetachShared() {}

    // While running the current values, otherwise the pending value when set.
    ULONG GetBitDepth();
    ULONG GetSampleRate();
    // Refused while running; the pending rate and bits become current and this kind's converters
    // are formatted for them.
    bool ApplyPendingFormat();
    NTSTATUS Block();
    void Unblock();
    NTSTATUS CheckNotBlocked();
    bool IsBlocked();

    ULONG Kind() const { return m_kind; }
    KxUsbAudioDevice* Device() const { return m_device; }
    const KxAudioFormat& CurrentFormat() const { return m_currentFormat; }
    ULONG InputChannels() const { return m_inputChannels; }
    ULONG OutputChannels() const { return m_outputChannels; }
    ULONG TransferCount() const {
        return static_cast<ULONG>(
            InterlockedCompareExchange(const_cast<volatile LONG*>(&m_transferCount), 0, 0));
    }
    // A transfer the family could not convert into the client's buffers: the client got silence.
    void CountSkippedTransfer() { InterlockedIncrement(&m_skippedTransfers); }
    ULONG SkippedTransfers() const {
        return static_cast<ULONG>(
            InterlockedCompareExchange(const_cast<volatile LONG*>(&m_skippedTransfers), 0, 0));
    }
    static bool IsClientBitDepth(ULONG bits) { return bits == 16 || bits == 24 || bits == 32; }
    static bool IsClientRate(ULONG rate) { return rate >= kMinClientRate && rate <= kMaxClientRate; }

protected:
    // Counts a processing call, tracing every `traceEvery`th.
    void CountTransfer(ULONG traceEvery);

    volatile LONG m_running = 0;
    KxSpinLock m_lock;
    KxUsbAudioDevice* m_device;
    ULONG m_kind;
    volatile LONG m_transferCount = 0;
    KxAudioFormat m_currentFormat;
    KxAudioFormat m_pendingFormat{};
    ULONG m_inputChannels;
    ULONG m_outputChannels;
    ULONG m_blocked = 0;
    volatile LONG m_skippedTransfers = 0;
};

#pragma once
// The render filter's streaming pin: each arriving frame is copied into the render ring of the
// AVStream block and announced to the USB driver with a stream-pointer request; a clone holds the
// frame until the USB driver reports its bytes played. The pin writes its KS state into the ring
// header, where the USB driver reads whether to play or send silence.

#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "platform/ks/KsStream.h"

class KxAvstreamAudioFilter;

class KxAvstreamRenderPin {
public:
    static NTSTATUS Create(PKSPIN pin, PIRP irp);
    static NTSTATUS SetDataFormat(PKSPIN pin, const KSDATAFORMAT* oldFormat, const void* oldAttributes,
                                  const KSDATARANGE* range, const void* attributeRange);
    static NTSTATUS SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
    static NTSTATUS Process(PKSPIN pin);
    static NTSTATUS GetPosition(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS GetLatency(PIRP irp, PKSIDENTIFIER request, PVOID data);

    NTSTATUS ApplyFormat(const KSDATAFORMAT* format, const KSDATARANGE* range);
    NTSTATUS WalkStreamPointers();
    NTSTATUS SendStreamPointer(ULONG bytes);

private:
    static void destroy(PVOID object);
    static NTSTATUS streamPointerCompleted(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    static void sleep(PKSPIN pin, DEVICE_POWER_STATE state);
    static void wake(PKSPIN pin, DEVICE_POWER_STATE state);
    NTSTATUS changeState(KSSTATE to, KSSTATE from);
    NTSTATUS send(ULONG code);
    void releaseOldestClone();
    void releaseClones();
    PDEVICE_OBJECT lower() const;

    // Made zero-filled in pool; fields in the order of the design.
    PKSPIN m_ksPin;
    KSSTATE m_state;
    KSSTATE m_sleepState; // KSSTATE_STOP when none is remembered
    KEVENT m_syncEvent;
    KEVENT m_streamPointerEvent;
    KSPIN_LOCK m_lock;
    KxAvstreamAudioDevice* m_device;
    KxAvstreamAudioFilter* m_filter;
    ULONG m_pinId;
    ULONGLONG m_bytesWritten;
    ULONG m_channels;
    ULONG m_rate;
    ULONG m_bits;
    ULONG m_frameMs;
    IO_STATUS_BLOCK m_statusBlock;
    UCHAR* m_ringBase;
    UCHAR* m_ringHeader;
    ULONG m_bytesPerSecondPerChannel;
    ULONG m_ringSize;
    volatile LONG m_outstanding;
};

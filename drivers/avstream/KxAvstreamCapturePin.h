#pragma once
// The capture filter's streaming pin: it reads the capture ring of the AVStream block, which the
// USB driver fills, into the KS frames, and asks the USB driver to wake it with a threshold
// request whenever the ring holds too little for the next frame.

#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "platform/ks/KsStream.h"

class KxAvstreamAudioFilter;

class KxAvstreamCapturePin {
public:
    static NTSTATUS Create(PKSPIN pin, PIRP irp);
    static NTSTATUS SetDataFormat(PKSPIN pin, const KSDATAFORMAT* oldFormat, const void* oldAttributes,
                                  const KSDATARANGE* range, const void* attributeRange);
    static NTSTATUS SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
    static NTSTATUS Process(PKSPIN pin);
    static NTSTATUS GetLatency(PIRP irp, PKSIDENTIFIER request, PVOID data);

    NTSTATUS ApplyFormat(const KSDATAFORMAT* format, const KSDATARANGE* range);
    NTSTATUS SendCaptureThreshold(ULONG bytes);

    KSSTATE state() const { return m_state; }
    ULONG channels() const { return m_channels; }
    ULONG sampleRate() const { return m_rate; }
    ULONG bitsPerSample() const { return m_bits; }
    ULONG ringSize() const { return m_ringSize; }
    // Read whole: completions change it on other threads.
    LONG outstanding() const {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_outstanding), 0, 0);
    }

private:
    static void destroy(PVOID object);
    static NTSTATUS thresholdCompleted(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    NTSTATUS changeState(KSSTATE to, KSSTATE from);
    NTSTATUS send(ULONG code);
    PDEVICE_OBJECT lower() const;

    // Made zero-filled in pool; fields in the order of the design.
    PKSPIN m_ksPin;
    KSSTATE m_state;
    KEVENT m_syncEvent;
    KEVENT m_thresholdEvent;
    KxAvstreamAudioDevice* m_device;
    KxAvstreamAudioFilter* m_filter;
    ULONG m_pinId;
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

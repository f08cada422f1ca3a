#pragma once
// The MIDI filters (factories "MidiCapture" and "MidiRender") and their streaming pins: MIDI
// input is fetched with pended retrieve requests and written into frames as music events; the
// first event of each render frame goes to the USB driver's MIDI output with a stream-pointer
// request. Each pin activates its USB direction once when it leaves stop.

#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "platform/ks/KsStream.h"

struct KxAvstreamMidiFilters {
    static const KSFILTER_DESCRIPTOR& capture();
    static const KSFILTER_DESCRIPTOR& render();
};

class KxAvstreamMidiCapturePin {
public:
    static constexpr ULONG kReceiveSize = 1024;

    static NTSTATUS Create(PKSPIN pin, PIRP irp);
    static NTSTATUS SetDataFormat(PKSPIN pin, const KSDATAFORMAT* oldFormat, const void* oldAttributes,
                                  const KSDATARANGE* range, const void* attributeRange);
    static NTSTATUS SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
    static NTSTATUS Process(PKSPIN pin);

    NTSTATUS Activate();
    NTSTATUS Deactivate();
    NTSTATUS SendRetrieve(UCHAR* buffer, ULONG length, ULONG* delivered);

private:
    static void destroy(PVOID object);
    static NTSTATUS retrieveCompleted(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    // Writes a waiting retrieve's bytes as the frame's event and ejects it; false when none waits.
    bool takeReceived(PKSSTREAM_POINTER leading, NTSTATUS* result);
    NTSTATUS changeState(KSSTATE to, KSSTATE from);
    PDEVICE_OBJECT lower() const;

    PKSPIN m_ksPin;
    KSSTATE m_state;
    KEVENT m_syncEvent;
    KEVENT m_retrieveEvent;
    KxAvstreamAudioDevice* m_device;
    PVOID m_filter;
    ULONG m_pinId;
    IO_STATUS_BLOCK m_statusBlock;
    volatile LONG m_outstanding;
    volatile LONG m_activations;
    UCHAR* m_buffer;
    // A retrieve's result waiting for the next processing call: set (with the byte count) by the
    // completion, taken by Process, which alone works the leading edge.
    volatile LONG m_ready;
    ULONG m_received;
    // Set while a retrieve waits at the USB driver; its completion clears it before it asks for
    // processing, so a Process that saw it set is always asked again.
    volatile LONG m_retrieving;
};

class KxAvstreamMidiRenderPin {
public:
    static NTSTATUS Create(PKSPIN pin, PIRP irp);
    static NTSTATUS SetDataFormat(PKSPIN pin, const KSDATAFORMAT* oldFormat, const void* oldAttributes,
                                  const KSDATARANGE* range, const void* attributeRange);
    static NTSTATUS SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
    static NTSTATUS Process(PKSPIN pin);

    NTSTATUS WalkStreamPointers();
    NTSTATUS Activate();
    NTSTATUS Deactivate();
    NTSTATUS SendStreamPointer(const UCHAR* bytes, ULONG count);

private:
    static void destroy(PVOID object);
    static NTSTATUS streamPointerCompleted(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    NTSTATUS changeState(KSSTATE to, KSSTATE from);
    PDEVICE_OBJECT lower() const;

    PKSPIN m_ksPin;
    KSSTATE m_state;
    KEVENT m_syncEvent;
    KEVENT m_streamPointerEvent;
    KSPIN_LOCK m_lock;
    KxAvstreamAudioDevice* m_device;
    PVOID m_filter;
    ULONG m_pinId;
    IO_STATUS_BLOCK m_statusBlock;
    volatile LONG m_activations;
    volatile LONG m_outstanding;
};

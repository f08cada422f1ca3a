/*
 * Moves captured audio from a ring shared with the lower device into the client's stream frames.
 * Format and state changes go down as messages, and the step from STOP to ACQUIRE lays out the
 * ring that Process later drains. When the ring holds too little for the current frame, Process
 * leaves a threshold request below; its successful completion triggers processing again, which
 * keeps the stream going. Teardown watches the count of such requests.
 */
#include "drivers/avstream/KxAvstreamCapturePin.h"

#include "drivers/avstream/KxAvstreamAudioFilter.h"
#include "drivers/avstream/KxAvstreamCaptureFilter.h"
#include "drivers/avstream/KxAvstreamNames.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxAvstreamRing.h"
#include "drivers/avstream/KxAvstreamSend.h"
#include "drivers/avstream/KxPinInstanceCounters.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvstreamBufferRecord.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr ULONG kMaxRingChannels = 27;
constexpr ULONG kCaptureFrames = 16;

KxAvstreamCapturePin* pinObject(PKSPIN pin) {
    return pin == nullptr ? nullptr : static_cast<KxAvstreamCapturePin*>(pin->Context);
}

void delay10ms() {
    LARGE_INTEGER interval;
    // Negative means relative time in units of 100 ns: 100000 x 100 ns = 10 ms.
    interval.QuadPart = -100000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

} // namespace

PDEVICE_OBJECT KxAvstreamCapturePin::lower() const {
    return m_device == nullptr || m_device->ksDevice() == nullptr ? nullptr
                                                                  : m_device->ksDevice()->NextDeviceObject;
}

// Builds the pin object and applies the connection format before the pin's bag takes ownership.
// Until then a failure has to call destroy by hand. pin->Context is set last, so a failed create
// does not leave it pointing at freed memory.
NTSTATUS KxAvstreamCapturePin::Create(PKSPIN pin, PIRP) {
    auto* object = static_cast<KxAvstreamCapturePin*>(KxAllocatePool(sizeof(KxAvstreamCapturePin)));
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->m_state = KSSTATE_STOP;
    KeInitializeEvent(&object->m_syncEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&object->m_thresholdEvent, NotificationEvent, FALSE);
    object->m_device = static_cast<KxAvstreamAudioDevice*>(KsPinGetDevice(pin)->Context);
    object->m_channels = 1;
    object->m_rate = 48000;
    object->m_bits = 24;
    object->m_ksPin = pin;
    object->m_filter = static_cast<KxAvstreamAudioFilter*>(KsPinGetParentFilter(pin)->Context);
    object->m_pinId = pin->Id;
    NTSTATUS status = STATUS_SUCCESS;
    if (!KxPinInstanceCounters::enter(KxPinInstanceCounters::kCapture + pin->Id)) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    // Must be set before ApplyFormat, which multiplies by it to size a frame.
    object->m_frameMs = 10;
    // 10000 units of 100 ns ask for a 1 ms timer resolution; destroy withdraws the request, after
    // a failed create as well.
    ExSetTimerResolution(10000, TRUE);
    if (NT_SUCCESS(status)) {
        status = object->ApplyFormat(pin->ConnectionFormat, nullptr);
    }
    if (NT_SUCCESS(status)) {
        status = KsAddItemToObjectBag(pin->Bag, object, destroy);
    }
    if (!NT_SUCCESS(status)) {
        destroy(object);
        return status;
    }
    pin->Context = object;
    return STATUS_SUCCESS;
}

// Walks the state down one step at a time, so that a running pin sends AVSM_STOP before its object
// goes. If a step fails or the device is gone, m_state keeps its value and the later steps are
// skipped.
void KxAvstreamCapturePin::destroy(PVOID block) {
    auto* object = static_cast<KxAvstreamCapturePin*>(block);
    if (object->m_state == KSSTATE_RUN) {
        object->changeState(KSSTATE_PAUSE, KSSTATE_RUN);
        // A threshold completion still uses this object, so the outstanding count is polled for up
        // to 100 waits of 10 ms, about one second.
        for (int step = 0; step < 100 && InterlockedCompareExchange(&object->m_outstanding, 0, 0) > 0;
             ++step) {
            delay10ms();
        }
    }
    if (object->m_state == KSSTATE_PAUSE) {
        object->changeState(KSSTATE_ACQUIRE, KSSTATE_PAUSE);
    }
    if (object->m_state == KSSTATE_ACQUIRE) {
        object->changeState(KSSTATE_STOP, KSSTATE_ACQUIRE);
    }
    KxPinInstanceCounters::leave(KxPinInstanceCounters::kCapture + object->m_pinId);
    ExSetTimerResolution(10000, FALSE);
    KxFreePool(object);
}

// STATUS_NO_MATCH lets KS go on to another of the pin's ranges. A null oldFormat means the pin is
// being opened and may have no object yet, so the format is just checked; otherwise it is applied
// to the existing pin.
NTSTATUS KxAvstreamCapturePin::SetDataFormat(PKSPIN pin, const KSDATAFORMAT* oldFormat, const void*,
                                             const KSDATARANGE* range, const void*) {
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    auto matches = [](const GUID& ours, const GUID& theirs) {
        return KxIsEqualGuid(theirs, KSDATAFORMAT_WILDCARD) || KxIsEqualGuid(ours, theirs);
    };
    if (!matches(format->MajorFormat, range->MajorFormat) || !matches(format->SubFormat, range->SubFormat) ||
        !matches(format->Specifier, range->Specifier)) {
        return STATUS_NO_MATCH;
    }
    if (oldFormat != nullptr) {
        KxAvstreamCapturePin* object = pinObject(pin);
        return object == nullptr ? STATUS_INVALID_DEVICE_REQUEST : object->ApplyFormat(format, range);
    }
    return KxAvstreamCaptureFilter::CheckFormat(pin->Id, format, range);
}

// Sizes the allocator framing to the format, then records the format. A null range, as Create
// passes, skips the range check. The fields are written after the last step that can fail, so a
// refused format leaves the old values in place.
NTSTATUS KxAvstreamCapturePin::ApplyFormat(const KSDATAFORMAT* format, const KSDATARANGE* range) {
    if (range != nullptr) {
        const NTSTATUS status = KxAvstreamCaptureFilter::CheckFormat(m_pinId, format, range);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (m_filter == nullptr || m_state == KSSTATE_RUN) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The wave header sits right behind the 64-byte KSDATAFORMAT, so FormatSize must be at least
    // 64 + 18 = 82 before it is copied out.
    if (!KxIsEqualGuid(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) ||
        format->FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) {
        return STATUS_INVALID_PARAMETER;
    }
    WAVEFORMATEX wave;
    std::memcpy(&wave, reinterpret_cast<const UCHAR*>(format) + sizeof(KSDATAFORMAT), sizeof wave);
    // _KsEdit swaps the shared descriptor for a private copy in the pin's bag, so the constant
    // table stays untouched. The descriptor comes first because the framing pointer edited next
    // lives inside it.
    NTSTATUS status = _KsEdit(
        m_ksPin->Bag, reinterpret_cast<PVOID*>(const_cast<KSPIN_DESCRIPTOR_EX**>(&m_ksPin->Descriptor)),
        sizeof(KSPIN_DESCRIPTOR_EX), sizeof(KSPIN_DESCRIPTOR_EX), kKxAvstreamEditTag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* descriptor = const_cast<KSPIN_DESCRIPTOR_EX*>(m_ksPin->Descriptor);
    status =
        _KsEdit(m_ksPin->Bag,
                reinterpret_cast<PVOID*>(const_cast<KSALLOCATOR_FRAMING_EX**>(&descriptor->AllocatorFraming)),
                sizeof(KSALLOCATOR_FRAMING_EX), sizeof(KSALLOCATOR_FRAMING_EX), kKxAvstreamEditTag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* framing = const_cast<KSALLOCATOR_FRAMING_EX*>(descriptor->AllocatorFraming);
    KS_FRAMING_ITEM& item = framing->FramingItem[0];
    const ULONG bytes = wave.wBitsPerSample / 8;
    // 24-bit stereo at 48000 Hz gives 3 * 10 * 2 * 48000 / 1000 = 2880 bytes per 10 ms. Dividing
    // last keeps 44100 Hz exact: 16-bit stereo gives 1764.
    const ULONG frameSize = bytes * m_frameMs * wave.nChannels * wave.nSamplesPerSec / 1000;
    item.Frames = kCaptureFrames;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {frameSize, frameSize, wave.nChannels * bytes};
    m_channels = wave.nChannels;
    m_bits = wave.wBitsPerSample;
    m_rate = wave.nSamplesPerSec;
    return status;
}

NTSTATUS KxAvstreamCapturePin::send(ULONG code) {
    return KxSendPinMessage(lower(), &m_syncEvent, code, AVSM_AUDIO_CAPTURE_PIN);
}

// Sends what the transition needs and records the new state if that worked, so a refused change
// leaves m_state as it was. With the device absent it answers success and does not touch m_state.
NTSTATUS KxAvstreamCapturePin::changeState(KSSTATE to, KSSTATE from) {
    if (m_device == nullptr || !m_device->present() || to == from) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    switch (to) {
    case KSSTATE_STOP:
        break;
    case KSSTATE_ACQUIRE:
        if (from != KSSTATE_STOP) {
            break;
        }
        status =
            KxSendFormatMessage(lower(), &m_syncEvent, m_bits, m_rate, AVSM_AUDIO_CAPTURE_PIN, m_channels);
        if (!NT_SUCCESS(status)) {
            break;
        }
        m_ringHeader = m_device->captureHeader();
        m_ringBase = m_ringHeader;
        if (m_ringHeader == nullptr) {
            break;
        }
        // The indices are reset and the record written before AVSM_SHARED_BUFFER_READY announces
        // the ring, so the receiver finds it empty and laid out.
        KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kWriteIndexAt, 0);
        KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kReadIndexAt, 0);
        KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kPlayedBytesAt, 0);
        KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kPlayedBytesAt + 4, 0);
        {
            const ULONG headerChannels = KxRingWord(m_ringHeader, KxAvstreamRingHeader::kChannelCountAt);
            if (headerChannels < kMaxRingChannels) {
                m_bytesPerSecondPerChannel = m_rate * m_bits / 8;
                // The ring holds one second: 48000 * 24 / 8 = 144000 bytes per channel, times 2
                // channels = 288000. The channel count is the ring header's, not the one in the
                // pin's format.
                m_ringSize = m_bytesPerSecondPerChannel * headerChannels;
                KxAvstreamBufferRecord record;
                record.samplesPerSecond = m_rate * headerChannels;
                record.ringSize = m_ringSize;
                record.offset = KxRingWord(m_ringHeader, KxAvstreamRingHeader::kDataOffsetAt);
                record.write(m_ringHeader + KxAvstreamRingHeader::kRecordsOffset,
                             KxAvstreamBufferRecord::kSize);
            }
        }
        status = send(AVSM_SHARED_BUFFER_READY);
        break;
    case KSSTATE_PAUSE:
        if (from == KSSTATE_RUN) {
            status = send(AVSM_STOP);
        }
        break;
    case KSSTATE_RUN:
        status = send(AVSM_START);
        break;
    }
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxAvstreamCapturePin::SetDeviceState() - %s to %s: %s", KxKsStateName(from),
                 KxKsStateName(to), KxNtStatusName(status));
        return status;
    }
    m_state = to;
    return STATUS_SUCCESS;
}

NTSTATUS KxAvstreamCapturePin::SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    KxAvstreamCapturePin* object = pinObject(pin);
    return object == nullptr ? STATUS_SUCCESS : object->changeState(to, from);
}

// Fills client frames while the ring holds more than the current frame has room for, and stops
// when it must wait for data or no frame is queued. STATUS_PENDING tells KS not to call again
// until processing is triggered anew.
NTSTATUS KxAvstreamCapturePin::Process(PKSPIN pin) {
    KxAvstreamCapturePin* object = pinObject(pin);
    if (object == nullptr || object->m_device == nullptr || !object->m_device->present() ||
        object->m_ringBase == nullptr || object->m_bits == 0 || object->m_state != KSSTATE_RUN ||
        object->m_ringSize == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    UCHAR* header = object->m_ringHeader;
    const ULONG size = object->m_ringSize;
    UCHAR* data = object->m_ringBase + KxRingWord(header, KxAvstreamRingHeader::kDataOffsetAt);
    ULONG read = KxRingWord(header, KxAvstreamRingHeader::kReadIndexAt);
    ULONG fill = KxRingFill(KxRingWord(header, KxAvstreamRingHeader::kWriteIndexAt), read, size);
    NTSTATUS result = STATUS_SUCCESS;
    // An empty ring asks for a threshold too: returning with none out would leave the pin with
    // nothing to wake it when frames arrived before the first samples.
    while (true) {
        PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (leading == nullptr) {
            break;
        }
        const ULONG room = leading->OffsetOut.Remaining;
        // With 1000 bytes in the ring and room for 2880, nothing is copied and a threshold of 2880
        // is requested. An exact match waits as well.
        if (room >= fill) {
            const NTSTATUS status = object->SendCaptureThreshold(room);
            if (!NT_SUCCESS(status)) {
                KX_TRACE("KxAvstreamCapturePin::Process() - threshold: %s", KxNtStatusName(status));
            }
            result = status == STATUS_PENDING ? STATUS_PENDING : STATUS_SUCCESS;
            KsStreamPointerUnlock(leading, FALSE);
            break;
        }
        // The copy splits where the ring wraps: size 288000, read 287000 and room 2880 give 1000
        // bytes from the end and 1880 from the start, and read becomes 1880.
        const ULONG first = room < size - read ? room : size - read;
        std::memcpy(leading->OffsetOut.Data, data + read, first);
        std::memcpy(leading->OffsetOut.Data + first, data, room - first);
        read = (read + room) % size;
        // Published after the copy, so the writer does not see the space as free while it is still
        // being read.
        KxSetRingWord(header, KxAvstreamRingHeader::kReadIndexAt, read);
        const NTSTATUS advanced = KsStreamPointerAdvanceOffsets(leading, 0, room, FALSE);
        // STATUS_DEVICE_NOT_READY is the normal answer when no further frame is queued, so it is
        // not traced.
        if (!NT_SUCCESS(advanced) && advanced != STATUS_DEVICE_NOT_READY) {
            KX_TRACE("KxAvstreamCapturePin::Process() - advance: %s", KxNtStatusName(advanced));
        }
        KsStreamPointerUnlock(leading, FALSE);
        fill -= room;
    }
    return result;
}

// The status block is a member, not a local, because the pended request can outlive this call.
NTSTATUS KxAvstreamCapturePin::SendCaptureThreshold(ULONG bytes) {
    if (m_device == nullptr || m_device->ksDevice() == nullptr) {
        m_statusBlock = IO_STATUS_BLOCK{};
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    std::uint8_t count[4];
    std::memcpy(count, &bytes, sizeof count);
    return KxSendPended(lower(), &m_thresholdEvent, m_statusBlock,
                        KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, count, sizeof count, nullptr, 0,
                        thresholdCompleted, this, &m_outstanding);
}

// Completion can run at DISPATCH_LEVEL, so TRUE has KS process from a worker thread instead of
// here. The decrement comes last: once the count reaches 0, destroy may free the object.
NTSTATUS KxAvstreamCapturePin::thresholdCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* object = static_cast<KxAvstreamCapturePin*>(context);
    KxDetachFinishedRequest(irp);
    if (NT_SUCCESS(irp->IoStatus.Status) && object->m_ksPin != nullptr) {
        KsPinAttemptProcessing(object->m_ksPin, TRUE);
    }
    InterlockedDecrement(&object->m_outstanding);
    return STATUS_SUCCESS;
}

// Reports zero latency: time 0 at a scale of 1/1. A short buffer gets the needed size in
// Information along with STATUS_BUFFER_TOO_SMALL.
NTSTATUS KxAvstreamCapturePin::GetLatency(PIRP irp, PKSIDENTIFIER, PVOID data) {
    irp->IoStatus.Information = 0;
    KxAvstreamCapturePin* object = pinObject(KsGetPinFromIrp(irp));
    if (object == nullptr || object->m_device == nullptr || !object->m_device->present()) {
        return STATUS_INVALID_PARAMETER;
    }
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength < sizeof(KSTIME)) {
        irp->IoStatus.Information = sizeof(KSTIME);
        return STATUS_BUFFER_TOO_SMALL;
    }
    const KSTIME time{0, 1, 1};
    std::memcpy(data, &time, sizeof time);
    irp->IoStatus.Information = sizeof time;
    return STATUS_SUCCESS;
}

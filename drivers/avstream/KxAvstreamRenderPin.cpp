/*
 * Moves playback data from KS frames into a ring buffer shared with the USB driver. Going from
 * stop to acquire sends the format and lays out the ring, and entering run sends the start
 * message. Process then copies frame after frame into the ring, keeps a clone of the stream
 * pointer for each, and tells the USB driver how many bytes were added. The completion of that
 * request deletes a clone and asks KS for more processing. m_lock guards the ring copy and the
 * clones, and m_outstanding lets sleep and destroy wait for requests still out.
 */
#include "drivers/avstream/KxAvstreamRenderPin.h"

#include "drivers/avstream/KxAvstreamAudioFilter.h"
#include "drivers/avstream/KxAvstreamNames.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxAvstreamRenderFilter.h"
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

// Exclusive bound: a ring header with up to 26 channels is laid out.
constexpr ULONG kMaxRingChannels = 27;
constexpr ULONG kRenderFrames = 4;

KxAvstreamRenderPin* pinObject(PKSPIN pin) {
    return pin == nullptr ? nullptr : static_cast<KxAvstreamRenderPin*>(pin->Context);
}

// A negative interval is relative and counts 100 ns units: 100000 of them make 10 ms. It blocks
// the thread, so it must not be called at DISPATCH_LEVEL.
void delay10ms() {
    LARGE_INTEGER interval;
    interval.QuadPart = -100000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

} // namespace

PDEVICE_OBJECT KxAvstreamRenderPin::lower() const {
    return m_device == nullptr || m_device->ksDevice() == nullptr ? nullptr
                                                                  : m_device->ksDevice()->NextDeviceObject;
}

// The object comes zero-filled, so only fields with another starting value are set. A failed step
// does not return at once; the status is carried to a single exit that runs destroy.
NTSTATUS KxAvstreamRenderPin::Create(PKSPIN pin, PIRP) {
    auto* object = static_cast<KxAvstreamRenderPin*>(KxAllocatePool(sizeof(KxAvstreamRenderPin)));
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->m_state = KSSTATE_STOP;
    KeInitializeEvent(&object->m_syncEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&object->m_streamPointerEvent, NotificationEvent, FALSE);
    object->m_device = static_cast<KxAvstreamAudioDevice*>(KsPinGetDevice(pin)->Context);
    object->m_channels = 1;
    object->m_rate = 48000;
    object->m_bits = 24;
    KsPinRegisterPowerCallbacks(pin, sleep, wake);
    object->m_ksPin = pin;
    object->m_filter = static_cast<KxAvstreamAudioFilter*>(KsPinGetParentFilter(pin)->Context);
    object->m_pinId = pin->Id;
    NTSTATUS status = STATUS_SUCCESS;
    if (!KxPinInstanceCounters::enter(KxPinInstanceCounters::kRender + pin->Id)) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    // Has to precede ApplyFormat, which multiplies by it: the zero from the allocation would give
    // frames of 0 bytes.
    object->m_frameMs = 10;
    KeInitializeSpinLock(&object->m_lock);
    // Asks for a timer resolution of 1 ms (10000 units of 100 ns). destroy gives it back, so the
    // two calls must stay paired.
    ExSetTimerResolution(10000, TRUE);
    if (NT_SUCCESS(status)) {
        status = object->ApplyFormat(pin->ConnectionFormat, nullptr);
    }
    if (NT_SUCCESS(status)) {
        // From here on the bag owns the object and calls destroy when the pin is freed. If adding
        // fails, the exit below calls destroy instead.
        status = KsAddItemToObjectBag(pin->Bag, object, destroy);
    }
    if (!NT_SUCCESS(status)) {
        destroy(object);
        return status;
    }
    // Set last, because the static handlers find the object through pin->Context; a failed Create
    // therefore never stores a freed block there.
    pin->Context = object;
    return STATUS_SUCCESS;
}

// Walks the state down one step at a time, as KS would. changeState stores the new state only when
// a step succeeds, so each test sees where the pin really is.
void KxAvstreamRenderPin::destroy(PVOID block) {
    auto* object = static_cast<KxAvstreamRenderPin*>(block);
    if (object->m_state == KSSTATE_RUN) {
        object->changeState(KSSTATE_PAUSE, KSSTATE_RUN);
    }
    // Requests still out name this object in their completion: it stays until they are back,
    // whatever the state it is destroyed in.
    for (int step = 0; step < 100 && InterlockedCompareExchange(&object->m_outstanding, 0, 0) > 0; ++step) {
        delay10ms();
    }
    if (object->m_state == KSSTATE_PAUSE) {
        object->changeState(KSSTATE_ACQUIRE, KSSTATE_PAUSE);
    }
    if (object->m_state == KSSTATE_ACQUIRE) {
        object->changeState(KSSTATE_STOP, KSSTATE_ACQUIRE);
    }
    KxPinInstanceCounters::leave(KxPinInstanceCounters::kRender + object->m_pinId);
    ExSetTimerResolution(10000, FALSE);
    KxFreePool(object);
}

// Runs in two situations. With an old format the pin exists and the new format is applied to it;
// without one there may be no object yet, so the format is only checked and Create applies it
// later.
NTSTATUS KxAvstreamRenderPin::SetDataFormat(PKSPIN pin, const KSDATAFORMAT* oldFormat, const void*,
                                            const KSDATARANGE* range, const void*) {
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    // A wildcard counts only on the range's side. STATUS_NO_MATCH tells KS that this range does
    // not fit, so it can try another.
    auto matches = [](const GUID& ours, const GUID& theirs) {
        return KxIsEqualGuid(theirs, KSDATAFORMAT_WILDCARD) || KxIsEqualGuid(ours, theirs);
    };
    if (!matches(format->MajorFormat, range->MajorFormat) || !matches(format->SubFormat, range->SubFormat) ||
        !matches(format->Specifier, range->Specifier)) {
        return STATUS_NO_MATCH;
    }
    if (oldFormat != nullptr) {
        KxAvstreamRenderPin* object = pinObject(pin);
        return object == nullptr ? STATUS_INVALID_DEVICE_REQUEST : object->ApplyFormat(format, range);
    }
    return KxAvstreamRenderFilter::CheckFormat(pin->Id, format, range);
}

// Create passes a null range, since the format was already checked when the pin was being
// connected.
NTSTATUS KxAvstreamRenderPin::ApplyFormat(const KSDATAFORMAT* format, const KSDATARANGE* range) {
    if (range != nullptr) {
        const NTSTATUS status = KxAvstreamRenderFilter::CheckFormat(m_pinId, format, range);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // The ring's size and records are computed from the format on the way from stop to acquire, so
    // a change in a later state would leave them out of step.
    if (m_filter == nullptr || m_state != KSSTATE_STOP) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!KxIsEqualGuid(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) ||
        format->FormatSize < sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX)) {
        return STATUS_INVALID_PARAMETER;
    }
    WAVEFORMATEX wave;
    std::memcpy(&wave, reinterpret_cast<const UCHAR*>(format) + sizeof(KSDATAFORMAT), sizeof wave);
    // The descriptor still points to constant tables shared by the filter. _KsEdit swaps in a copy
    // owned by the pin's bag; this must come before the framing edit, because the framing pointer
    // being replaced lives inside the descriptor.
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
    KS_FRAMING_ITEM& item = const_cast<KSALLOCATOR_FRAMING_EX*>(descriptor->AllocatorFraming)->FramingItem[0];
    const ULONG bytes = wave.wBitsPerSample / 8;
    // Bytes in one frame of m_frameMs: 2 channels of 24 bits at 48000 Hz give 2 * 3 * 10 * 48000 /
    // 1000 = 2880. Dividing last avoids losing the fraction of rates such as 44100.
    const ULONG frameSize = wave.nChannels * bytes * m_frameMs * wave.nSamplesPerSec / 1000;
    item.Frames = kRenderFrames;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {frameSize, frameSize, wave.nChannels * bytes};
    // Stored after the last step that can fail, so a refused format leaves the previous one in
    // force.
    m_channels = wave.nChannels;
    m_bits = wave.wBitsPerSample;
    m_rate = wave.nSamplesPerSec;
    return status;
}

NTSTATUS KxAvstreamRenderPin::send(ULONG code) {
    return KxSendPinMessage(lower(), &m_syncEvent, code, AVSM_AUDIO_RENDER_PIN);
}

// The caller must hold m_lock. Advancing over the remaining input before the delete marks the
// frame's data as consumed; with no clone left nothing happens.
void KxAvstreamRenderPin::releaseOldestClone() {
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_ksPin);
    if (clone != nullptr) {
        KsStreamPointerAdvanceOffsets(clone, clone->OffsetIn.Remaining, 0, FALSE);
        KsStreamPointerDelete(clone);
    }
}

// Takes m_lock itself, so it must not be called with the lock held. Deleting a clone removes it
// from the pin's list, which is why the loop asks for the first one each time.
void KxAvstreamRenderPin::releaseClones() {
    const KIRQL irql = KfAcquireSpinLock(&m_lock);
    for (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(m_ksPin); clone != nullptr;
         clone = KsPinGetFirstCloneStreamPointer(m_ksPin)) {
        clone->StreamHeader->DataUsed = 0;
        KsStreamPointerDelete(clone);
    }
    KfReleaseSpinLock(&m_lock, irql);
}

// Carries out one transition. With the device absent, or no change of state, it reports success
// and leaves m_state alone. On failure the old state is kept as well, and sleep, wake and destroy
// rely on m_state for their next step.
NTSTATUS KxAvstreamRenderPin::changeState(KSSTATE to, KSSTATE from) {
    if (m_device == nullptr || !m_device->present() || to == from) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    switch (to) {
    case KSSTATE_STOP:
        // A null m_ringBase makes Process refuse to copy.
        m_ringBase = nullptr;
        break;
    case KSSTATE_ACQUIRE:
        if (from == KSSTATE_STOP) {
            m_bytesWritten = 0;
            status =
                KxSendFormatMessage(lower(), &m_syncEvent, m_bits, m_rate, AVSM_AUDIO_RENDER_PIN, m_channels);
            if (!NT_SUCCESS(status)) {
                break;
            }
            m_ringHeader = m_device->renderHeader();
            m_ringBase = m_ringHeader;
            // Without a header the pin still reaches acquire, but with m_ringBase null it copies
            // nothing.
            if (m_ringHeader == nullptr) {
                break;
            }
            auto reset = [this] {
                KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kWriteIndexAt, 0);
                KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kReadIndexAt, 0);
                KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kPlayedBytesAt, 0);
                KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kPlayedBytesAt + 4, 0);
            };
            reset();
            // The shared state word reads stop while the ring is being laid out; the new state is
            // written at the end, once everything has succeeded.
            KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kRenderStateAt, KSSTATE_STOP);
            const ULONG headerChannels = KxRingWord(m_ringHeader, KxAvstreamRingHeader::kChannelCountAt);
            if (headerChannels < kMaxRingChannels) {
                // One second of audio per channel. At 48000 Hz and 24 bits this is 144000 bytes,
                // so a header with 2 channels gives a ring of 288000 bytes. The channel count
                // comes from the header, not from the pin's format.
                m_bytesPerSecondPerChannel = m_rate * m_bits / 8;
                m_ringSize = m_bytesPerSecondPerChannel * headerChannels;
                KxAvstreamBufferRecord record;
                record.samplesPerSecond = m_rate * headerChannels;
                record.ringSize = m_ringSize;
                record.offset = KxRingWord(m_ringHeader, KxAvstreamRingHeader::kDataOffsetAt);
                // The USB driver takes one record per channel of a render header, so each gets
                // the ring's record, not the first alone.
                for (ULONG i = 0; i < headerChannels; ++i) {
                    record.write(m_ringHeader + KxAvstreamRingHeader::kRecordsOffset +
                                     i * KxAvstreamBufferRecord::kSize,
                                 KxAvstreamBufferRecord::kSize);
                }
                std::memset(m_ringBase + record.offset, 0, m_ringSize);
                // Clears the counters once more, dropping any movement made while the records and
                // samples were being written.
                reset();
            }
            // Sent after the records, data and indices are in place, since it announces the buffer
            // as ready.
            status = send(AVSM_SHARED_BUFFER_READY);
        } else if (from == KSSTATE_PAUSE) {
            // A failed stop is traced but does not hold up the transition, so the held frames are
            // still given back and the ring is closed to Process.
            const NTSTATUS stopped = send(AVSM_STOP);
            if (!NT_SUCCESS(stopped)) {
                KX_TRACE("KxAvstreamRenderPin::SetDeviceState() - AVSM_STOP: %s", KxNtStatusName(stopped));
            }
            releaseClones();
            m_ringBase = nullptr;
        }
        break;
    // No message goes out for pause; the USB driver can see it only in the shared state word
    // written below.
    case KSSTATE_PAUSE:
        break;
    case KSSTATE_RUN:
        status = send(AVSM_START);
        break;
    }
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxAvstreamRenderPin::SetDeviceState() - %s to %s: %s", KxKsStateName(from),
                 KxKsStateName(to), KxNtStatusName(status));
        return status;
    }
    m_state = to;
    if (m_ringHeader != nullptr) {
        KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kRenderStateAt, to);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxAvstreamRenderPin::SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    KxAvstreamRenderPin* object = pinObject(pin);
    return object == nullptr ? STATUS_SUCCESS : object->changeState(to, from);
}

// Copies frames until a walk returns something other than STATUS_SUCCESS.
NTSTATUS KxAvstreamRenderPin::Process(PKSPIN pin) {
    KxAvstreamRenderPin* object = pinObject(pin);
    if (object == nullptr || object->m_device == nullptr || !object->m_device->present() ||
        object->m_ringBase == nullptr || object->m_bits == 0 || object->m_state != KSSTATE_RUN) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status = STATUS_SUCCESS;
    do {
        status = object->WalkStreamPointers();
    } while (status == STATUS_SUCCESS);
    // STATUS_DEVICE_NOT_READY means the queue has run dry. STATUS_PENDING then tells KS to wait
    // for the next trigger, such as a new frame, instead of calling again at once.
    return status == STATUS_DEVICE_NOT_READY ? STATUS_PENDING : STATUS_SUCCESS;
}

// Handles the frame at the leading edge and moves on to the next. The result of the advance is the
// loop condition in Process; an empty queue gives STATUS_END_OF_FILE.
NTSTATUS KxAvstreamRenderPin::WalkStreamPointers() {
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_ksPin, KSSTREAM_POINTER_STATE_LOCKED);
    if (leading == nullptr) {
        return STATUS_END_OF_FILE;
    }
    PKSSTREAM_POINTER clone = nullptr;
    // The clone keeps the frame from being returned to its sender after the leading edge has moved
    // past it.
    KsStreamPointerClone(leading, nullptr, 0, &clone);
    const ULONG count = leading->StreamHeader->DataUsed;
    m_bytesWritten += count;
    // Needs at least one whole sample and a ring that has been laid out; a ring size of 0 would
    // also divide by zero in the wrap below.
    if (count >= m_bits / 8 && m_ringSize != 0) {
        const KIRQL irql = KfAcquireSpinLock(&m_lock);
        UCHAR* data = m_ringBase + KxRingWord(m_ringHeader, KxAvstreamRingHeader::kDataOffsetAt);
        ULONG write = KxRingWord(m_ringHeader, KxAvstreamRingHeader::kWriteIndexAt);
        const ULONG copied = count < m_ringSize ? count : m_ringSize;
        if (copied < count) {
            KX_TRACE("KxAvstreamRenderPin::WalkStreamPointers() - %u bytes beyond the ring dropped",
                     count - copied);
        }
        const auto* from = static_cast<const UCHAR*>(leading->StreamHeader->Data);
        // Splits the copy at the end of the ring. With a ring of 288000, write at 287000 and 2880
        // bytes, 1000 go to the end and 1880 to the start, and the new write index is 1880.
        const ULONG first = copied < m_ringSize - write ? copied : m_ringSize - write;
        std::memcpy(data + write, from, first);
        std::memcpy(data, from + first, copied - first);
        KxSetRingWord(m_ringHeader, KxAvstreamRingHeader::kWriteIndexAt, (write + copied) % m_ringSize);
        // Released before sending, because the completion routine takes the same lock and may run
        // before the send returns.
        KfReleaseSpinLock(&m_lock, irql);
        const NTSTATUS sent = SendStreamPointer(copied);
        if (!NT_SUCCESS(sent)) {
            KX_TRACE("KxAvstreamRenderPin::WalkStreamPointers() - stream pointer: %s", KxNtStatusName(sent));
        }
    }
    // Consumes the whole frame, including bytes that did not fit. STATUS_DEVICE_NOT_READY is the
    // normal end of the queue and is not traced.
    const NTSTATUS advanced = KsStreamPointerAdvanceOffsets(leading, count, 0, FALSE);
    if (!NT_SUCCESS(advanced) && advanced != STATUS_DEVICE_NOT_READY) {
        KX_TRACE("KxAvstreamRenderPin::WalkStreamPointers() - advance: %s", KxNtStatusName(advanced));
    }
    KsStreamPointerUnlock(leading, FALSE);
    return advanced;
}

// The request carries the number of bytes just put in the ring as a 4-byte value. m_outstanding
// goes along with it, and the completion lowers it again.
NTSTATUS KxAvstreamRenderPin::SendStreamPointer(ULONG bytes) {
    if (m_device == nullptr || m_device->ksDevice() == nullptr) {
        m_statusBlock = IO_STATUS_BLOCK{};
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    std::uint8_t count[4];
    std::memcpy(count, &bytes, sizeof count);
    return KxSendPended(lower(), &m_streamPointerEvent, m_statusBlock,
                        KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER, count, sizeof count, nullptr,
                        0, streamPointerCompleted, this, &m_outstanding);
}

NTSTATUS KxAvstreamRenderPin::streamPointerCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* object = static_cast<KxAvstreamRenderPin*>(context);
    KxDetachFinishedRequest(irp);
    const KIRQL irql = KfAcquireSpinLock(&object->m_lock);
    // Done for failed requests too, so a frame is not kept back because its notification failed.
    object->releaseOldestClone();
    KfReleaseSpinLock(&object->m_lock, irql);
    if (NT_SUCCESS(irp->IoStatus.Status) && object->m_ksPin != nullptr) {
        // TRUE asks for asynchronous processing, so Process does not run inside this completion
        // routine.
        KsPinAttemptProcessing(object->m_ksPin, TRUE);
    }
    // Lowered last, not first: the pin's destructor waits for the count before the pin goes.
    InterlockedDecrement(&object->m_outstanding);
    return STATUS_SUCCESS;
}

NTSTATUS KxAvstreamRenderPin::GetPosition(PIRP irp, PKSIDENTIFIER, PVOID data) {
    irp->IoStatus.Information = 0;
    KxAvstreamRenderPin* object = pinObject(KsGetPinFromIrp(irp));
    if (object == nullptr || object->m_device == nullptr || !object->m_device->present()) {
        return STATUS_INVALID_PARAMETER;
    }
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength <
        sizeof(KSAUDIO_POSITION)) {
        irp->IoStatus.Information = sizeof(KSAUDIO_POSITION);
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (object->m_ringHeader != nullptr) {
        KSAUDIO_POSITION position{0, 0};
        // In stop both offsets report the bytes written. In pause and run the play offset comes
        // from the played-bytes counter in the ring header, and acquire reports 0 for both.
        switch (object->m_state) {
        case KSSTATE_STOP:
            position = {object->m_bytesWritten, object->m_bytesWritten};
            break;
        case KSSTATE_PAUSE:
        case KSSTATE_RUN:
            position = {KxRingPlayedBytes(object->m_ringHeader, KxAvstreamRingHeader::kPlayedBytesAt),
                        object->m_bytesWritten};
            break;
        case KSSTATE_ACQUIRE:
            break;
        }
        std::memcpy(data, &position, sizeof position);
    }
    irp->IoStatus.Information = sizeof(KSAUDIO_POSITION);
    return STATUS_SUCCESS;
}

NTSTATUS KxAvstreamRenderPin::GetLatency(PIRP irp, PKSIDENTIFIER, PVOID data) {
    irp->IoStatus.Information = 0;
    KxAvstreamRenderPin* object = pinObject(KsGetPinFromIrp(irp));
    if (object == nullptr || object->m_device == nullptr || !object->m_device->present()) {
        return STATUS_INVALID_PARAMETER;
    }
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength < sizeof(KSTIME)) {
        irp->IoStatus.Information = sizeof(KSTIME);
        return STATUS_BUFFER_TOO_SMALL;
    }
    // A constant answer: time 0 with a scale of 1/1, meaning no latency.
    const KSTIME time{0, 1, 1};
    std::memcpy(data, &time, sizeof time);
    irp->IoStatus.Information = sizeof time;
    return STATUS_SUCCESS;
}

// Takes the pin down to stop before the device loses power. The state is saved first, because each
// changeState overwrites m_state and wake needs the original.
void KxAvstreamRenderPin::sleep(PKSPIN pin, DEVICE_POWER_STATE) {
    KxAvstreamRenderPin* object = pinObject(pin);
    if (object == nullptr) {
        return;
    }
    object->m_sleepState = object->m_state;
    if (object->m_state == KSSTATE_RUN) {
        object->changeState(KSSTATE_PAUSE, KSSTATE_RUN);
        // Process accepts no work once the state has left run, so the count can fall while this
        // waits, for about one second at most (100 steps of 10 ms). It comes before the step to
        // acquire, which sends the stop message and deletes the remaining clones.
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
}

// Climbs back to the saved state through the intermediate ones. The acquire step sends the format
// and lays out the ring again, so positions restart from 0.
void KxAvstreamRenderPin::wake(PKSPIN pin, DEVICE_POWER_STATE) {
    KxAvstreamRenderPin* object = pinObject(pin);
    if (object == nullptr || object->m_sleepState == KSSTATE_STOP) {
        return;
    }
    const KSSTATE target = object->m_sleepState;
    object->changeState(KSSTATE_ACQUIRE, KSSTATE_STOP);
    // KSSTATE values rise from stop to run, so this covers both pause and run.
    if (target >= KSSTATE_PAUSE) {
        object->changeState(KSSTATE_PAUSE, KSSTATE_ACQUIRE);
    }
    if (target == KSSTATE_RUN) {
        object->changeState(KSSTATE_RUN, KSSTATE_PAUSE);
        // Frames may have been queued during sleep; without this call they would wait for the next
        // arrival.
        KsPinAttemptProcessing(pin, TRUE);
    }
    // Marks the saved state as used, so a second wake without a sleep does nothing.
    object->m_sleepState = KSSTATE_STOP;
}

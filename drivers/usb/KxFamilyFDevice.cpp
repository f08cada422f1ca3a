/*
 * Drives a two-channel USB audio unit through the shared stream base class and adds a small
 * message queue of its own. A fixed pool is cut into equal buffers that circulate: OnImKxBspRaw
 * takes one from the free list, fills it, puts it on the outbound list and signals an event, and
 * the stream thread answers that event by moving the outbound list back to the free list.
 * m_queueLock guards both lists and their counts. Start must have built the lock and the pool
 * before a message is queued, and the destructor ends the thread before it frees them.
 */
#include "drivers/usb/KxFamilyFDevice.h"

#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

namespace {

constexpr ULONG kHeaderSize = VaderadadoMessageHeader::kSize;
constexpr ULONG kMtuReplySize = 16;
constexpr ULONG kBulkInSlot = 0;
constexpr ULONG kBulkOutSlot = 1;

KxStreamFamilyDevice::Geometry familyFGeometry() {
    KxStreamFamilyDevice::Geometry geometry{};
    geometry.channels = KxFamilyFDevice::kChannels;
    geometry.slotBytes = KxFamilyFDevice::kSlotBytes;
    geometry.workBufferBytes = KxFamilyFDevice::kWorkBufferBytes;
    geometry.asioRenderWithGain = false;
    // One bit for each frame count a microframe may carry: bits 5 and 6, together 0x60.
    geometry.expectedInFrames = 1u << 5 | 1u << 6;
    geometry.emptyRingBytes = KxFamilyFDevice::kEmptyRingFrameBytes;
    geometry.emptyRingPerMicroframe = true;
    geometry.testTone = true;
    geometry.emptyTransferFrames = KxFamilyFDevice::kEmptyTransferFrames;
    geometry.packetsPerQuantum = KxFamilyFDevice::kDefaultPacketsPerQuantum;
    geometry.streamThreadQuietMs = KxFamilyFDevice::kStreamThreadQuietMs;
    // Starting and stopping do not wait inside the call; the caller gets STATUS_PENDING while the
    // stream thread does the work.
    geometry.waitsInside = false;
    return geometry;
}

} // namespace

KxFamilyFDevice::KxFamilyFDevice(WDFDEVICE device) : KxStreamFamilyDevice(device, familyFGeometry()) {
    // PayloadLimit reads this field, so it needs a usable value before TakePipe has seen a bulk
    // OUT pipe. Left at zero, it would make OnImKxBspRaw refuse every payload.
    m_familyOutInfo.MaximumPacketSize = kBspMtu;
    m_freeList.Initialize();
    m_outbound.Initialize();
    KeInitializeEvent(&m_outboundQueued, NotificationEvent, FALSE);
}

KxFamilyFDevice::~KxFamilyFDevice() {
    // The stream thread takes from the queues: it ends before they go.
    EndStreamThread();
    FreeTransfers();
    // The list links lie inside the pool, so this one call releases all messages, whether free or
    // still queued.
    KxFree(m_pool);
    KxLockHandle::Destroy(m_queueLock);
}

NTSTATUS KxFamilyFDevice::Start() {
    NTSTATUS status = CreateQueues();
    if (NT_SUCCESS(status)) {
        status = KxUsbMessageDevice::Start();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!m_inLengths.Create(PacketsPerBuffer() * sizeof(ULONG) + sizeof(ULONG))) {
        return STATUS_UNSUCCESSFUL;
    }
    // Create returns 0 on success. A lock that already exists is kept.
    if (m_queueLock == nullptr && KxLockHandle::Create(&m_queueLock) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    m_pool = static_cast<UCHAR*>(KxAllocate(kBspPoolBytes));
    if (m_pool == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Buffer i starts at i x 1072. The last, i = 31, starts at 33232 and ends at 34304, which is
    // exactly kBspPoolBytes (0x8600), so a change to the buffer count or size must change the pool
    // size too. Just the link is set up here; the other fields are written when a message is
    // queued.
    for (ULONG i = 0; i < kBspBuffers; ++i) {
        m_freeList.PushBack(&reinterpret_cast<KxBspMessage*>(m_pool + i * kBspBufferBytes)->link);
    }
    // From here on m_freeCount and m_outboundCount add up to kBspBuffers whenever the lock is
    // free.
    m_freeCount = m_totalCount = kBspBuffers;
    SelectIdleConfiguration();
    return StartThreadInSlot(kStreamThread, KxStreamThreadProc);
}

NTSTATUS KxFamilyFDevice::EnableMessages() {
    // 646 and 1155 lead to the two handlers below, OnImHwcfgGetBspMtu and OnImKxBspRaw.
    for (ULONG code : {2u, 3u, 519u, 577u, 578u, 579u, 646u, 1155u}) {
        EnableMessage(code);
    }
    for (ULONG code = 585; code <= 598; ++code) {
        EnableMessage(code);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyFDevice::ConfigurePipes() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    FindEndpoints(kOutInterface, 1);
    return FindEndpoints(kInInterface, 1);
}

NTSTATUS KxFamilyFDevice::SelectStreamingConfiguration() {
    // The index is the interface number, so entries 3 and 4 are the OUT and IN streaming
    // interfaces. Unlike family E, no sampling-frequency request goes out first.
    static const UCHAR settings[] = {0, 0, 0, 1, 1};
    return SelectConfiguration(settings, sizeof(settings));
}

NTSTATUS KxFamilyFDevice::SelectIdleConfiguration() {
    static const UCHAR settings[] = {0, 0, 0, 0, 0};
    const NTSTATUS status = SelectConfiguration(settings, sizeof(settings));
    // The isochronous handles do not outlive the settings they came with, so they are cleared once
    // setting 0 is selected; after a failure they stay.
    if (NT_SUCCESS(status)) {
        DropIsochPipes();
    }
    return status;
}

void KxFamilyFDevice::TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                               const WDF_USB_PIPE_INFORMATION& information) {
    if (information.PipeType != WdfUsbPipeTypeBulk) {
        KxStreamFamilyDevice::TakePipe(interfaceNumber, pipe, information);
        return;
    }
    const bool in = (information.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
    // The bulk pair of interface 0 goes to the base's slots and a pair on another interface is
    // kept apart here. If several such interfaces have one, the last pipe seen in each direction
    // wins.
    if (interfaceNumber == 0) {
        SetPipe(in ? kBulkInSlot : kBulkOutSlot, pipe);
    } else if (in) {
        m_familyIn = pipe;
        m_familyInInfo = information;
    } else {
        m_familyOut = pipe;
        // This also moves the limit for queued payloads: a pipe with 1024-byte packets raises
        // PayloadLimit from 512 to 1024.
        m_familyOutInfo = information;
    }
}

// Adds this class's event to those the stream thread waits on. The return value is the number of
// entries written, so with no room nothing is written and queued messages do not wake the thread.
ULONG KxFamilyFDevice::ExtraStreamEvents(PVOID* objects, ULONG room) {
    if (room == 0) {
        return 0;
    }
    objects[0] = &m_outboundQueued;
    return 1;
}

void KxFamilyFDevice::OnExtraStreamEvent(ULONG) {
    KxLockHandle::Acquire(m_queueLock);
    // The list and both counts change under one hold of the lock, so their sum is kept: 29 free
    // and 3 queued become 32 and 0. The discard count is raised with an interlocked call because
    // DiscardedBspMessages reads it without the lock.
    m_outbound.SpliceTo(m_freeList);
    m_freeCount += m_outboundCount;
    InterlockedExchangeAdd(&m_discarded, static_cast<LONG>(m_outboundCount));
    m_outboundCount = 0;
    KxLockHandle::Release(m_queueLock);
    KeClearEvent(&m_outboundQueued);
}

NTSTATUS KxFamilyFDevice::OnImHwcfgGetBspMtu(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                             SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    PVOID buffer = nullptr;
    SIZE_T length = 0;
    // The reply is 16 bytes or nothing; on failure the reply length stays at the zero set above.
    if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, kMtuReplySize, &buffer, &length)) ||
        outputLength < kMtuReplySize) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* bytes = static_cast<UCHAR*>(buffer);
    vaderadadoStoreU32(bytes, kMtuReplySize);
    vaderadadoStoreU32(bytes + 4, IM_HWCFG_GET_BSP_MTU);
    vaderadadoStoreU32(bytes + 8, 0);
    // The value follows the 12-byte header. It is the constant and not PayloadLimit, so the two
    // differ once a bulk OUT pipe with another packet size is found.
    vaderadadoStoreU32(bytes + kHeaderSize, kBspMtu);
    *replyLength = kMtuReplySize;
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyFDevice::OnImKxBspRaw(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T,
                                       SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (file == nullptr || file->appContext == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PVOID buffer = nullptr;
    SIZE_T length = 0;
    // Asking for at least a whole header keeps the three loads at offsets 0, 4 and 8 inside the
    // buffer.
    const NTSTATUS status = WdfRequestRetrieveInputBuffer(request, kHeaderSize, &buffer, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const auto* message = static_cast<const UCHAR*>(buffer);
    const SIZE_T available = inputLength < length ? inputLength : length;
    const ULONG size = vaderadadoLoadU32(message);
    // Below 12 the payload length wraps past the limit and is refused with it.
    const ULONG payload = size - kHeaderSize;
    // The size in the header counts the header itself. With a limit of 512, size 524 gives 512 and
    // passes, 525 gives 513 and is refused, and 12 gives an empty payload and is refused. The
    // first test keeps the copy within the caller's data, the last within the payload array,
    // whatever packet size the pipe reports.
    if (size > available || payload == 0 || payload > PayloadLimit() || payload > kBspPayloadBytes) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KxLockHandle::Acquire(m_queueLock);
    // The last free buffer is never handed out.
    if (m_freeCount <= 1) {
        KxLockHandle::Release(m_queueLock);
        return STATUS_NO_MEMORY;
    }
    --m_freeCount;
    // The cast from link to message holds because link is the first member of KxBspMessage; it
    // must stay there.
    auto* queued = reinterpret_cast<KxBspMessage*>(m_freeList.PopFront());
    queued->size = size;
    queued->code = vaderadadoLoadU32(message + 4);
    queued->flags = vaderadadoLoadU32(message + 8);
    std::memcpy(queued->payload, message + kHeaderSize, payload);
    m_outbound.PushBack(&queued->link);
    ++m_outboundCount;
    KxLockHandle::Release(m_queueLock);
    // Signalled after the lock is released, so the woken stream thread does not have to wait for
    // it. The request succeeds once the message is queued.
    KeSetEvent(&m_outboundQueued, 0, FALSE);
    return STATUS_SUCCESS;
}

// A snapshot: the count can change as soon as the lock is released. One buffer is held back, so a
// result of 1 means that no further message is accepted.
ULONG KxFamilyFDevice::FreeBspBuffers() {
    KxLockHandle::Acquire(m_queueLock);
    const ULONG count = m_freeCount;
    KxLockHandle::Release(m_queueLock);
    return count;
}

// Counts messages waiting for the stream thread. It falls to zero in one step, as the whole queue
// is given back at once.
ULONG KxFamilyFDevice::OutboundBspMessages() {
    KxLockHandle::Acquire(m_queueLock);
    const ULONG count = m_outboundCount;
    KxLockHandle::Release(m_queueLock);
    return count;
}

KxUsbAudioDevice* KxMakeFamilyFDevice(WDFDEVICE device) {
    return new KxFamilyFDevice(device);
}

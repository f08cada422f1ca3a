/*
 * Turns device requests into calls of virtual operations, and runs the threads, events and control
 * transfers beneath them. A message passes a header length check, the enabled check and the code
 * table before its operation runs; internal messages skip the enabled check. Start prepares the
 * endpoint scan, lets ConfigurePipes choose the pipes and then allocates the transfers. Slot
 * threads report their end through an interlocked state, and control transfers share one counter
 * and an idle event; the destructor waits on both before the object goes away.
 */
#include "drivers/usb/KxUsbMessageDevice.h"

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxDescriptorDump.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxTraceNames.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/PsThread.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxDriverDashboard.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

namespace {

// The code at offset 4 of a message of at least 12 bytes, or the buffer's failure.
NTSTATUS messageCode(WDFREQUEST request, ULONG* code) {
    PVOID buffer = nullptr;
    // Asking for the whole header as the minimum guarantees that bytes 4 to 7 are there. The code
    // is written only on success, so callers test the status before they use it.
    const NTSTATUS status =
        WdfRequestRetrieveInputBuffer(request, VaderadadoMessageHeader::kSize, &buffer, nullptr);
    if (NT_SUCCESS(status)) {
        *code = vaderadadoLoadU32(static_cast<const std::uint8_t*>(buffer) + 4);
    }
    return status;
}

} // namespace

// The entries are pointers to virtual methods, so a call through one runs the family's override,
// or the refusing default where there is none. A new code needs an entry here and an operation in
// the class, and it must also pass IsMessageEnabled before OnMessage looks here.
KxUsbMessageDevice::MessageOperation KxUsbMessageDevice::MessageOperationFor(ULONG code) {
    switch (code) {
    case IM_GET_SHARC_FW_VERSION:
        return &KxUsbMessageDevice::OnImGetSharcFwVersion;
    case IM_USB_CONTROL_PACKET:
        return &KxUsbMessageDevice::OnImUsbControlPacket;
    case IM_GET_DRIVER_VERSION:
        return &KxUsbMessageDevice::OnImGetDriverVersion;
    case IM_AUDIO_GET_FORMAT:
        return &KxUsbMessageDevice::OnImAudioGetFormat;
    case IM_AUDIO_GET_PPQ:
        return &KxUsbMessageDevice::OnImAudioGetPpq;
    case IM_AUDIO_SET_PPQ:
        return &KxUsbMessageDevice::OnImAudioSetPpq;
    case IM_AUDIO_SET_DEFAULT_FORMAT:
        return &KxUsbMessageDevice::OnImAudioSetDefaultFormat;
    case IM_AUDIO_GET_DEFAULT_FORMAT:
        return &KxUsbMessageDevice::OnImAudioGetDefaultFormat;
    case IM_AUDIO_SET_FORCE_FORMAT:
        return &KxUsbMessageDevice::OnImAudioSetForceFormat;
    case IM_AUDIO_GET_FORCE_FORMAT:
        return &KxUsbMessageDevice::OnImAudioGetForceFormat;
    case IM_ASIO_GET_CLIENT:
        return &KxUsbMessageDevice::OnImAsioGetClient;
    case IM_ASIO_GET_FORMAT:
        return &KxUsbMessageDevice::OnImAsioGetFormat;
    case IM_ASIO_SET_FORMAT:
        return &KxUsbMessageDevice::OnImAsioSetFormat;
    case IM_ASIO_GET_BUFFER_BOUNDS:
        return &KxUsbMessageDevice::OnImAsioGetBufferBounds;
    case IM_ASIO_GET_LATENCIES:
        return &KxUsbMessageDevice::OnImAsioGetLatencies;
    case IM_ASIO_SET_PREFERRED_BUFFER_SIZE:
        return &KxUsbMessageDevice::OnImAsioSetPreferredBufferSize;
    case IM_ASIO_GET_SHARED_BUFFER:
        return &KxUsbMessageDevice::OnImAsioGetSharedBuffer;
    case IM_ASIO_SHARED_BUFFER_READY:
        return &KxUsbMessageDevice::OnImAsioSharedBufferReady;
    case IM_ASIO_START:
        return &KxUsbMessageDevice::OnImAsioStart;
    case IM_ASIO_STOP:
        return &KxUsbMessageDevice::OnImAsioStop;
    case IM_DEBUG_LOOPBACK:
        return &KxUsbMessageDevice::OnImDebugLoopback;
    case IM_SIMULATE_CALLBACK:
        return &KxUsbMessageDevice::OnImSimulateCallback;
    case IM_GENERIC_DEBUG:
        return &KxUsbMessageDevice::OnImGenericDebug;
    case IM_GET_DRIVER_DASHBOARD:
        return &KxUsbMessageDevice::OnImGetDriverDashboard;
    case IM_BLOCK_AUDIO:
        return &KxUsbMessageDevice::OnImBlockAudio;
    case IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN:
        return &KxUsbMessageDevice::OnImHwcfgSetOnBoardMonitorGain;
    case IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN:
        return &KxUsbMessageDevice::OnImHwcfgGetOnBoardMonitorGain;
    case IM_HWCFG_GET_BSP_MTU:
        return &KxUsbMessageDevice::OnImHwcfgGetBspMtu;
    case IM_KX_TSPL:
        return &KxUsbMessageDevice::OnImKxTspl;
    case IM_KX_PELLANE:
        return &KxUsbMessageDevice::OnImKxPellane;
    case IM_KX_TSL:
        return &KxUsbMessageDevice::OnImKxTsl;
    case IM_KX_BSP_RAW:
        return &KxUsbMessageDevice::OnImKxBspRaw;
    case IM_KX_COMPLETELY_UNKNOWN:
        return &KxUsbMessageDevice::OnImKxCompletelyUnknown;
    default:
        return nullptr;
    }
}

// Same scheme as MessageOperationFor, for the codes that come through OnInternalMessage; these
// operations take no file context.
KxUsbMessageDevice::StreamOperation KxUsbMessageDevice::StreamOperationFor(ULONG code) {
    switch (code) {
    case AVSM_SET_FORMAT:
        return &KxUsbMessageDevice::OnAvsmSetFormat;
    case AVSM_GET_SHARED_BUFFER:
        return &KxUsbMessageDevice::OnAvsmGetSharedBuffer;
    case AVSM_SHARED_BUFFER_READY:
        return &KxUsbMessageDevice::OnAvsmSharedBufferReady;
    case AVSM_START:
        return &KxUsbMessageDevice::OnAvsmStart;
    case AVSM_STOP:
        return &KxUsbMessageDevice::OnAvsmStop;
    case AVSM_GET_PID:
        return &KxUsbMessageDevice::OnAvsmGetPid;
    default:
        return nullptr;
    }
}

// Tests only that the input holds a full header. The pointer is dropped, and messageCode retrieves
// the buffer again when the message is handled.
NTSTATUS KxUsbMessageDevice::PrepareMessageInCallerContext(DEVICE_CONTEXT*, WDFREQUEST request, SIZE_T,
                                                           SIZE_T) {
    PVOID buffer = nullptr;
    return WdfRequestRetrieveInputBuffer(request, VaderadadoMessageHeader::kSize, &buffer, nullptr);
}

NTSTATUS KxUsbMessageDevice::OnMessage(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                       SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    ULONG code = 0;
    const NTSTATUS status = messageCode(request, &code);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Negative codes and 0xF0000000 lie outside the record and are refused before any bit is read.
    if (!NT_SUCCESS(IsMessageEnabled(code))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // An enabled code may still lack an entry; it gets the same status as a disabled one, so the
    // sender cannot tell the two apart.
    const MessageOperation operation = MessageOperationFor(code);
    if (operation == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The reply length is already 0, so an operation that refuses without touching it reports no
    // bytes.
    return (this->*operation)(context, file, request, outputLength, inputLength, replyLength);
}

NTSTATUS KxUsbMessageDevice::OnInternalMessage(DEVICE_CONTEXT* context, WDFREQUEST request,
                                               SIZE_T outputLength, SIZE_T inputLength,
                                               ULONG_PTR* replyLength) {
    *replyLength = 0;
    ULONG code = 0;
    const NTSTATUS status = messageCode(request, &code);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KX_TRACE("KxUsbMessageDevice::OnInternalMessage - %s", KxStreamMessageName(code));
    // There is no enabled check on this path: a code with an entry reaches its operation, and
    // refusing is left to that operation.
    const StreamOperation operation = StreamOperationFor(code);
    if (operation == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return (this->*operation)(context, request, outputLength, inputLength, replyLength);
}

NTSTATUS KxUsbMessageDevice::OnGetDevCaps(WDFQUEUE, WDFREQUEST request, SIZE_T outputLength, SIZE_T,
                                          ULONG_PTR* replyLength) {
    *replyLength = 0;
    // A short buffer is answered here with STATUS_INVALID_PARAMETER, before the retrieval below
    // can answer with a status of its own.
    if (outputLength < VaderadadoDevCaps::kSize) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID buffer = nullptr;
    const NTSTATUS status =
        WdfRequestRetrieveOutputBuffer(request, VaderadadoDevCaps::kSize, &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The size is set in a local copy, so a query leaves m_caps unchanged.
    VaderadadoDevCaps caps = m_caps;
    caps.size = VaderadadoDevCaps::kSize;
    caps.write(static_cast<std::uint8_t*>(buffer), VaderadadoDevCaps::kSize);
    *replyLength = VaderadadoDevCaps::kSize;
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbMessageDevice::OnGetAppContext(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST request,
                                             SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    // The id exists only for a file that has an application context; a missing file, a missing
    // context and a short buffer all get the same status.
    if (file == nullptr || file->appContext == nullptr || outputLength < sizeof(ULONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID buffer = nullptr;
    const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG), &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // This is the id that OnCallback later takes as its input to find the context again.
    vaderadadoStoreU32(static_cast<std::uint8_t*>(buffer), file->appContext->Id());
    *replyLength = sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbMessageDevice::OnCallback(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request) {
    PVOID buffer = nullptr;
    const NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(ULONG), &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG id = vaderadadoLoadU32(static_cast<const std::uint8_t*>(buffer));
    // Zero is refused as an id before the list is locked or searched.
    if (id == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Under the list lock, so the context cannot be closed between the lookup and the handoff.
    m_appContexts.Lock();
    KxAppContext* context = m_appContexts.FindById(id, true);
    // An unknown id takes the failure value, so both ways of failing meet in the one test below.
    const NTSTATUS queued =
        context != nullptr ? context->QueueCallbackRequest(request) : KxAppContext::kFailure;
    m_appContexts.Unlock();
    // STATUS_PENDING means that the context now holds the request, so it must not be completed on
    // this path. Each failure of the lookup or the queue becomes STATUS_INVALID_DEVICE_REQUEST.
    return NT_SUCCESS(queued) ? STATUS_PENDING : STATUS_INVALID_DEVICE_REQUEST;
}

namespace {

// Kernel intervals count in units of 100 ns, and a negative value means relative to now: 10 ms
// becomes -100000. A positive value would be taken as an absolute time.
LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

void delayMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval = relativeMs(milliseconds);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

const char* endpointKind(const USB_ENDPOINT_DESCRIPTOR* endpoint) {
    return endpoint != nullptr ? "present" : "none";
}

} // namespace

// All of these are notification events: they stay signalled until cleared, so a stop set while a
// thread is busy is still there at its next wait.
KxUsbMessageDevice::KxUsbMessageDevice(WDFDEVICE device) : KxUsbAudioDevice(device) {
    for (KEVENT& event : m_streamEvents) {
        KeInitializeEvent(&event, NotificationEvent, FALSE);
    }
    KeInitializeEvent(&m_writerStopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_writerWorkEvent, NotificationEvent, FALSE);
    // Starts signalled because no control transfer is running yet.
    KeInitializeEvent(&m_controlIdleEvent, NotificationEvent, TRUE);
    for (Thread& thread : m_threads) {
        KeInitializeEvent(&thread.stopEvent, NotificationEvent, FALSE);
    }
}

KxUsbMessageDevice::~KxUsbMessageDevice() {
    FreeTransfers();
    // A data stage may repeat for about a minute; the transfer works on this object.
    for (ULONG seconds = 1; ControlTransfersInProgress() != 0; ++seconds) {
        LARGE_INTEGER timeout = relativeMs(1000);
        // The event alone does not decide: the counter is read again after each wait, and the
        // trace is written only if a transfer is still counted after the timeout.
        if (KeWaitForSingleObject(&m_controlIdleEvent, Executive, KernelMode, FALSE, &timeout) ==
                STATUS_TIMEOUT &&
            ControlTransfersInProgress() != 0) {
            KX_TRACE("KxUsbMessageDevice::~KxUsbMessageDevice - control transfer in progress after %u s",
                     static_cast<unsigned>(seconds));
        }
    }
    // A thread that has not ended works on this object: it is waited for, not abandoned.
    for (int slot = 0; slot < kThreadSlots; ++slot) {
        Thread& thread = m_threads[slot];
        // A null handle means that no thread was started in this slot, so there is nothing to stop
        // or close.
        if (thread.handle == nullptr) {
            continue;
        }
        KeSetEvent(&thread.stopEvent, 0, FALSE);
        // Polls the state that EndThread stores, so a slot routine that returns without calling
        // EndThread would keep the destructor here for good. At 10 ms a step, every 100th step
        // traces, about once a second.
        for (ULONG steps = 1; InterlockedExchangeAdd(&thread.state, 0) != kThreadEnded; ++steps) {
            delayMs(10);
            if (steps % 100 == 0) {
                KX_TRACE("KxUsbMessageDevice::~KxUsbMessageDevice - thread %d still running after %u s", slot,
                         static_cast<unsigned>(steps / 100));
            }
        }
        ZwClose(thread.handle);
        thread.handle = nullptr;
    }
    // Unlike the waits above, this one is bounded: 50 rounds of 100 ms, about 5 seconds, after
    // which teardown goes on even if contexts remain.
    for (int wait = 0; wait < 50 && m_appContexts.Count(false) != 0; ++wait) {
        delayMs(100);
    }
    // By now the slot threads have ended, so none of them can still be working on the MIDI
    // requests flushed here.
    FlushMidiRenderRequests();
    FlushMidiRetrieveRequests();
    SaveRegistrySettings();
}

// Each step depends on the one before it, and the first failure ends the start with its status.
// Nothing is undone here.
NTSTATUS KxUsbMessageDevice::Start() {
    NTSTATUS status = KxUsbAudioDevice::Start();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KX_TRACE("KxUsbMessageDevice::Start - device 0x%04X:0x%04X, %u configuration(s), %u interface(s)",
             m_deviceDescriptor.idVendor, m_deviceDescriptor.idProduct, m_deviceDescriptor.bNumConfigurations,
             m_configuration != nullptr ? m_configuration->bNumInterfaces : 0u);
    KxDumpDeviceDescriptor(m_deviceDescriptor);
    KxDumpConfiguration(m_configuration);
    // The scan bounds must be set before ConfigurePipes, because FindEndpoints refuses while they
    // are null.
    status = ResetEndpointScan();
    if (NT_SUCCESS(status)) {
        status = ConfigurePipes();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KeSetEvent(&m_controlIdleEvent, 0, FALSE);
    const NTSTATUS allocated = AllocateTransfers();
    // On success the caller gets the status of ConfigurePipes, which may be a success code other
    // than STATUS_SUCCESS; a failed allocation replaces it.
    return NT_SUCCESS(allocated) ? status : allocated;
}

// Sets the bounds that FindEndpoints walks. Without a configuration both become null and the call
// still succeeds; FindEndpoints is what then refuses.
NTSTATUS KxUsbMessageDevice::ResetEndpointScan() {
    if (m_configuration == nullptr) {
        m_scanBegin = m_scanEnd = nullptr;
        return STATUS_SUCCESS;
    }
    m_scanBegin = reinterpret_cast<const UCHAR*>(m_configuration);
    // wTotalLength covers the configuration descriptor and everything that follows it, so the end
    // is one byte past the last descriptor.
    m_scanEnd = m_scanBegin + m_configuration->wTotalLength;
    return STATUS_SUCCESS;
}

// Success means only that the walk was made, not that an endpoint was found, so callers must test
// the pointers. A kind that the setting lacks keeps its earlier pointer, and of two endpoints of
// one kind the later wins. The pointers lead into m_configuration and are valid only as long as it
// is.
NTSTATUS KxUsbMessageDevice::FindEndpoints(UCHAR interfaceNumber, UCHAR alternateSetting) {
    if (m_configuration == nullptr || m_scanBegin == nullptr ||
        interfaceNumber >= m_configuration->bNumInterfaces) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Endpoints count only while this is true, that is, after the header of the wanted setting and
    // before the next interface header.
    bool inSetting = false;
    // Each descriptor by its length; one that is empty or runs past the end ends the walk.
    for (const UCHAR* at = m_scanBegin + m_configuration->bLength;
         at + 2 <= m_scanEnd && at[0] >= 2 && at + at[0] <= m_scanEnd; at += at[0]) {
        const UCHAR type = at[1];
        if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            break;
        }
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && at[0] >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            const auto* descriptor = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(at);
            // The walk relies on ascending order of interface and setting. For interface 1 setting
            // 1, the headers 0/0 and 1/0 are passed over, 1/1 opens the setting, and 1/2 or 2/0
            // ends the walk.
            if (descriptor->bInterfaceNumber < interfaceNumber ||
                (descriptor->bInterfaceNumber == interfaceNumber &&
                 descriptor->bAlternateSetting < alternateSetting)) {
                inSetting = false;
                continue;
            }
            if (descriptor->bInterfaceNumber != interfaceNumber ||
                descriptor->bAlternateSetting != alternateSetting) {
                break;
            }
            inSetting = true;
            continue;
        }
        // Class-specific descriptors between the interface and its endpoints are stepped over
        // here, as are endpoint descriptors too short to read.
        if (!inSetting || type != USB_ENDPOINT_DESCRIPTOR_TYPE || at[0] < sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            continue;
        }
        const auto* endpoint = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(at);
        // The top bit of the address is the direction: 0x81 is endpoint 1 in, 0x01 is endpoint 1
        // out.
        const bool in = (endpoint->bEndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
        // Only the low two bits give the transfer type; an isochronous endpoint with attributes
        // 0x05 has its synchronisation bits masked off and counts as type 1.
        switch (endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK) {
        case USB_ENDPOINT_TYPE_ISOCHRONOUS:
            (in ? m_isochInEndpoint : m_isochOutEndpoint) = endpoint;
            break;
        case USB_ENDPOINT_TYPE_BULK:
            (in ? m_bulkInEndpoint : m_bulkOutEndpoint) = endpoint;
            break;
        case USB_ENDPOINT_TYPE_INTERRUPT:
            (in ? m_interruptInEndpoint : m_interruptOutEndpoint) = endpoint;
            break;
        default:
            break;
        }
    }
    KX_TRACE(
        "KxUsbMessageDevice::FindEndpoints - interface %u setting %u: interrupt in %s, out %s; bulk in %s, "
        "out %s; isochronous in %s, out %s",
        interfaceNumber, alternateSetting, endpointKind(m_interruptInEndpoint),
        endpointKind(m_interruptOutEndpoint), endpointKind(m_bulkInEndpoint), endpointKind(m_bulkOutEndpoint),
        endpointKind(m_isochInEndpoint), endpointKind(m_isochOutEndpoint));
    return STATUS_SUCCESS;
}

// A slot takes one thread at a time and counts as occupied while its handle is set, even after the
// thread has ended. The routine gets this object as its argument.
NTSTATUS KxUsbMessageDevice::StartThreadInSlot(ThreadSlot slot, PKSTART_ROUTINE routine) {
    Thread& thread = m_threads[slot];
    if (thread.handle != nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // A stop event left set by an earlier use would end the new thread at its first wait.
    KeClearEvent(&thread.stopEvent);
    // Must come before the creation: a thread that ended at once would otherwise have its
    // kThreadEnded overwritten with kThreadRunning, and the waits for its end would never finish.
    InterlockedExchange(&thread.state, kThreadRunning);
    const NTSTATUS status =
        PsCreateSystemThread(&thread.handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, this);
    if (!NT_SUCCESS(status)) {
        // Puts the slot back as it was, so that the start can be tried again and the destructor
        // passes over it.
        thread.handle = nullptr;
        InterlockedExchange(&thread.state, 0);
    }
    return status;
}

LONG KxUsbMessageDevice::ThreadState(ThreadSlot slot) const {
    // Adding 0 is an interlocked read; the cast is needed because the method is const while the
    // primitive takes a writable pointer.
    return InterlockedExchangeAdd(const_cast<volatile LONG*>(&m_threads[slot].state), 0);
}

void KxUsbMessageDevice::EndThread(ThreadSlot slot) {
    // Once this is stored, a waiting destructor may go on to free the object, so the thread must
    // not touch it afterwards.
    InterlockedExchange(&m_threads[slot].state, kThreadEnded);
}

void KxUsbMessageDevice::KxEngineThreadProc(PVOID device) {
    auto* self = static_cast<KxUsbMessageDevice*>(device);
    // The return value is dropped: however the main routine ends, the slot is marked as ended.
    self->EngineThreadMain();
    self->EndThread(kEngineThread);
}

void KxUsbMessageDevice::KxStreamThreadProc(PVOID device) {
    auto* self = static_cast<KxUsbMessageDevice*>(device);
    self->StreamThreadMain();
    self->EndThread(kStreamThread);
}

// Serves writes on a signal or after a quiet period, so work is picked up at the latest at the
// next timeout even when no event announced it.
void KxUsbMessageDevice::KxWriterThreadProc(PVOID device) {
    auto* self = static_cast<KxUsbMessageDevice*>(device);
    PVOID objects[2] = {self->ThreadStopEvent(kWriterThread), &self->m_writerWorkEvent};
    for (;;) {
        LARGE_INTEGER timeout;
        // kWriterQuietMs is 10000, which gives -100000000 units of 100 ns, or 10 seconds from now.
        // It is set anew for each wait.
        timeout.QuadPart = -static_cast<LONGLONG>(kWriterQuietMs) * 10000;
        const NTSTATUS wait =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        // Index 0 is the stop event, so only index 1, the work event, and the timeout go on to
        // serve. A failed wait also ends the thread instead of spinning.
        if (wait != STATUS_WAIT_0 + 1 && wait != STATUS_TIMEOUT) {
            break;
        }
        KeClearEvent(&self->m_writerWorkEvent);
        self->ServeWrites();
    }
    self->EndThread(kWriterThread);
}

// Polls every 10 ms with no upper limit, so it returns only when the counter reaches 0. It does
// not cancel anything or stop new writes; the caller has to see that no more are started.
void KxUsbMessageDevice::WaitForWritesOnTheWire(const char* owner) {
    for (ULONG waits = 0; WritesInFlight() != 0; ++waits) {
        LARGE_INTEGER interval;
        interval.QuadPart = -10 * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        // True at 99, 199 and so on, which is about once a second.
        if (waits % 100 == 99) {
            KX_TRACE("%s - %d writes still on the wire", owner, static_cast<int>(WritesInFlight()));
        }
    }
}

// Must not be called from the slot's own thread, which would then wait for itself for ever. The
// handle stays open, so the slot still counts as occupied afterwards.
void KxUsbMessageDevice::EndSlotThread(ThreadSlot slot) {
    // A slot that never ran or has already ended needs no stop signal.
    if (ThreadState(slot) != kThreadRunning) {
        return;
    }
    KeSetEvent(ThreadStopEvent(slot), 0, FALSE);
    while (ThreadState(slot) == kThreadRunning) {
        LARGE_INTEGER interval;
        interval.QuadPart = -10 * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

// Writes into the current entry without moving on, so a second stamp before AdvanceDashboardEntry
// replaces the first, while the count still goes up with each stamp.
void KxUsbMessageDevice::StampDashboardEntry(ULONG frames) {
    KxDriverDashboard* dashboard = KxGetDeviceContext(m_device)->dashboard;
    if (dashboard == nullptr) {
        return;
    }
    ++dashboard->count;
    KxDashboardEntry& entry = dashboard->entries[dashboard->index % KxDriverDashboard::kEntries];
    // This is the raw performance counter, in ticks; a reader needs the counter's frequency to
    // turn it into time.
    entry.time = KeQueryPerformanceCounter(nullptr).QuadPart;
    entry.value = frames;
}

void KxUsbMessageDevice::AdvanceDashboardEntry() {
    KxDriverDashboard* dashboard = KxGetDeviceContext(m_device)->dashboard;
    if (dashboard == nullptr) {
        return;
    }
    // The entries form a ring: with 1024 of them, index 1023 is followed by 0 and the oldest entry
    // is the one cleared.
    dashboard->index = (dashboard->index + 1) % KxDriverDashboard::kEntries;
    dashboard->entries[dashboard->index] = KxDashboardEntry{};
}

LONG KxUsbMessageDevice::ControlTransfersInProgress() const {
    // The same interlocked read as in ThreadState.
    return InterlockedExchangeAdd(const_cast<volatile LONG*>(&m_controlTransfers), 0);
}

// The setup packet is both input and output: on success its wLength becomes the number of bytes
// moved, so a caller that reuses the packet must set the length again. The buffer must hold at
// least the wLength passed in.
NTSTATUS KxUsbMessageDevice::SendControlTransferSync(WDF_USB_CONTROL_SETUP_PACKET* setup, PVOID buffer) {
    if (setup == nullptr || (setup->wLength > 0 && buffer == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(kControlTimeoutMs));
    // Only the caller that raises the counter from 0 to 1 may go on. Any other takes its count
    // back and is refused at once instead of waiting, and it leaves the idle event to the transfer
    // that is running.
    if (InterlockedIncrement(&m_controlTransfers) != 1) {
        InterlockedDecrement(&m_controlTransfers);
        return STATUS_UNSUCCESSFUL;
    }
    KeClearEvent(&m_controlIdleEvent);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG moved = 0;
    // Without a data stage no bytes can move, so the repeat loop does not apply and one attempt
    // decides.
    if (setup->wLength == 0) {
        status = WdfUsbTargetDeviceSendControlTransferSynchronously(m_usbDevice, nullptr, &options, setup,
                                                                    nullptr, nullptr);
    } else {
        WDF_MEMORY_DESCRIPTOR memory;
        WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&memory, buffer, setup->wLength);
        ULONG timeouts = 0;
        ULONG emptySuccesses = 0;
        for (;;) {
            status = WdfUsbTargetDeviceSendControlTransferSynchronously(m_usbDevice, nullptr, &options, setup,
                                                                        &memory, &moved);
            // A success that moved nothing does not count as an answer and is tried again.
            if (NT_SUCCESS(status) && moved > 0) {
                break;
            }
            // Has to be tested before the general failure case, since STATUS_IO_TIMEOUT is itself
            // a failure status and would end the loop at the first one. Ten attempts of 500 ms
            // each allow about 5 seconds.
            if (status == STATUS_IO_TIMEOUT) {
                if (++timeouts == kControlTimeoutsAllowed) {
                    break;
                }
            } else if (!NT_SUCCESS(status)) {
                break;
            } else if (++emptySuccesses == kControlEmptySuccessesAllowed) {
                break;
            }
            // Sets the pace of the repeats: 60000 empty successes at 1 ms or more each take at
            // least a minute. Both counters run over the whole loop and are not reset by the other
            // outcome.
            delayMs(1);
        }
        // Covers each way out of the loop with no data, so the original failure is hidden from the
        // caller behind the timeout status. A failure that did move bytes keeps its own status.
        if (moved == 0) {
            status = STATUS_IO_TIMEOUT;
        }
    }
    InterlockedDecrement(&m_controlTransfers);
    KeSetEvent(&m_controlIdleEvent, 0, FALSE);
    if (NT_SUCCESS(status)) {
        // A request for 64 bytes that brought 18 leaves 18 here; without a data stage the value
        // stays 0.
        setup->wLength = static_cast<USHORT>(moved);
    }
    return status;
}

// Makes a single attempt, with no repeats. It leaves wLength as it was and does not report how
// many bytes moved; the status is all the caller learns.
NTSTATUS KxUsbMessageDevice::SendControlTransferWithTimer(WDF_USB_CONTROL_SETUP_PACKET* setup, PVOID buffer) {
    if (setup == nullptr || (setup->wLength > 0 && buffer == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Shares the counter with SendControlTransferSync, so the two kinds of transfer also exclude
    // each other.
    if (InterlockedIncrement(&m_controlTransfers) != 1) {
        InterlockedDecrement(&m_controlTransfers);
        return STATUS_UNSUCCESSFUL;
    }
    KeClearEvent(&m_controlIdleEvent);
    WDFREQUEST request = nullptr;
    WDFMEMORY memory = nullptr;
    NTSTATUS status =
        WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetDeviceGetIoTarget(m_usbDevice), &request);
    if (NT_SUCCESS(status) && setup->wLength > 0) {
        // The memory object wraps the caller's buffer without copying it, so the data lands there
        // directly. With a length of 0 no object is made and the request is formatted with a null
        // memory.
        status = WdfMemoryCreatePreallocated(WDF_NO_OBJECT_ATTRIBUTES, buffer, setup->wLength, &memory);
    }
    if (NT_SUCCESS(status)) {
        status =
            WdfUsbTargetDeviceFormatRequestForControlTransfer(m_usbDevice, request, setup, memory, nullptr);
    }
    if (NT_SUCCESS(status)) {
        WDF_REQUEST_SEND_OPTIONS options;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(kControlTimeoutMs));
        // The result of the send is not tested, because WdfRequestGetStatus gives the reason for a
        // failed send as well as the completion status.
        WdfRequestSend(request, WdfUsbTargetDeviceGetIoTarget(m_usbDevice), &options);
        status = WdfRequestGetStatus(request);
    }
    // Reached on success and failure alike; the null tests pass over whatever was not created.
    if (memory != nullptr) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(memory));
    }
    if (request != nullptr) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
    }
    InterlockedDecrement(&m_controlTransfers);
    KeSetEvent(&m_controlIdleEvent, 0, FALSE);
    return status;
}
